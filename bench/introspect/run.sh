#!/usr/bin/env bash
# Reading a generated schema of TABLES tables (columns, indexes, checks,
# foreign keys) on PostgreSQL 15, MariaDB and SQLite: `introspect` through
# quarvel-invoke (a whole process: profile, keychain, connection, read, JSON)
# next to pg_dump --schema-only, mariadb-dump --no-data and sqlite3 .schema on
# the same database, run alternately so that both meet the same load. Prints
# the median and the spread (fastest-slowest) of RUNS runs of each, the ratio
# of the medians (ours / tool; at most 1 means no slower) and the load.
#
# With BEFORE set to another build directory, that build's quarvel-invoke runs
# in the same alternation, for a before-and-after figure. ENGINES names the
# engines to measure (default: postgres mariadb sqlite).
#
# Servers (bench/lib/servers.sh): a running PostgreSQL or MariaDB is used when
# its QUARVEL_PG_* or QUARVEL_MY_* variables are set, otherwise a throw-away one
# is started. The schema goes into a database of its own,
# quarvel_bench_introspect, dropped again at the end.
# Usage: [BEFORE=BUILD_DIR] [RUNS=N] [ENGINES=...] bench/introspect/run.sh BUILD_DIR [TABLES]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
TABLES=${2:-1000}
RUNS=${RUNS:-7}
ENGINES=${ENGINES:-postgres mariadb sqlite}
[[ -z ${BEFORE:-} ]] || BEFORE=$(cd "$BEFORE" && pwd)
SRC=$(cd "$(dirname "$0")/../.." && pwd)
cd "$SRC"
. bench/lib/timing.sh
. bench/lib/servers.sh
. scripts/private_home.sh

BENCH_DB=quarvel_bench_introspect
has() { [[ " $ENGINES " == *" $1 "* ]]; }
pg_admin() {
  PGPASSWORD=$QUARVEL_PG_PASSWORD PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 -h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" \
    -U "$QUARVEL_PG_USER" "$@"
}
my_admin() {
  mariadb --no-defaults -h "$QUARVEL_MY_HOST" -P "$QUARVEL_MY_PORT" -u "$QUARVEL_MY_USER" -p"$QUARVEL_MY_PASSWORD" "$@"
}

WORK=$(mktemp -d)
cleanup() {
  if has postgres && [[ -n ${QUARVEL_PG_HOST:-} ]]; then
    pg_admin -d "$QUARVEL_PG_DATABASE" -c "DROP DATABASE IF EXISTS $BENCH_DB" >/dev/null 2>&1 || true
  fi
  if has mariadb && [[ -n ${QUARVEL_MY_HOST:-} ]]; then
    my_admin -e "DROP DATABASE IF EXISTS $BENCH_DB" >/dev/null 2>&1 || true
  fi
  bench_servers_down
  rm -rf "$WORK"
}
trap cleanup EXIT
servers=(keyring)
has postgres && servers+=(postgres)
has mariadb && servers+=(mariadb)
bench_servers "$WORK" "${servers[@]}"
private_home "$WORK"

INVOKE="$BUILD/quarvel-invoke"
profile() {  # id kind host port database user path
  printf '{"id":"%s","name":"%s","kind":"%s","host":"%s","port":%s,"database":"%s","user":"%s","sslMode":"disable","path":"%s"}' \
    "$1" "$1" "$2" "$3" "$4" "$5" "$6" "$7"
}

echo "generating and loading $TABLES tables per engine"
if has postgres; then
  node bench/introspect/generate.mjs postgres "$TABLES" >"$WORK/pg.sql"
  pg_admin -d "$QUARVEL_PG_DATABASE" -c "DROP DATABASE IF EXISTS $BENCH_DB" -c "CREATE DATABASE $BENCH_DB" >/dev/null
  pg_admin -d "$BENCH_DB" -f "$WORK/pg.sql" >/dev/null
  "$INVOKE" connection_save "{\"profile\":$(profile pg postgres "$QUARVEL_PG_HOST" "$QUARVEL_PG_PORT" "$BENCH_DB" "$QUARVEL_PG_USER" ''),\"password\":\"$QUARVEL_PG_PASSWORD\"}" >/dev/null
