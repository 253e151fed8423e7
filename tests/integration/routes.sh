#!/usr/bin/env bash
# Routes against real servers: PostgreSQL and MariaDB (and a MariaDB without
# TLS) reached through sshd (password, key, passphrase key, agent,
# configuration aliases, a jump host), Dante and `ssh -D` (SOCKS5) and
# tinyproxy (HTTP CONNECT), each started once for this script. Runs the live
# unit cases, then drives quarvel-invoke.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:?source directory}" && pwd)
INVOKE=$BUILD/quarvel-invoke
# How long a killed application's ssh processes may take to go.
ORPHAN_WAIT_SECONDS=30

on_exit() {
  [[ -z ${INVOKE_PID:-} ]] || kill -KILL "$INVOKE_PID" 2>/dev/null || true
  [[ -z ${SSH_AGENT_PID:-} ]] || kill "$SSH_AGENT_PID" 2>/dev/null || true
}
. "$SRC/tests/servers/up.sh" postgres mariadb mariadb_plain keyring sshd dante tinyproxy

# Tunnels make their private directories here; the killed application below
# cannot remove its own.
export TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The ssh client's configuration and known hosts of these tests: never the
# machine's own ~/.ssh.
export QUARVEL_TEST_SSH_HOME=$WORK/ssh-home
mkdir -p "$QUARVEL_TEST_SSH_HOME/.ssh"
cp "$QUARVEL_SSH_KNOWN_HOSTS" "$QUARVEL_TEST_SSH_HOME/.ssh/known_hosts"
cat >"$QUARVEL_TEST_SSH_HOME/.ssh/config" <<CONF
Host target
  HostName $QUARVEL_SSH_HOST
  Port $QUARVEL_SSH_PORT
  User $QUARVEL_SSH_KEY_USER
  IdentityFile $QUARVEL_SSH_KEY
  IdentitiesOnly yes
Host via-jump
  HostName $QUARVEL_SSH_HOST
  Port $QUARVEL_SSH_PORT
  User $QUARVEL_SSH_KEY_USER
  IdentityFile $QUARVEL_SSH_KEY
  IdentitiesOnly yes
  ProxyJump jump
Host jump
  HostName $QUARVEL_SSH_HOST
  Port $QUARVEL_SSH_JUMP_PORT
  User $QUARVEL_SSH_KEY_USER
  IdentityFile $QUARVEL_SSH_KEY
  IdentitiesOnly yes
  BatchMode yes
