#!/usr/bin/env bash
# The harness opens a client library only when a command first needs it: after
# listing the profiles and reading an SQLite schema, a running quarvel-invoke
# has none of the database, HTTPS, archive, keychain, SQL parser or crypto
# libraries mapped.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:?source directory}" && pwd)
INVOKE=$BUILD/quarvel-invoke
# Generous, for a loaded machine: the two calls take milliseconds.
ANSWER_WAIT_TENTHS=600

WORK=$(mktemp -d)
on_exit() {
  exec 3>&- 2>/dev/null || true
  [[ -z ${HARNESS_PID:-} ]] || kill "$HARNESS_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap on_exit EXIT
. "$SRC/tests/integration/lib/invoke.sh"
export XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data HOME=$WORK/home
mkdir -p "$HOME"

sqlite3 "$WORK/one.db" "CREATE TABLE parent (id INTEGER PRIMARY KEY);
  CREATE TABLE child (parent_id INTEGER REFERENCES parent (id));"
expect "profile saved" 0 '"id":"one"' connection_save \
  "{\"profile\":{\"id\":\"one\",\"name\":\"one\",\"kind\":\"sqlite\",\"host\":\"\",\"port\":0,\"database\":\"\",\"user\":\"\",\"sslMode\":\"disable\",\"path\":\"$WORK/one.db\"}}"

mkfifo "$WORK/calls"
"$INVOKE" <"$WORK/calls" >"$WORK/answers" 2>"$WORK/stderr" &
HARNESS_PID=$!
exec 3>"$WORK/calls"
echo '{"id":1,"cmd":"connections_list","args":{}}' >&3
echo '{"id":2,"cmd":"introspect","args":{"profileId":"one","schemas":["main"]}}' >&3
for ((i = 0; i < ANSWER_WAIT_TENTHS; i++)); do
  [[ $(wc -l <"$WORK/answers") -ge 2 ]] && break
  sleep 0.1
done
grep -q '"id":1,"ok":true' "$WORK/answers" || fail "profiles listed: $(cat "$WORK/answers")"
grep -q '"id":2,"ok":true,"value":{"tables":\[{"id":"child"' "$WORK/answers" ||
  fail "schema read: $(cat "$WORK/answers")"

maps=$(cat "/proc/$HARNESS_PID/maps")
for library in libpq libmariadb libcurl libarchive libsecret libglib libpg_query libcrypto; do
  if grep -q "/$library[.-]" <<<"$maps"; then fail "$library is mapped before any command needs it"; fi
done

exec 3>&-
wait "$HARNESS_PID" || fail "the harness ended with $?"
HARNESS_PID=
finish
