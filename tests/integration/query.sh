#!/usr/bin/env bash
# The data tab's reads against real servers: starts PostgreSQL 15, MariaDB and
# a Secret Service on loopback once, runs the live cases (value conversion,
# writes, deadline, cancellation, limits, preview, statistics, tokenizer
# bypass attempts), then drives quarvel-invoke's line mode the way the page
# does: a query started and cancelled from the same process; last, a CSV
# export that fails midway.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)

. "$SRC/tests/servers/up.sh" postgres mariadb keyring

"$BUILD/tests/quarvel_unit_tests" --gtest_filter='QueryLive*' --gtest_brief=1

# ---- quarvel-invoke, with the real keychain ----
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
invoke() { "$BUILD/quarvel-invoke" "$@"; }
profile() {  # id kind port
  printf '{"id":"%s","name":"%s","kind":"%s","host":"127.0.0.1","port":%s,"database":"quarvel","user":"quarvel","sslMode":"disable","path":""}' \
    "$1" "$1" "$2" "$3"
}
invoke connection_save "{\"profile\":$(profile pg postgres "$QUARVEL_PG_PORT"),\"password\":\"$QUARVEL_PG_PASSWORD\"}" >/dev/null
invoke connection_save "{\"profile\":$(profile my mysql "$QUARVEL_MY_PORT"),\"password\":\"$QUARVEL_MY_PASSWORD\"}" >/dev/null

pg_running() {
  PGPASSWORD=$QUARVEL_PG_PASSWORD psql -h 127.0.0.1 -p "$QUARVEL_PG_PORT" -U quarvel -d quarvel -Atc \
    "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(30)%' AND state = 'active'"
}
my_running() {
  mariadb --no-defaults -S "$QUARVEL_MY_SOCKET" -u root -N -e \
    "SELECT count(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(30)%'"
}
# The cancellations go out once both statements run on their servers: a
# fixed pause could end before a loaded machine has even started them. The
# queries' own 10-second deadline bounds the wait.
wait_running() {
  local i
  for ((i = 0; i < 100; i++)); do
    [[ $(pg_running) == 1 && $(my_running) == 1 ]] && return 0
    sleep 0.1
  done
}

{
  echo '{"id":"pg-run","cmd":"query_readonly","args":{"profileId":"pg","sql":"SELECT pg_sleep(30)","queryId":"a"}}'
  echo '{"id":"my-run","cmd":"query_readonly","args":{"profileId":"my","sql":"SELECT SLEEP(30)","queryId":"b"}}'
  echo '{"id":"pg-fast","cmd":"query_readonly","args":{"profileId":"pg","sql":"SELECT 1 AS one","limit":5}}'
  wait_running
  echo '{"id":"pg-cancel","cmd":"query_cancel","args":{"queryId":"a"}}'
  echo '{"id":"my-cancel","cmd":"query_cancel","args":{"queryId":"b"}}'
} | invoke >"$WORK/lines.out"

node - "$WORK/lines.out" <<'JS'
const fs = require('fs');
const answers = Object.fromEntries(fs.readFileSync(process.argv[2], 'utf8').trim().split('\n')
  .map((l) => JSON.parse(l)).map((a) => [a.id, a]));
let failures = 0;
const check = (ok, what) => { if (!ok) { failures++; console.error('FAIL: ' + what); } else console.log('ok: ' + what); };
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
check(answers['pg-fast'].ok && same(answers['pg-fast'].value.rows, [[1]])
  && same(Object.keys(answers['pg-fast'].value), ['columns', 'rows', 'truncated', 'elapsedMs']),
  'a query answers its result, keys in order');
for (const id of ['pg-run', 'my-run'])
  check(!answers[id].ok && same(answers[id].value, { kind: 'Db', message: 'Query cancelled' }), id + ' is cancelled');
for (const id of ['pg-cancel', 'my-cancel']) check(answers[id].ok && answers[id].value === null, id + ' answers null');
process.exit(failures ? 1 : 0);
JS

# The cancelled statements are gone from the servers.
[[ $(pg_running) == 0 ]] || { echo "FAIL: pg_sleep still running" >&2; exit 1; }
[[ $(my_running) == 0 ]] || { echo "FAIL: SLEEP still running" >&2; exit 1; }
echo "ok: no statement left running"

# ---- a CSV export that fails midway leaves the file it was to replace ----
mkdir "$WORK/csv"
printf 'id\r\n1' >"$WORK/csv/kept.csv"
big=$(head -c 4096 /dev/zero | tr '\0' x)
# A file-size limit of 1 KiB makes the write fail; the signal it raises is ignored.
if (trap '' XFSZ; ulimit -f 1; invoke query_save_csv "{\"path\":\"$WORK/csv/kept.csv\",\"contents\":\"$big\"}") \
  >"$WORK/csv.out"; then
  echo "FAIL: the export over the size limit succeeded" >&2
  exit 1
fi
grep -q '"kind":"Io","message":"File too large' "$WORK/csv.out" || { echo "FAIL: $(cat "$WORK/csv.out")" >&2; exit 1; }
[[ $(cat "$WORK/csv/kept.csv") == $'id\r\n1' ]] || { echo "FAIL: the old CSV was changed" >&2; exit 1; }
[[ $(ls -A "$WORK/csv") == kept.csv ]] || { echo "FAIL: left behind: $(ls -A "$WORK/csv")" >&2; exit 1; }
echo "ok: a failed CSV export keeps the old file"