Include conf.d/*.conf
# The jump host's own ssh reads only this file, not the tunnel's options.
Host *
  StrictHostKeyChecking yes
  UserKnownHostsFile $QUARVEL_TEST_SSH_HOME/.ssh/known_hosts
  GlobalKnownHostsFile /dev/null
CONF
mkdir -p "$QUARVEL_TEST_SSH_HOME/.ssh/conf.d"
printf 'Host Included *.wild !negated\n' >"$QUARVEL_TEST_SSH_HOME/.ssh/conf.d/extra.conf"

# An agent of this script's own holding the plain key.
eval "$(ssh-agent -s -a "$WORK/agent.sock")" >/dev/null
ssh-add -q "$QUARVEL_SSH_KEY" 2>/dev/null || fail "ssh-add"

echo "== live unit cases"
"$BUILD/tests/quarvel_unit_tests" --gtest_filter='RoutesLive*' --gtest_brief=1 || fail "live unit cases"

echo "== quarvel-invoke"
export XDG_CONFIG_HOME=$WORK/config
out=$("$INVOKE" ssh_config_hosts) || fail "ssh_config_hosts rejected: $out"
[[ $out == '["Included","jump","target","via-jump"]' ]] || fail "ssh_config_hosts: $out"

PG_ID=route-pg
save() {  # id route-json
  "$INVOKE" connection_save "{\"profile\":{\"id\":\"$1\",\"name\":\"$1\",\"kind\":\"postgres\",\"host\":\"127.0.0.1\",\"port\":$QUARVEL_PG_PORT,\"database\":\"quarvel\",\"user\":\"$QUARVEL_PG_TLS_USER\",\"sslMode\":\"require\",\"path\":\"\",\"route\":$2},\"password\":\"$QUARVEL_PG_PASSWORD\",\"routeSecret\":\"$QUARVEL_SSH_PASSWORD\"}" >/dev/null ||
    fail "save $1"
}
save "$PG_ID" "{\"kind\":\"ssh\",\"host\":\"127.0.0.1\",\"port\":$QUARVEL_SSH_PORT,\"user\":\"$QUARVEL_SSH_PASSWORD_USER\",\"auth\":{\"kind\":\"password\"}}"
out=$("$INVOKE" test_connection "{\"profileId\":\"$PG_ID\"}") || true
grep -q '"serverVersion":"PostgreSQL 15' <<<"$out" || fail "test through ssh: $out"

# The host-key challenge through the command table, as the connection dialog
# meets it: the test fails with the scanned key, the key is trusted by its
# challenge id within the same process, and the same test then connects.
FRESH_HOME=$WORK/fresh-ssh-home
mkdir -p "$FRESH_HOME/.ssh"
sed "s|$QUARVEL_TEST_SSH_HOME|$FRESH_HOME|g" "$QUARVEL_TEST_SSH_HOME/.ssh/config" >"$FRESH_HOME/.ssh/config"
save route-alias '{"kind":"ssh_config","host":"target"}'
# Bash unsets a coprocess's NAME_PID and NAME once it has ended: copy them now.
coproc HOSTKEY { QUARVEL_TEST_SSH_HOME=$FRESH_HOME "$INVOKE" 2>/dev/null; }
hostkey_pid=$! hostkey_in=${HOSTKEY[1]} hostkey_out=${HOSTKEY[0]}
ask() {  # id cmd args-json: one request, its answer on stdout
  echo "{\"id\":$1,\"cmd\":\"$2\",\"args\":$3}" >&"$hostkey_in"
  local answer
  read -r -t 60 answer <&"$hostkey_out" || answer="(no answer)"
  echo "$answer"
}
first=$(ask 1 test_connection '{"profileId":"route-alias"}')
challenge=$(grep -o '"id":"quarvel-host-key-[A-Za-z0-9]\{6\}"' <<<"$first" | cut -d'"' -f4)
# The whole answer: the error's members sorted, the host key's in its own order.
fingerprint='"SHA256:[A-Za-z0-9+/]+"'
grep -Eq "^\{\"id\":1,\"ok\":false,\"value\":\{\"code\":\"HostKeyUnknown\",\"hostKey\":\{\"id\":\"$challenge\",\"host\":\"127.0.0.1\",\"port\":$QUARVEL_SSH_PORT,\"fingerprints\":\[$fingerprint(,$fingerprint)*\]\},\"kind\":\"Route\",\"message\":\"SSH host key is not trusted\"\}\}$" <<<"$first" &&
  [[ -n $challenge ]] || fail "unknown host key: $first"
trusted=$(ask 2 ssh_trust_host_key "{\"challengeId\":\"$challenge\"}")
[[ $trusted == '{"id":2,"ok":true,"value":null}' ]] || fail "trust: $trusted"
grep -q "^\[127.0.0.1\]:$QUARVEL_SSH_PORT ssh-ed25519 " "$FRESH_HOME/.ssh/known_hosts" || fail "known_hosts: $(cat "$FRESH_HOME/.ssh/known_hosts")"
again=$(ask 3 test_connection '{"profileId":"route-alias"}')
grep -q '"ok":true.*"serverVersion":"PostgreSQL 15' <<<"$again" || fail "after trust: $again"
reused=$(ask 4 ssh_trust_host_key "{\"challengeId\":\"$challenge\"}")
grep -q '"message":"SSH host key confirmation expired; test the connection again"' <<<"$reused" || fail "reuse: $reused"
exec {hostkey_in}>&-
wait "$hostkey_pid" || true

# Killing the application outright leaves no ssh behind: the wrapper sees its
# standard input close and takes its whole process group down.
tunnel_ssh() { pgrep -f -- "-p $QUARVEL_SSH_PORT -l $QUARVEL_SSH_PASSWORD_USER" >/dev/null; }
mkfifo "$WORK/requests"
"$INVOKE" <"$WORK/requests" >/dev/null 2>&1 &
INVOKE_PID=$!
exec 7>"$WORK/requests"
echo "{\"id\":1,\"cmd\":\"query_readonly\",\"args\":{\"profileId\":\"$PG_ID\",\"sql\":\"SELECT pg_sleep(60)\"}}" >&7
seen=0
for _ in $(seq $((ORPHAN_WAIT_SECONDS * 10))); do
  if tunnel_ssh; then
    seen=1
    break
  fi
  sleep 0.1
done
((seen)) || fail "no ssh tunnel while the query ran"
kill -KILL "$INVOKE_PID"
{ wait "$INVOKE_PID"; } 2>/dev/null || true
INVOKE_PID=
exec 7>&-
gone=0
for _ in $(seq $((ORPHAN_WAIT_SECONDS * 10))); do
  if ! tunnel_ssh; then
    gone=1
    break
  fi
  sleep 0.1
done
((gone)) || fail "ssh outlived the killed application: $(pgrep -af -- "-l $QUARVEL_SSH_PASSWORD_USER")"

# What the killed application could not remove (its tunnel's directory and
# the askpass directory with its script) goes with the next tunnel opened.
private_dirs() { find "$TMPDIR" -mindepth 1 -maxdepth 1 -regextype posix-extended -regex '.*/quarvel-[0-9]+-.{6}' | sort; }
left=$(private_dirs)
[[ -n $left ]] || fail "the killed application left nothing behind to test with"
out=$("$INVOKE" test_connection "{\"profileId\":\"$PG_ID\"}") || true
grep -q '"serverVersion":"PostgreSQL 15' <<<"$out" || fail "test after the kill: $out"
[[ -z $(private_dirs) ]] || fail "still there after the next tunnel: $(private_dirs) (left: $left)"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all passed"
