#!/usr/bin/env bash
# Schema reading against real servers: starts PostgreSQL 15, MariaDB and a
# Secret Service on loopback, runs the live reader tests (which build the
# fixture databases), then drives introspect, introspect_with_fingerprint and
# sqlite_ddl_to_schema through quarvel-invoke on saved profiles.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

. "$SRC/tests/servers/up.sh" postgres mariadb keyring

"$BUILD/tests/quarvel_unit_tests" --gtest_filter='IntrospectLive*' --gtest_brief=1

export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
invoke() { "$BUILD/quarvel-invoke" "$@"; }

profile() {  # id kind host port database user path
  printf '{"id":"%s","name":"%s","kind":"%s","host":"%s","port":%s,"database":"%s","user":"%s","sslMode":"disable","path":"%s"}' \
    "$1" "$1" "$2" "$3" "$4" "$5" "$6" "$7"
}
invoke connection_save "{\"profile\":$(profile pg postgres "$QUARVEL_PG_HOST" "$QUARVEL_PG_PORT" introspect_live quarvel ''),\"password\":\"$QUARVEL_PG_PASSWORD\"}" >/dev/null
invoke connection_save "{\"profile\":$(profile my mysql "$QUARVEL_MY_HOST" "$QUARVEL_MY_PORT" introspect_live quarvel ''),\"password\":\"$QUARVEL_MY_PASSWORD\"}" >/dev/null

SQLITE_DB="$WORK/local.db"
sqlite3 "$SQLITE_DB" "CREATE TABLE parent (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT UNIQUE);
  CREATE TABLE child (parent_id INTEGER REFERENCES parent ON DELETE CASCADE, note TEXT DEFAULT 'x');
  CREATE INDEX child_note ON child (lower(note));"
invoke connection_save "{\"profile\":$(profile lite sqlite '' 0 '' '' "$SQLITE_DB")}" >/dev/null

run() {  # name cmd args -> $WORK/name.out, exit status in $WORK/name.rc
  set +e
  invoke "$2" "$3" >"$WORK/$1.out"
  echo $? >"$WORK/$1.rc"
  set -e
}
run pg introspect '{"profileId":"pg","schemas":["public","sales","crm","pgsales","nope"]}'
run pg_fp1 introspect_with_fingerprint '{"profileId":"pg","schemas":["public","sales","crm","pgsales","nope"]}'
run pg_fp2 introspect_with_fingerprint '{"profileId":"pg","schemas":["nope","pgsales","crm","sales","public"]}'
run my introspect '{"profileId":"my","schemas":["shop","introspect_live","billing","introspect_live"]}'
run my_fp introspect_with_fingerprint '{"profileId":"my","schemas":["billing","shop","introspect_live"]}'
run missing introspect '{"profileId":"nobody","schemas":["public"]}'
run badargs introspect '{"profileId":"pg"}'
run lite introspect '{"profileId":"lite","schemas":["main"]}'
run ddl sqlite_ddl_to_schema '{"sql":"CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (p_id INTEGER REFERENCES p ON DELETE CASCADE);"}'
run ddl_bad sqlite_ddl_to_schema '{"sql":"CREATE TABLE t (a); ATTACH DATABASE \"x\" AS x"}'
run ddl_eval sqlite_ddl_to_schema '{"sql":"CREATE TABLE t (a); CREATE TABLE t (b)"}'

node - "$WORK" "$SRC/tests/fixtures/introspect" <<'JS'
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const [work, fixtures] = process.argv.slice(2);
let failures = 0;
const check = (ok, what) => { if (!ok) { failures++; console.error('FAIL: ' + what); } else console.log('ok: ' + what); };
const out = (name) => {
  const text = fs.readFileSync(path.join(work, name + '.out'), 'utf8').replace(/\n$/, '');
  return { rc: Number(fs.readFileSync(path.join(work, name + '.rc'), 'utf8')), text, value: JSON.parse(text) };
};
const expected = (name) => JSON.parse(fs.readFileSync(path.join(fixtures, name), 'utf8'));

// Deep equality with object keys in any order (the bridge sorts them).
const canon = (v) => Array.isArray(v) ? v.map(canon)
  : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v;
const same = (a, b) => JSON.stringify(canon(a)) === JSON.stringify(canon(b));

