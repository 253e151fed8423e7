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

# The read-only check prepares its catalog statements under names of their
# own; the query runs with none of them left in its session.
prepared=$(invoke query_readonly '{"profileId":"pg","sql":"SELECT name FROM pg_prepared_statements","limit":5}')
[[ $prepared == '{"columns":[{"name":"name","type":"TEXT"}],"rows":[],'* ]] ||
  { echo "FAIL: statements left prepared: $prepared" >&2; exit 1; }
echo "ok: no statement left prepared"

# ---- libpq and the query check each keep to their own encoding functions ----
# Both libraries define pg_utf_mblen; which copy each called used to depend on
# which of them a thread happened to open first.
mkdir "$WORK/bindings"
LD_DEBUG=bindings LD_DEBUG_OUTPUT="$WORK/bindings/log" \
  invoke query_readonly '{"profileId":"pg","sql":"SELECT '"'na\u00efve'"' AS word","limit":5}' >"$WORK/bindings.out"
grep -q '"rows":\[\["naïve"\]\]' "$WORK/bindings.out" || { echo "FAIL: $(cat "$WORK/bindings.out")" >&2; exit 1; }
for lib in libpq.so.5 libpg_query.so.1504.0; do
  to=$(cat "$WORK/bindings/log".* | grep "binding file [^ ]*/$lib .*symbol \`pg_utf_mblen'" | grep -o 'to [^ ]*' | sort -u || true)
  [[ $to == "to "*"/$lib" ]] || { echo "FAIL: $lib's pg_utf_mblen binds ${to:-to nothing}" >&2; exit 1; }
done
echo "ok: each library calls its own pg_utf_mblen"

# ---- SQLite answers at the deadline and on cancel, even inside one long step ----
# instr over values of 20 and 10 million characters is one step of the engine
# that runs for many minutes: neither the progress handler nor an interrupt
# reaches it. The read runs in a process of its own, which is gone, with the
# file it opened, by the time the answer comes; quarvel-invoke goes on.
sqlite3 "$WORK/lite.db" 'CREATE TABLE t (v int); INSERT INTO t VALUES (1)'
invoke connection_save "{\"profile\":{\"id\":\"lite\",\"name\":\"lite\",\"kind\":\"sqlite\",\"host\":\"\",\"port\":0,\"database\":\"\",\"user\":\"\",\"sslMode\":\"disable\",\"path\":\"$WORK/lite.db\"}}" >/dev/null
node - "$BUILD/quarvel-invoke" "$WORK/lite.db" <<'JS'
const { spawn } = require('child_process');
const fs = require('fs');
const readline = require('readline');
const db = process.argv[3];
const processes = () => fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number);
// Processes started by `pid` and not yet reaped.
const childrenOf = (pid) => processes().filter((p) => {
  try {
    const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
  } catch { return false; }
});
// Processes that hold the database file open.
const holders = () => processes().filter((p) => {
  try { return fs.readdirSync(`/proc/${p}/fd`).some((fd) => fs.readlinkSync(`/proc/${p}/fd/${fd}`) === db); }
  catch { return false; }
});
// Polls until `pred` holds, within a generous bound for a loaded machine.
const until = async (pred) => {
  for (let n = 0; n < 300 && !pred(); n++) await new Promise((r) => setTimeout(r, 100));
  return pred();
};
const long = "SELECT instr(printf('%.*c', 20000000, 'a'), printf('%.*c', 10000000, 'a') || 'b')";
const children = [];
// One quarvel-invoke in line mode: send(line) answers the answer of that id.
function harness(env) {
  const child = spawn(process.argv[2], [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  const waiting = new Map();
  readline.createInterface({ input: child.stdout }).on('line', (l) => {
    const a = JSON.parse(l);
    waiting.get(a.id)?.(a);
  });
  return {
    send(id, cmd, args) {
      return new Promise((resolve, reject) => {
        // Only a hang guard: an answer that never comes fails instead of stalling the suite.
        const guard = setTimeout(() => reject(new Error(id + ' did not answer')), 120000);
        waiting.set(id, (a) => { clearTimeout(guard); resolve(a); });
        child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      });
    },
    end: () => new Promise((resolve) => { child.on('exit', resolve); child.stdin.end(); }),
    pid: child.pid,
  };
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
let failures = 0;
const check = (ok, what, got) => {
  if (ok) console.log('ok: ' + what);
  else { failures++; console.error('FAIL: ' + what + ' ' + JSON.stringify(got)); }
};
(async () => {
  const timed = harness({ QUARVEL_TEST_QUERY_DEADLINE_MS: '1000' });
  const t = await timed.send('long', 'query_readonly', { profileId: 'lite', sql: long });
  check(!t.ok && same(t.value, { kind: 'Timeout', message: 'Query timed out after 10 seconds' }),
    'a long SQLite step answers at the deadline', t);
  check(await until(() => holders().length === 0 && childrenOf(timed.pid).length === 0),
    'the timed-out step is gone and the file closed', { holders: holders(), children: childrenOf(timed.pid) });
  const after = await timed.send('after', 'query_readonly', { profileId: 'lite', sql: 'SELECT v FROM t' });
  check(after.ok && same(after.value.rows, [[1]]), 'the database answers the next query', after);
  await timed.end();

  const cancelled = harness({});
  const running = cancelled.send('long', 'query_readonly', { profileId: 'lite', sql: long, queryId: 'slow' });
  let answered = false;
  running.then(() => (answered = true), () => (answered = true));
  check(await until(() => childrenOf(cancelled.pid).some((p) => holders().includes(p))),
    'the step runs in a process of its own that opened the file', { children: childrenOf(cancelled.pid) });
  // Cancel again until it answers, should the first cancel come too early.
  let c;
  for (let n = 0; !answered; n++) {
    c = await cancelled.send('cancel' + n, 'query_cancel', { queryId: 'slow' });
    if (!answered) await new Promise((r) => setTimeout(r, 250));
  }
  const q = await running;
  check(c?.ok && !q.ok && same(q.value, { kind: 'Db', message: 'Query cancelled' }),
    'a long SQLite step answers on cancel', q);
  check(await until(() => holders().length === 0 && childrenOf(cancelled.pid).length === 0),
    'the cancelled step is gone and the file closed', { holders: holders(), children: childrenOf(cancelled.pid) });
  const again = await cancelled.send('again', 'query_readonly', { profileId: 'lite', sql: 'SELECT v FROM t', queryId: 'slow' });
  check(again.ok && same(again.value.rows, [[1]]), 'the query id and the database serve again', again);
  await cancelled.end();
  process.exit(failures ? 1 : 0);
})().catch((e) => {
  console.error('FAIL: ' + e.message);
  for (const child of children) child.kill('SIGKILL');  // a step still running ends with its process
  process.exit(1);
});
JS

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
