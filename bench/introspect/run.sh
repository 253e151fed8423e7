#!/usr/bin/env bash
# Reading a generated 1,000-table schema (columns, indexes, checks, foreign
# keys) on PostgreSQL 15, MariaDB and SQLite: `introspect` through
# quarvel-invoke (a whole process: profile, keychain, connection, read, JSON)
# next to pg_dump --schema-only, mariadb-dump --no-data and sqlite3 .schema on
# the same database in the same run. Prints the median of RUNS runs of each
# and the ratio (ours / tool; at most 1 means no slower).
# Usage: bench/introspect/run.sh BUILD_DIR [TABLES]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
TABLES=${2:-1000}
RUNS=${RUNS:-5}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
cd "$SRC"

WORK=$(mktemp -d)
cleanup() {
  tests/servers/postgres.sh stop "$WORK" >/dev/null 2>&1 || true
  tests/servers/mariadb.sh stop "$WORK" >/dev/null 2>&1 || true
  tests/servers/keyring.sh stop "$WORK" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
eval "$(tests/servers/postgres.sh start "$WORK")"
eval "$(tests/servers/mariadb.sh start "$WORK")"
eval "$(tests/servers/keyring.sh start "$WORK")"
. scripts/private_home.sh
private_home "$WORK"

echo "generating and loading $TABLES tables per engine"
node bench/introspect/generate.mjs postgres "$TABLES" >"$WORK/pg.sql"
node bench/introspect/generate.mjs mysql "$TABLES" >"$WORK/my.sql"
node bench/introspect/generate.mjs sqlite "$TABLES" >"$WORK/lite.sql"
PGPASSWORD=$QUARVEL_PG_PASSWORD psql -q -h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" -U "$QUARVEL_PG_USER" \
  -d "$QUARVEL_PG_DATABASE" -v ON_ERROR_STOP=1 -f "$WORK/pg.sql" >/dev/null
mariadb --no-defaults -h "$QUARVEL_MY_HOST" -P "$QUARVEL_MY_PORT" -u "$QUARVEL_MY_USER" -p"$QUARVEL_MY_PASSWORD" \
  "$QUARVEL_MY_DATABASE" <"$WORK/my.sql"
sqlite3 "$WORK/lite.db" <"$WORK/lite.sql"

profile() {  # id kind host port database user path
  printf '{"id":"%s","name":"%s","kind":"%s","host":"%s","port":%s,"database":"%s","user":"%s","sslMode":"disable","path":"%s"}' \
    "$1" "$1" "$2" "$3" "$4" "$5" "$6" "$7"
}
INVOKE="$BUILD/quarvel-invoke"
"$INVOKE" connection_save "{\"profile\":$(profile pg postgres "$QUARVEL_PG_HOST" "$QUARVEL_PG_PORT" "$QUARVEL_PG_DATABASE" "$QUARVEL_PG_USER" ''),\"password\":\"$QUARVEL_PG_PASSWORD\"}" >/dev/null
"$INVOKE" connection_save "{\"profile\":$(profile my mysql "$QUARVEL_MY_HOST" "$QUARVEL_MY_PORT" "$QUARVEL_MY_DATABASE" "$QUARVEL_MY_USER" ''),\"password\":\"$QUARVEL_MY_PASSWORD\"}" >/dev/null
"$INVOKE" connection_save "{\"profile\":$(profile lite sqlite '' 0 '' '' "$WORK/lite.db")}" >/dev/null

. bench/lib/timing.sh

# Runs ours and the tool's command alternately, RUNS times each, so that both
# meet the same load on a shared machine; prints one line with the medians.
compare() {  # label tool-label ours-function tool-function
  local a=() b=()
  for ((i = 0; i < RUNS; i++)); do
    a+=("$(ms_of "$3")")
    b+=("$(ms_of "$4")")
  done
  local ma mb
  ma=$(median "${a[@]}")
  mb=$(median "${b[@]}")
  printf '%-9s introspect %6d ms   %-24s %6d ms   ratio %.2f\n' "$1" "$ma" "$2" "$mb" \
    "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print (b > 0 ? a / b : 0) }')"
}

count_tables() {  # profile schema: what introspect reads (also a warm-up)
  "$INVOKE" introspect "{\"profileId\":\"$1\",\"schemas\":[\"$2\"]}" | node -e \
    'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const j=JSON.parse(s);console.log(j.tables.length+" tables, "+j.refs.length+" refs")})'
}

ours_pg() { "$INVOKE" introspect '{"profileId":"pg","schemas":["public"]}'; }
tool_pg() {
  PGPASSWORD="$QUARVEL_PG_PASSWORD" pg_dump --schema-only -h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" \
    -U "$QUARVEL_PG_USER" "$QUARVEL_PG_DATABASE"
}
ours_my() { "$INVOKE" introspect "{\"profileId\":\"my\",\"schemas\":[\"$QUARVEL_MY_DATABASE\"]}"; }
tool_my() {
  mariadb-dump --no-defaults --no-data -h "$QUARVEL_MY_HOST" -P "$QUARVEL_MY_PORT" -u "$QUARVEL_MY_USER" \
    -p"$QUARVEL_MY_PASSWORD" "$QUARVEL_MY_DATABASE"
}
ours_lite() { "$INVOKE" introspect '{"profileId":"lite","schemas":["main"]}'; }
tool_lite() { sqlite3 "$WORK/lite.db" .schema; }
floor() { "$INVOKE" connections_list; }

echo "postgres: $(count_tables pg public); mariadb: $(count_tables my "$QUARVEL_MY_DATABASE"); sqlite: $(count_tables lite main)"
echo "median of $RUNS alternating runs, $TABLES tables (ratio = introspect / tool; at most 1 is the target)"
compare postgres "pg_dump --schema-only" ours_pg tool_pg
compare mariadb "mariadb-dump --no-data" ours_my tool_my
compare sqlite "sqlite3 .schema" ours_lite tool_lite
# The harness's own floor: a whole quarvel-invoke process for a command that
# touches no database, included in every introspect figure above.
a=()
for ((i = 0; i < RUNS; i++)); do a+=("$(ms_of floor)"); done
echo "a quarvel-invoke process alone (connections_list): $(median "${a[@]}") ms"
