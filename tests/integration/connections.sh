#!/usr/bin/env bash
# Connection profiles and sessions against real servers: PostgreSQL 15,
# MariaDB and a private Secret Service, each started once for this script.
# Runs the live unit cases, then drives quarvel-invoke the way the page does.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:?source directory}" && pwd)
INVOKE=$BUILD/quarvel-invoke

on_exit() { [[ -z ${SILENT_PID:-} ]] || kill "$SILENT_PID" 2>/dev/null; }
. "$SRC/tests/servers/up.sh" postgres mariadb keyring
. "$SRC/tests/integration/lib/invoke.sh"

echo "== live unit cases"
"$BUILD/tests/quarvel_unit_tests" --gtest_filter='ConnectionsLive*' --gtest_brief=1 || fail "live unit cases"

echo "== quarvel-invoke"
export XDG_CONFIG_HOME=$WORK/config
export HOME=$WORK/home
mkdir -p "$HOME"
profile() {  # id kind host port sslMode [path]
  printf '{"id":"%s","name":"%s","kind":"%s","host":"%s","port":%s,"database":"quarvel","user":"quarvel","sslMode":"%s","path":"%s"}' \
    "$1" "$1" "$2" "$3" "$4" "$5" "${6:-}"
}
PG_ID=0b9cf1c8-7c3c-4d8e-8c1e-6f0a6c1e2a01
MY_ID=0b9cf1c8-7c3c-4d8e-8c1e-6f0a6c1e2a02
LITE_ID=0b9cf1c8-7c3c-4d8e-8c1e-6f0a6c1e2a03

expect "list empty" 0 '^\[\]$' connections_list
expect "save pg" 0 "\"id\":\"$PG_ID\"" connection_save \
  "{\"profile\":$(profile $PG_ID postgres "$QUARVEL_PG_HOST" "$QUARVEL_PG_PORT" require),\"password\":\"$QUARVEL_PG_PASSWORD\"}"
expect "save mysql" 0 "\"id\":\"$MY_ID\"" connection_save \
  "{\"profile\":$(profile $MY_ID mysql "$QUARVEL_MY_HOST" "$QUARVEL_MY_PORT" require),\"password\":\"$QUARVEL_MY_PASSWORD\"}"
sqlite3 "$WORK/app.db" 'CREATE TABLE t(x)'
expect "save sqlite" 0 "\"id\":\"$LITE_ID\"" connection_save \
  "{\"profile\":$(profile $LITE_ID sqlite "" 0 "" "$WORK/app.db"),\"password\":\"unused\"}"
grep -q "$QUARVEL_PG_PASSWORD" "$XDG_CONFIG_HOME/app.quarvel.desktop/connections.json" && fail "a password reached connections.json"

expect "test pg" 0 '^\{"serverVersion":"PostgreSQL 15\.[0-9]+ ' test_connection "{\"profileId\":\"$PG_ID\"}"

# A session reads its password over one encrypted session with the Secret
# Service, found with one search: a second proxy would open a second session
# (and a key exchange) first.
dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" \
  "type='method_call',interface='org.freedesktop.Secret.Service'" >"$WORK/secret-calls" 2>&1 &
MONITOR_PID=$!
for _ in $(seq 100); do grep -q NameLost "$WORK/secret-calls" && break; sleep 0.1; done
expect "test pg, watched" 0 '"serverVersion"' test_connection "{\"profileId\":\"$PG_ID\"}"
for _ in $(seq 100); do grep -q member=GetSecrets "$WORK/secret-calls" && break; sleep 0.1; done
kill "$MONITOR_PID"
wait "$MONITOR_PID" 2>/dev/null || true
calls=$(grep -o 'member=[A-Za-z]*' "$WORK/secret-calls" | grep -v 'member=Name' | sed 's/member=//' | tr '\n' ' ')
[[ $calls == "OpenSession SearchItems GetSecrets " ]] || fail "a password read asked the Secret Service: $calls"
expect "test mysql" 0 '^\{"serverVersion":"10\.11\.[0-9]+-MariaDB' test_connection "{\"profileId\":\"$MY_ID\"}"
expect "test sqlite" 0 '^\{"serverVersion":"3\.46\.0"\}$' test_connection "{\"profileId\":\"$LITE_ID\"}"
expect "schemas pg" 0 '^\["public"\]$' list_schemas "{\"profileId\":\"$PG_ID\"}"
expect "schemas mysql" 0 '"quarvel"' list_schemas "{\"profileId\":\"$MY_ID\"}"
expect "schemas sqlite" 0 '^\["main"\]$' list_schemas "{\"profileId\":\"$LITE_ID\"}"
expect "test unknown" 1 '^\{"kind":"NotFound","message":"Connection profile not found"\}$' test_connection '{"profileId":"nope"}'
expect "test without id" 1 'missing required key profileId' test_connection '{}'

