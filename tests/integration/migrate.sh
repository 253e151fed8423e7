#!/usr/bin/env bash
# Migrations against real servers: starts PostgreSQL 15, MariaDB and a Secret
# Service on loopback; writes every ALTER script the page's generator offers
# for the diff fixtures and runs them through the core's checker; runs the
# live apply tests (which also apply each fixture's forward script); then
# drives apply_migration through quarvel-invoke on a SQLite profile.
# Arguments: the build directory and the source directory.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
cd "$SRC"

. "$SRC/tests/servers/up.sh" postgres mariadb keyring

export QUARVEL_MIGRATION_SCRIPTS="$WORK/scripts" QUARVEL_DIFF_FIXTURES="$SRC/ui/diff/fixtures"
npx vitest run ui/diff/checkerScripts.test.ts >"$WORK/vitest.log" 2>&1 || { cat "$WORK/vitest.log"; exit 1; }

"$BUILD/tests/quarvel_unit_tests" --gtest_brief=1 \
  --gtest_filter='MigrateCheckerGenerated*:MigrateLive*:MigrateGeneratedLive*'

# The command as the page calls it, headless: a SQLite profile needs no server.
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
DB="$WORK/app.db"
sqlite3 "$DB" "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT);"
"$BUILD/quarvel-invoke" connection_save "{\"profile\":{\"id\":\"lite\",\"name\":\"Local\",\"kind\":\"sqlite\",\"host\":\"\",\"port\":0,\"database\":\"\",\"user\":\"\",\"sslMode\":\"disable\",\"path\":\"$DB\",\"allowWrite\":true,\"environment\":\"prod\"}}" >/dev/null
FP=$("$BUILD/quarvel-invoke" introspect_with_fingerprint '{"profileId":"lite","schemas":["main"]}' | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>process.stdout.write(JSON.parse(s).fingerprint))')
SQL='ALTER TABLE \"users\" ADD COLUMN \"email\" text;\nCREATE UNIQUE INDEX \"users_email_key\" ON \"users\" (\"email\");\n'
set +e
"$BUILD/quarvel-invoke" apply_migration "{\"profileId\":\"lite\",\"schemas\":[\"main\"],\"sql\":\"$SQL\",\"baseFingerprint\":\"$FP\"}" >"$WORK/refused.out"
echo $? >"$WORK/refused.rc"
"$BUILD/quarvel-invoke" apply_migration "{\"profileId\":\"lite\",\"schemas\":[\"main\"],\"sql\":\"$SQL\",\"baseFingerprint\":\"$FP\",\"confirmDatabase\":\"app.db\"}" >"$WORK/applied.out"
echo $? >"$WORK/applied.rc"
"$BUILD/quarvel-invoke" apply_migration '{"profileId":"lite","sql":"x"}' >"$WORK/badargs.out"
echo $? >"$WORK/badargs.rc"
set -e

node - "$WORK" <<'JS'
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const work = process.argv[2];
let failures = 0;
const check = (ok, what) => { if (!ok) { failures++; console.error('FAIL: ' + what); } else console.log('ok: ' + what); };
const out = (name) => ({ rc: Number(fs.readFileSync(path.join(work, name + '.rc'), 'utf8')), text: fs.readFileSync(path.join(work, name + '.out'), 'utf8').trim() });

const refused = out('refused'), applied = out('applied'), badargs = out('badargs');
check(refused.rc === 0 && refused.text === '{"status":"rejected_confirmation","appliedStatements":0,"totalStatements":2,"error":"本番 DB 名の確認が一致しないため拒否しました。"}',
  'a production profile without the typed name is refused, keys in the result order');
const a = JSON.parse(applied.text);
check(applied.rc === 0 && a.status === 'applied' && a.appliedStatements === 2 && a.totalStatements === 2
  && a.after.tables[0].columns.map((c) => c.name).join() === 'id,name,email', 'the script is applied and read back');
check(badargs.rc === 1 && JSON.parse(badargs.text).startsWith('invalid args `schemas`'), 'arguments are read in the table order');

const log = fs.readFileSync(path.join(work, 'data', 'app.quarvel.desktop', 'migrations.log'), 'utf8');
const lines = log.split('\n');
check(lines.length === 3 && lines[2] === '', 'one line per outcome, each ended');
const sql = 'ALTER TABLE "users" ADD COLUMN "email" text;\nCREATE UNIQUE INDEX "users_email_key" ON "users" ("email");\n';
const digest = crypto.createHash('sha256').update(sql, 'utf8').digest('hex');
const first = JSON.parse(lines[0]), second = JSON.parse(lines[1]);
check(Object.keys(first).join() === 'appliedStatements,environment,failedStatement,profileName,result,sqlSha256,timestampMs,totalStatements',
  'the line keys in byte order');
check(first.result === 'rejected_confirmation' && second.result === 'applied' && second.appliedStatements === 2
  && first.sqlSha256 === digest && first.profileName === 'Local' && first.environment === 'prod' && first.failedStatement === null,
  'the lines hold outcome, counts and digest');
check(!log.includes('users_email_key'), 'the log never holds the SQL');
process.exit(failures ? 1 : 0);
JS