// The fingerprint, computed here independently: normalised order, the model's
// key order, compact JSON, SHA-256.
const ORDER = {
  schema: ['tables', 'refs', 'enums', 'groups', 'notCarried'],
  table: ['id', 'schema', 'name', 'columns', 'indexes', 'checks', 'note'],
  column: ['name', 'type', 'pk', 'notNull', 'unique', 'increment', 'default', 'note'],
  type: ['raw', 'base', 'args', 'array'], default: ['kind', 'value'],
  index: ['name', 'parts', 'unique', 'pk', 'type', 'note', 'constraint'], check: ['name', 'expression'],
  ref: ['id', 'name', 'from', 'to', 'cardinality', 'onDelete', 'onUpdate', 'inline'], endpoint: ['table', 'columns'],
  enum: ['id', 'schema', 'name', 'values'], value: ['name', 'note'], group: ['name', 'tables', 'color', 'note'],
  unheld: ['table', 'kind', 'name', 'what', 'sql'],
};
const pick = (o, keys) => Object.fromEntries(keys.filter((k) => k in o).map((k) => [k, o[k]]));
const ordered = (s) => pick({
  ...s,
  tables: s.tables.map((t) => pick({
    ...t,
    columns: t.columns.map((c) => pick({ ...c, type: pick(c.type, ORDER.type), ...(c.default ? { default: pick(c.default, ORDER.default) } : {}) }, ORDER.column)),
    indexes: t.indexes.map((i) => pick(i, ORDER.index)),
    checks: t.checks.map((c) => pick(c, ORDER.check)),
  }, ORDER.table)),
  refs: s.refs.map((r) => pick({ ...r, from: pick(r.from, ORDER.endpoint), to: pick(r.to, ORDER.endpoint) }, ORDER.ref)),
  enums: s.enums.map((e) => pick({ ...e, values: e.values.map((v) => pick(v, ORDER.value)) }, ORDER.enum)),
  groups: s.groups.map((g) => pick(g, ORDER.group)),
  ...(s.notCarried ? { notCarried: s.notCarried.map((n) => pick(n, ORDER.unheld)) } : {}),
}, ORDER.schema);
const bytes = (s) => Buffer.from(s, 'utf8');
const cmp = (a, b) => Buffer.compare(bytes(a), bytes(b));
const byKey = (key) => (a, b) => cmp(key(a), key(b));
const named = (x) => (x.name === undefined ? '0' : '1' + x.name);
function fingerprint(schema) {
  const s = ordered(JSON.parse(JSON.stringify(schema)));
  s.tables.sort(byKey((t) => t.id));
  for (const t of s.tables) {
    t.columns.sort(byKey((c) => c.name));
    const keyed = t.indexes.map((i) => [i, JSON.stringify(i)]);
    keyed.sort((a, b) => cmp(named(a[0]), named(b[0])) || cmp(a[1], b[1]));
    t.indexes = keyed.map((k) => k[0]);
    t.checks.sort((a, b) => cmp(named(a), named(b)) || cmp(a.expression, b.expression));
  }
  s.refs.sort(byKey((r) => r.id));
  s.enums.sort(byKey((e) => e.id));
  s.groups.sort(byKey((g) => g.name));
  if (s.notCarried) s.notCarried.sort((a, b) => ORDER.unheld.reduce((d, k) => d || cmp(a[k] ?? '', b[k] ?? ''), 0));
  return crypto.createHash('sha256').update(JSON.stringify(s), 'utf8').digest('hex');
}

const pg = out('pg'), fp1 = out('pg_fp1'), fp2 = out('pg_fp2');
// Compact text, keys in the model's order: byte for byte what the expected
// file holds.
check(pg.rc === 0 && pg.text === JSON.stringify(expected('postgres.json')), 'PostgreSQL introspect is the expected schema, byte for byte');
check(fp1.rc === 0 && fp1.text === '{"schema":' + pg.text + ',"fingerprint":"' + fp1.value.fingerprint + '"}',
  'the snapshot holds the schema as read');
check(/^[0-9a-f]{64}$/.test(fp1.value.fingerprint) && fp1.value.fingerprint === fp2.value.fingerprint, 'PostgreSQL fingerprint is stable');
check(fp1.value.fingerprint === fingerprint(pg.value), 'PostgreSQL fingerprint matches an independent computation');

const my = out('my'), myfp = out('my_fp');
check(my.rc === 0 && my.text === JSON.stringify(expected('mariadb.json')), 'MariaDB introspect is the expected schema, byte for byte');
check(myfp.rc === 0 && myfp.value.fingerprint === fingerprint(my.value), 'MariaDB fingerprint matches an independent computation');

const missing = out('missing'), badargs = out('badargs');
check(missing.rc === 1 && same(missing.value, { kind: 'NotFound', message: 'Connection profile not found' }), 'unknown profile is NotFound');
check(badargs.rc === 1 && typeof badargs.value === 'string' && badargs.value.startsWith('invalid args `schemas`'), 'missing schemas is refused by the bridge');

const ddl = out('ddl');
check(ddl.rc === 0 && same(ddl.value.refs, [{ cardinality: 'n-1', from: { columns: ['p_id'], table: 'c' }, id: 'c_fk_0', inline: false,
  onDelete: 'cascade', onUpdate: 'no action', to: { columns: ['id'], table: 'p' } }]), 'DDL import keeps the reference action');
check(same(out('ddl_bad').value, { kind: 'Db', message: 'Forbidden DDL keyword: ATTACH' }), 'DDL import refuses ATTACH');
check(same(out('ddl_eval').value, { kind: 'Db', message: 'error returned from database: (code: 1) table t already exists' }), 'DDL import reports the engine error');

const lite = out('lite').value;
check(lite.tables.map((t) => t.id).join() === 'child,parent' && lite.refs[0].id === 'child.fk_0' && lite.refs[0].onDelete === 'cascade'
  && lite.tables[0].indexes[0].parts[0].expression === 'lower(note)' && lite.tables[1].columns[0].increment === true,
  'SQLite introspect through a saved profile');
process.exit(failures ? 1 : 0);
JS