# A changed port drops the saved password: the next test asks for it.
expect "edit pg" 0 "\"port\":$QUARVEL_PG_PORT" connection_save \
  "{\"profile\":$(profile $PG_ID postgres localhost "$QUARVEL_PG_PORT" require)}"
expect "password dropped" 1 '"kind":"Auth","message":"No password is saved for this connection' \
  test_connection "{\"profileId\":\"$PG_ID\"}"
expect "wrong password" 0 . connection_save \
  "{\"profile\":$(profile $PG_ID postgres localhost "$QUARVEL_PG_PORT" require),\"password\":\"wrong\"}"
expect "wrong password answer" 1 '^\{"kind":"Auth","message":"Database authentication failed"\}$' \
  test_connection "{\"profileId\":\"$PG_ID\"}"

# Deleting takes the keychain item with it: saved again without a password, the
# profile has none.
expect "delete mysql" 0 "^\[.*$PG_ID.*\]$" connection_delete "{\"profileId\":\"$MY_ID\"}"
expect "resave mysql" 0 . connection_save \
  "{\"profile\":$(profile $MY_ID mysql "$QUARVEL_MY_HOST" "$QUARVEL_MY_PORT" require)}"
expect "secret gone" 1 'No password is saved' test_connection "{\"profileId\":\"$MY_ID\"}"

# Without any keychain, secrets fail clearly; nothing falls back to plain text.
DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/none expect "no keychain" 1 \
  '^\{"kind":"Auth","message":"Cannot access credential store"\}$' connection_save \
  "{\"profile\":$(profile $MY_ID mysql "$QUARVEL_MY_HOST" "$QUARVEL_MY_PORT" require),\"password\":\"x\"}"
grep -q '"x"' "$XDG_CONFIG_HOME/app.quarvel.desktop/connections.json" && fail "a password reached connections.json"
# A read opens its client library while the keychain answers: a keychain that
# cannot be reached still gives the read its own failure.
DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/none expect "no keychain read" 1 \
  '^\{"kind":"Auth","message":"Cannot access credential store"\}$' query_readonly \
  "{\"profileId\":\"$PG_ID\",\"sql\":\"SELECT 1\"}"

# A server that accepts connections and never answers: the full 10 seconds,
# both engines at once.
perl -MIO::Socket::INET -e '
  my $s = IO::Socket::INET->new(Listen => 16, LocalAddr => "127.0.0.1", LocalPort => 0, Proto => "tcp") or die;
  $| = 1; print $s->sockport, "\n"; sleep 120' >"$WORK/silent.port" &
SILENT_PID=$!
for _ in $(seq 50); do [[ -s $WORK/silent.port ]] && break; sleep 0.1; done
SILENT=$(cat "$WORK/silent.port")
expect "silent pg" 0 . connection_save "{\"profile\":$(profile silent-pg postgres 127.0.0.1 "$SILENT" require),\"password\":\"x\"}"
expect "silent my" 0 . connection_save "{\"profile\":$(profile silent-my mysql 127.0.0.1 "$SILENT" disable),\"password\":\"x\"}"
start=$SECONDS
answers=$(printf '%s\n' '{"id":1,"cmd":"test_connection","args":{"profileId":"silent-pg"}}' \
  '{"id":2,"cmd":"test_connection","args":{"profileId":"silent-my"}}' | "$INVOKE" 2>/dev/null)
took=$((SECONDS - start))
timeout_answer='"value":{"kind":"Timeout","message":"Database connection timed out after 10 seconds (including route setup)"}'
[[ $(grep -c -F "$timeout_answer" <<<"$answers") == 2 ]] || fail "silent servers: $answers"
# Only the lower bound is the code's own: a busy machine may answer late.
((took >= 9)) || fail "silent servers answered after ${took}s, before the limit"

finish
