#!/usr/bin/env bash
# The exact text of answers and events whose keys come in a fixed order, as the
# page receives them through the real harness: profiles with every kind of
# route, a read and a saved project, the auto-export status and the
# "project-changed" payload. A keyring is started for the profile commands.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:?source directory}" && pwd)
INVOKE=$BUILD/quarvel-invoke

on_exit() { [[ -z ${watcher:-} ]] || kill "$watcher" 2>/dev/null || true; }
. "$SRC/tests/servers/up.sh" keyring
. "$SRC/tests/integration/lib/invoke.sh"
export XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data HOME=$WORK/home
mkdir -p "$HOME"

# expect_text NAME EXPECTED COMMAND [JSON]: the answer is exactly EXPECTED.
expect_text() {
  local name=$1 expected=$2 out rc=0
  shift 2
  out=$("$INVOKE" "$@" 2>"$WORK/stderr") || rc=$?
  [[ $rc == 0 && $out == "$expected" ]] || fail "$name: exit $rc, answer $out, expected $expected"
}

echo "== profiles"
# Sent with their keys shuffled, so that the order cannot come from the call.
send() {  # id route-json
  printf '{"route":%s,"environment":"staging","allowWrite":true,"path":"","sslMode":"require","user":"u","database":"d","port":5432,"host":"db","kind":"postgres","name":"%s","id":"%s"}' \
    "$2" "$1" "$1"
}
stored() {  # id route-json
  printf '{"id":"%s","name":"%s","kind":"postgres","host":"db","port":5432,"database":"d","user":"u","sslMode":"require","path":"","allowWrite":true,"environment":"staging","route":%s}' \
    "$1" "$1" "$2"
}
declare -A SENT=(
  [direct]='{"kind":"direct"}'
  [ssh-key]='{"auth":{"file":"/keys/id","kind":"key"},"user":"me","port":22,"host":"bastion","kind":"ssh"}'
  [ssh-agent]='{"auth":{"kind":"agent"},"user":"me","port":2222,"host":"bastion","kind":"ssh"}'
  [ssh-password]='{"auth":{"kind":"password"},"user":"me","port":22,"host":"bastion","kind":"ssh"}'
  [alias]='{"host":"target","kind":"ssh_config"}'
  [socks]='{"user":"","port":1080,"host":"proxy","kind":"socks5"}'
  [http]='{"user":"p","port":3128,"host":"proxy","kind":"http_connect"}'
)
declare -A STORED=(
  [direct]='{"kind":"direct"}'
  [ssh-key]='{"kind":"ssh","host":"bastion","port":22,"user":"me","auth":{"kind":"key","file":"/keys/id"}}'
  [ssh-agent]='{"kind":"ssh","host":"bastion","port":2222,"user":"me","auth":{"kind":"agent"}}'
  [ssh-password]='{"kind":"ssh","host":"bastion","port":22,"user":"me","auth":{"kind":"password"}}'
  [alias]='{"kind":"ssh_config","host":"target"}'
  [socks]='{"kind":"socks5","host":"proxy","port":1080,"user":""}'
  [http]='{"kind":"http_connect","host":"proxy","port":3128,"user":"p"}'
)
list=""
for id in direct ssh-key ssh-agent ssh-password alias socks http; do
  list+=${list:+,}$(stored "$id" "${STORED[$id]}")
  expect_text "save $id" "[$list]" connection_save "{\"profile\":$(send "$id" "${SENT[$id]}")}"
done
expect_text "list" "[$list]" connections_list
for id in ssh-key ssh-agent ssh-password alias socks; do
  "$INVOKE" connection_delete "{\"profileId\":\"$id\"}" >/dev/null || fail "delete $id"
done
expect_text "delete" "[$(stored direct "${STORED[direct]}")]" connection_delete '{"profileId":"http"}'
# A profile without the optional keys is answered with all of them.
expect_text "defaults" "[$(stored direct "${STORED[direct]}"),$(printf '{"id":"m","name":"m","kind":"sqlite","host":"","port":0,"database":"","user":"","sslMode":"","path":"/x.db","allowWrite":false,"environment":"dev","route":{"kind":"direct"}}')]" \
  connection_save '{"profile":{"path":"/x.db","sslMode":"","user":"","database":"","port":0,"host":"","kind":"sqlite","name":"m","id":"m"}}'

echo "== projects"
DOC=$WORK/docs/schema.dbml
mkdir -p "$WORK/docs"
printf 'Table a {}' >"$DOC"
MTIME='[0-9]+(\.[0-9]+)?'
expect "read without sidecar" 0 "^\\{\"dbml\":\"Table a \\{\\}\",\"sidecar\":null,\"mtimeMs\":$MTIME\\}$" read_project \
  "{\"path\":\"$DOC\"}"
printf '{}' >"$WORK/docs/schema.quarvel.json"
expect "open" 0 "^\\{\"dbml\":\"Table a \\{\\}\",\"sidecar\":\"\\{\\}\",\"mtimeMs\":$MTIME\\}$" open_project \
  "{\"path\":\"$DOC\"}"
expect "save" 0 "^\\{\"mtimeMs\":$MTIME\\}$" save_project "{\"path\":\"$DOC\",\"dbml\":\"Table b {}\",\"sidecar\":\"{}\"}"
expect_text "auto-export status" "{\"projectPath\":\"$DOC\",\"trusted\":false,\"exists\":false}" auto_export_status \
  "{\"path\":\"schema.html\",\"format\":\"html\",\"projectPath\":\"$WORK/docs/./schema.dbml\"}"

echo "== project-changed"
# The harness prints events on standard error, one JSON line each.
# Bash unsets a coprocess's NAME_PID and NAME once it has ended, so the pid and
# both ends are copied while it surely runs.
coproc WATCH { "$INVOKE" 2>"$WORK/events"; }
watcher=$! watch_in=${WATCH[1]} watch_out=${WATCH[0]}
echo "{\"id\":1,\"cmd\":\"watch_project\",\"args\":{\"path\":\"$DOC\"}}" >&"$watch_in"
read -r -t 60 answer <&"$watch_out" || answer="(no answer)"
[[ $answer == '{"id":1,"ok":true,"value":null}' ]] || fail "watch: $answer"
event_line() {  # pattern: waits for an event line matching it
  local _
  for _ in $(seq 600); do
    grep -Eq -- "$1" "$WORK/events" && return 0
    sleep 0.1
  done
  fail "no event matching $1 in: $(cat "$WORK/events")"
}
printf 'Table c {}' >"$WORK/docs/.next" && mv "$WORK/docs/.next" "$DOC"
event_line "^\\{\"event\":\"project-changed\",\"payload\":\\{\"path\":\"$DOC\",\"mtimeMs\":$MTIME,\"deleted\":false\\}\\}$"
rm "$DOC"
event_line "^\\{\"event\":\"project-changed\",\"payload\":\\{\"path\":\"$DOC\",\"mtimeMs\":null,\"deleted\":true\\}\\}$"
exec {watch_in}>&-
wait "$watcher" || fail "the watching harness failed"
watcher=

finish
