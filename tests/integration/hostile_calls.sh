#!/usr/bin/env bash
# Calls a careless or hostile page could send, through the real harness: a
# call nested 100,000 levels deep is rejected (the process used to overflow
# its stack copying it) while the calls around it are answered, a path with a
# NUL is refused without writing, and a byte array is written exactly.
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

finish