fi
if has mariadb; then
  node bench/introspect/generate.mjs mysql "$TABLES" >"$WORK/my.sql"
  my_admin -e "DROP DATABASE IF EXISTS $BENCH_DB; CREATE DATABASE $BENCH_DB"
  my_admin "$BENCH_DB" <"$WORK/my.sql"
  "$INVOKE" connection_save "{\"profile\":$(profile my mysql "$QUARVEL_MY_HOST" "$QUARVEL_MY_PORT" "$BENCH_DB" "$QUARVEL_MY_USER" ''),\"password\":\"$QUARVEL_MY_PASSWORD\"}" >/dev/null
fi
if has sqlite; then
  node bench/introspect/generate.mjs sqlite "$TABLES" | sqlite3 "$WORK/lite.db"
  "$INVOKE" connection_save "{\"profile\":$(profile lite sqlite '' 0 '' '' "$WORK/lite.db")}" >/dev/null
fi

ours_pg() { "$1/quarvel-invoke" introspect '{"profileId":"pg","schemas":["public"]}'; }
tool_pg() {
  PGPASSWORD="$QUARVEL_PG_PASSWORD" pg_dump --schema-only -h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" \
    -U "$QUARVEL_PG_USER" "$BENCH_DB"
}
ours_my() { "$1/quarvel-invoke" introspect "{\"profileId\":\"my\",\"schemas\":[\"$BENCH_DB\"]}"; }
tool_my() {
  mariadb-dump --no-defaults --no-data -h "$QUARVEL_MY_HOST" -P "$QUARVEL_MY_PORT" -u "$QUARVEL_MY_USER" \
    -p"$QUARVEL_MY_PASSWORD" "$BENCH_DB"
}
ours_lite() { "$1/quarvel-invoke" introspect '{"profileId":"lite","schemas":["main"]}'; }
tool_lite() { sqlite3 "$WORK/lite.db" .schema; }

# What one answer holds; a failed read stops the bench here, not as a fast figure.
count() {  # ours-function build
  "$1" "$2" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const j=JSON.parse(s);
    if(!j.tables)process.exit(1);console.log(j.tables.length+" tables, "+j.refs.length+" refs")})'
}

# Runs ours, the tool's and, with BEFORE, the older build's alternately, RUNS
# times each, so that all meet the same load; prints one line.
compare() {  # label tool-label ours-function tool-function
  local a=() b=() c=() i
  "$3" "$BUILD" >/dev/null && "$4" >/dev/null  # warm the caches
  for ((i = 0; i < RUNS; i++)); do
    a+=("$(ms_of "$3" "$BUILD")")
    b+=("$(ms_of "$4")")
    [[ -z ${BEFORE:-} ]] || c+=("$(ms_of "$3" "$BEFORE")")
  done
  local ma mb
  ma=$(median "${a[@]}") mb=$(median "${b[@]}")
  printf '%-9s introspect %7s ms [%s]   %-24s %7s ms [%s]   ratio %s' "$1" "$ma" "$(spread "${a[@]}")" \
    "$2" "$mb" "$(spread "${b[@]}")" "$(ratio "$ma" "$mb")"
  if [[ -n ${BEFORE:-} ]]; then
    local mc
    mc=$(median "${c[@]}")
    printf '   before %7s ms [%s] ratio %s' "$mc" "$(spread "${c[@]}")" "$(ratio "$mc" "$mb")"
  fi
  echo
}

echo "load before: $(load)"
echo "median [fastest-slowest] of $RUNS alternating runs, $TABLES tables (ratio = introspect / tool)"
if has postgres; then
  echo "postgres: $(count ours_pg "$BUILD")"
  compare postgres "pg_dump --schema-only" ours_pg tool_pg
fi
if has mariadb; then
  echo "mariadb: $(count ours_my "$BUILD")"
  compare mariadb "mariadb-dump --no-data" ours_my tool_my
fi
if has sqlite; then
  echo "sqlite: $(count ours_lite "$BUILD")"
  compare sqlite "sqlite3 .schema" ours_lite tool_lite
fi
# The harness's own floor: a whole quarvel-invoke process for a command that
# touches no database, part of every introspect figure above.
a=()
for ((i = 0; i < RUNS; i++)); do a+=("$(ms_of "$INVOKE" connections_list)"); done
echo "a quarvel-invoke process alone (connections_list): $(median "${a[@]}") ms [$(spread "${a[@]}")]"
echo "load after: $(load)"
