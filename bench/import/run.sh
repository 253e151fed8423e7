#!/usr/bin/env bash
# Importing a 1,000-table dump: generated schemas (bench/introspect/generate.mjs)
# are loaded into PostgreSQL 15 and MariaDB and dumped with
# `pg_dump --schema-only` and `mariadb-dump --no-data`; each dump is imported
# with importSql under Node next to the bare @dbml/core importer on the same
# statements. The SQLite road: the core's sqlite_ddl_to_schema (a whole
# quarvel-invoke process) on `sqlite3 .schema` of the same schema, next to
# sqlite3 evaluating that text in memory. Prints medians of RUNS runs; then the
# PostgreSQL dump with 0, 2 and 8 unreadable statements side by side, and with
# two unreadable CREATE TABLEs that other statements need, by this tree's
# importSql and by that of the revision BEFORE (main unless given; empty for
# none), taking turns in one run. With BEFORE, each engine's ratio is also
# measured for both trees, before, after and the bare importer taking turns.
# ENGINES picks the roads (default "postgres mysql sqlite"), BAD the counts of
# unreadable statements (default "0 2 8"; empty for none).
# Usage: [BEFORE=REV] [RUNS=N] [ENGINES=...] [BAD=...] bench/import/run.sh BUILD_DIR [TABLES]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
TABLES=${2:-1000}
RUNS=${RUNS:-3}
BEFORE=${BEFORE-main}
ENGINES=${ENGINES:-postgres mysql sqlite}
BAD=${BAD-0 2 8}
has() { [[ " $ENGINES " == *" $1 "* ]]; }
SRC=$(cd "$(dirname "$0")/../.." && pwd)
cd "$SRC"
. bench/lib/timing.sh
. tests/servers/up.sh postgres mariadb
. scripts/private_home.sh
private_home "$WORK"

echo "generating, loading and dumping $TABLES tables per engine"
for engine in postgres mysql sqlite; do node bench/introspect/generate.mjs $engine "$TABLES" >"$WORK/$engine.sql"; done
export PGPASSWORD=$QUARVEL_PG_PASSWORD MYSQL_PWD=$QUARVEL_MY_PASSWORD
pg=(-h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" -U "$QUARVEL_PG_USER")
my=(--no-defaults -h "$QUARVEL_MY_HOST" -P "$QUARVEL_MY_PORT" -u "$QUARVEL_MY_USER")
psql -q "${pg[@]}" -d "$QUARVEL_PG_DATABASE" -v ON_ERROR_STOP=1 -f "$WORK/postgres.sql" >/dev/null
pg_dump --schema-only "${pg[@]}" "$QUARVEL_PG_DATABASE" >"$WORK/pg_dump.sql"
mariadb "${my[@]}" "$QUARVEL_MY_DATABASE" <"$WORK/mysql.sql"
mariadb-dump "${my[@]}" --no-data "$QUARVEL_MY_DATABASE" >"$WORK/mariadb-dump.sql"
sqlite3 "$WORK/lite.db" <"$WORK/sqlite.sql"
sqlite3 "$WORK/lite.db" .schema >"$WORK/lite-schema.sql"

before=()
if [[ -n $BEFORE ]]; then
  rev=$(git -C "$SRC" rev-parse --short "$BEFORE")
  mkdir "$WORK/before"
  git -C "$SRC" archive "$rev" ui | tar -x -C "$WORK/before"
  ln -s "$SRC/node_modules" "$WORK/before/node_modules"
  before=("BEFORE=$WORK/bundles/before.mjs=before ($BEFORE $rev)")
fi
OUT=$WORK/bundles BEFORE_TREE=${BEFORE:+$WORK/before} npx rolldown -c bench/import/rolldown.config.ts >/dev/null
echo "median of $RUNS runs (ratio = importSql / bare importer)"
# shellcheck disable=SC2086 # BAD is a list of counts
! has postgres || env "${before[@]}" node "$WORK/bundles/bench.mjs" postgres "$WORK/pg_dump.sql" "$RUNS" $BAD
! has mysql || env "${before[@]}" node "$WORK/bundles/bench.mjs" mysql "$WORK/mariadb-dump.sql" "$RUNS"
has sqlite || exit 0

# One request on standard input: the text is longer than one command-line argument may be.
node -e 'const sql = require("fs").readFileSync(process.argv[1], "utf8");
  process.stdout.write(JSON.stringify({ id: 1, cmd: "sqlite_ddl_to_schema", args: { sql } }) + "\n")' \
  "$WORK/lite-schema.sql" >"$WORK/lite-request.json"
ours_lite() { "$BUILD/quarvel-invoke" <"$WORK/lite-request.json"; }
tool_lite() { sqlite3 :memory: <"$WORK/lite-schema.sql"; }
read_back=$(ours_lite | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const j=JSON.parse(s);
  if (!j.ok) throw new Error(JSON.stringify(j.value));
  console.log(j.value.tables.length+" tables, "+j.value.refs.length+" refs")})')
a=() b=()
for ((i = 0; i < RUNS; i++)); do
  a+=("$(ms_of ours_lite)")
  b+=("$(ms_of tool_lite)")
done
printf 'sqlite    %5d KiB  %s  sqlite_ddl_to_schema %s ms   sqlite3 in memory %s ms\n' \
  $(($(wc -c <"$WORK/lite-schema.sql") / 1024)) "$read_back" "$(median "${a[@]}")" "$(median "${b[@]}")"
