#!/usr/bin/env bash
# Calls a careless or hostile page could send, through the real harness: a
# call nested 100,000 levels deep is rejected (the process used to overflow
# its stack copying it) while the calls around it are answered, a path with a
# NUL is refused without writing, and a byte array is written exactly. A
# connection profile whose path, host, user, database or id holds a NUL is
# refused when saved, and when a hand-edited file holds one, nothing opens.
# An SQLite path that is no regular file (a FIFO, a link to one, a directory)
# is not opened, and the reads answer at once.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
INVOKE="$BUILD/quarvel-invoke"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
. "$(dirname "$0")/lib/invoke.sh"

deep=$(python3 -c 'print("[" * 100000 + "]" * 100000)')
deep_message='invalid args `path` for command `read_text`: nested more than 512 levels deep'

# One shot (an argument holds at most 128 KiB).
shallower=$(python3 -c 'print("[" * 50000 + "]" * 50000)')
expect "deep one-shot call" 1 "^\"$deep_message\"$" read_text "{\"path\":$shallower}"

# Line mode: the deep call between two ordinary ones, all three answered.
printf 'hello' >"$WORK/in.txt"
{
  printf '{"id":1,"cmd":"read_text","args":{"path":"%s"}}\n' "$WORK/in.txt"
  printf '{"id":2,"cmd":"read_text","args":{"path":%s}}\n' "$deep"
  printf '{"id":3,"cmd":"write_text","args":{"path":"%s/x\\u0000y","text":"t"}}\n' "$WORK"
  printf '{"id":4,"cmd":"write_bytes","args":{"path":"%s/out.bin","bytes":[0,1,127,128,255]}}\n' "$WORK"
} >"$WORK/requests"
rc=0
"$INVOKE" <"$WORK/requests" >"$WORK/answers" 2>"$WORK/stderr" || rc=$?
[[ $rc == 0 ]] || fail "line mode ended with exit $rc: $(tail -3 "$WORK/stderr")"
check_answer() {
  grep -Fxq -- "$1" "$WORK/answers" || fail "no answer $1 in: $(cat "$WORK/answers")"
}
check_answer '{"id":1,"ok":true,"value":"hello"}'
check_answer "{\"id\":2,\"ok\":false,\"value\":\"$deep_message\"}"
check_answer '{"id":3,"ok":false,"value":{"kind":"Io","message":"file name contained an unexpected NUL byte"}}'
check_answer '{"id":4,"ok":true,"value":null}'
[[ ! -e $WORK/x ]] || fail "the NUL path wrote $WORK/x"
[[ $(od -An -tu1 "$WORK/out.bin" | tr -s ' ') == " 0 1 127 128 255" ]] || fail "write_bytes wrote $(od -An -tu1 "$WORK/out.bin")"

# Profiles: a NUL would cut the text short where it reaches the file system
# or a client library, so "victim.sqlite\u0000.other" would open victim.sqlite.
sqlite3 "$WORK/victim.sqlite" "CREATE TABLE t (a int); INSERT INTO t VALUES (1);"
cp "$WORK/victim.sqlite" "$WORK/victim.before"
nul_refusal='"message":"Connection settings must not contain NUL characters"'
# save_args ID KIND FIELD: connection_save's arguments with a NUL in FIELD
# (FIELD "password": in the password sent with the profile).
save_args() {
  python3 - "$1" "$2" "$3" "$WORK/victim.sqlite" <<'PY'
import json, sys
pid, kind, field, victim = sys.argv[1:]
profile = {"id": pid, "name": "n", "kind": kind, "host": "127.0.0.1", "port": 5432, "database": "d",
           "user": "u", "sslMode": "require", "path": "", "allowWrite": True}
args = {"profile": profile}
if field == "password": args["password"] = "a\0b"
else: profile[field] = (victim if field == "path" else "x") + "\0.other"
print(json.dumps(args))
PY
}
for field in path host user database id password; do
  kind=postgres
  [[ $field == path ]] && kind=sqlite
  expect "a profile with NUL in $field is refused" 1 "$nul_refusal" connection_save "$(save_args p-$field $kind $field)"
done
expect "nothing was saved" 0 '^\[\]$' connections_list

# The same profile written into the file by hand: nothing opens it.
mkdir -p "$WORK/config/app.quarvel.desktop"
printf '[{"id":"lite","name":"n","kind":"sqlite","host":"","port":0,"database":"","user":"","sslMode":"disable","path":"%s","allowWrite":true}]' \
  "$WORK/victim.sqlite\u0000.other" >"$WORK/config/app.quarvel.desktop/connections.json"
expect "a query on the hand-written profile is refused" 1 "$nul_refusal" query_readonly \
  '{"profileId":"lite","sql":"SELECT a FROM t"}'
expect "its schema is not read" 1 "$nul_refusal" introspect_with_fingerprint '{"profileId":"lite","schemas":["main"]}'
# The fingerprint the file would have, so that only the refusal stops the apply.
fp=$(sed -n 's/.*"fingerprint":"\([^"]*\)".*/\1/p' "$WORK/answer")
expect "a migration through it is refused" 1 "$nul_refusal" apply_migration \
  "{\"profileId\":\"lite\",\"schemas\":[\"main\"],\"sql\":\"DROP TABLE t;\",\"baseFingerprint\":\"${fp:-x}\"}"
cmp -s "$WORK/victim.sqlite" "$WORK/victim.before" || fail "victim.sqlite was changed"

# An SQLite profile whose path is no regular file: a FIFO (that no writer
# opens), a link to it, a directory. Nothing opens them; each read answers at
# once rather than waiting on the FIFO forever.
mkfifo "$WORK/fifo.sqlite"
ln -s "$WORK/fifo.sqlite" "$WORK/link.sqlite"
mkdir "$WORK/dir.sqlite"
not_regular='"message":"The SQLite database is not a regular file"'
for path in "$WORK/fifo.sqlite" "$WORK/link.sqlite" "$WORK/dir.sqlite"; do
  printf '[{"id":"odd","name":"n","kind":"sqlite","host":"","port":0,"database":"","user":"","sslMode":"disable","path":"%s","allowWrite":true}]' \
    "$path" >"$WORK/config/app.quarvel.desktop/connections.json"
  for call in "introspect {\"profileId\":\"odd\",\"schemas\":[\"main\"]}" \
    "query_readonly {\"profileId\":\"odd\",\"sql\":\"SELECT 1\"}" \
    "table_preview {\"profileId\":\"odd\",\"table\":\"t\"}"; do
    rc=0
    out=$(timeout 60 "$INVOKE" ${call%% *} "${call#* }" 2>"$WORK/stderr") || rc=$?
    [[ $rc == 1 && $out == *"$not_regular"* ]] || fail "${call%% *} on $path: exit $rc, answer $out"
  done
done

finish
