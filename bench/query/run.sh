#!/usr/bin/env bash
# Reading 100,000 rows x 8 columns of mixed types with query_readonly through
# quarvel-invoke, next to psql --csv and mariadb --batch reading the same rows
# in the same run: wall time (median and spread of N runs, each client run
# alternately) and peak resident memory, with the ratios and the load. Each
# quarvel-invoke run is the whole command: process start, keychain, connect,
# read-only transaction, describe, rows, JSON answer on stdout. Exits 1 when a
# ratio is above TARGET.
#
# With BEFORE set to another build directory, that build's quarvel-invoke runs
# in the same alternation, for a before-and-after figure. ENGINES names the
# engines to measure (default: postgres mariadb).
#
# Servers (bench/lib/servers.sh): a running PostgreSQL or MariaDB is used when
# its QUARVEL_PG_* or QUARVEL_MY_* variables are set, otherwise a throw-away one
# is started. The rows go into a database of its own, quarvel_bench_query,
# dropped again at the end.
# Usage: [BEFORE=BUILD_DIR] [N=RUNS] [ENGINES=...] bench/query/run.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(cd "${1:-build}" && pwd)
N=${N:-7}
ENGINES=${ENGINES:-postgres mariadb}
[[ -z ${BEFORE:-} ]] || BEFORE=$(cd "$BEFORE" && pwd)
ROWS=100000
TARGET=1.5
. bench/lib/timing.sh
. bench/lib/servers.sh
. scripts/private_home.sh

BENCH_DB=quarvel_bench_query
has() { [[ " $ENGINES " == *" $1 "* ]]; }
psql_() {
  PGPASSWORD=$QUARVEL_PG_PASSWORD PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 \
    -h "$QUARVEL_PG_HOST" -p "$QUARVEL_PG_PORT" -U "$QUARVEL_PG_USER" "$@"
}
mariadb_() {
  mariadb --no-defaults -h "$QUARVEL_MY_HOST" -P "$QUARVEL_MY_PORT" -u "$QUARVEL_MY_USER" -p"$QUARVEL_MY_PASSWORD" "$@"
}

WORK=$(mktemp -d)
cleanup() {
  if has postgres && [[ -n ${QUARVEL_PG_HOST:-} ]]; then
    psql_ -d "$QUARVEL_PG_DATABASE" -c "DROP DATABASE IF EXISTS $BENCH_DB" >/dev/null 2>&1 || true
  fi
  if has mariadb && [[ -n ${QUARVEL_MY_HOST:-} ]]; then
    mariadb_ -e "DROP DATABASE IF EXISTS $BENCH_DB" >/dev/null 2>&1 || true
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

profile() {  # id kind host port user
  printf '{"id":"%s","name":"%s","kind":"%s","host":"%s","port":%s,"database":"%s","user":"%s","sslMode":"disable","path":""}' \
    "$1" "$1" "$2" "$3" "$4" "$BENCH_DB" "$5"
}
SQL="SELECT * FROM bench"
# Each answer must hold all the rows.
check() {  # build args
  "$1/quarvel-invoke" query_readonly "$2" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{
    const v=JSON.parse(s);if(!v.rows||v.rows.length!=='"$ROWS"'||v.truncated)process.exit(1)})'
}

# Eight columns: integer, double, decimal, text, boolean, timestamp, a 32-digit
# hex text, a nullable integer (every tenth row NULL).
if has postgres; then
  psql_ -d "$QUARVEL_PG_DATABASE" -c "DROP DATABASE IF EXISTS $BENCH_DB" -c "CREATE DATABASE $BENCH_DB"
  psql_ -d "$BENCH_DB" -c "CREATE TABLE bench AS SELECT i AS id, i * 1.5::float8 AS f, (i % 1000)::numeric(10,2) AS n,
    'name ' || i AS t, (i % 2 = 0) AS b, timestamp '2024-01-01' + i * interval '1 minute' AS ts,
    md5(i::text) AS h, CASE WHEN i % 10 = 0 THEN NULL ELSE i % 97 END AS maybe
    FROM generate_series(1, $ROWS) i"
  "$BUILD/quarvel-invoke" connection_save "{\"profile\":$(profile pg postgres "$QUARVEL_PG_HOST" "$QUARVEL_PG_PORT" "$QUARVEL_PG_USER"),\"password\":\"$QUARVEL_PG_PASSWORD\"}" >/dev/null
  ARGS_PG="{\"profileId\":\"pg\",\"sql\":\"$SQL\",\"limit\":$ROWS}"
  check "$BUILD" "$ARGS_PG"
fi
if has mariadb; then
  mariadb_ -e "DROP DATABASE IF EXISTS $BENCH_DB; CREATE DATABASE $BENCH_DB"
  mariadb_ "$BENCH_DB" -e "CREATE TABLE bench (id int, f double, n decimal(10,2), t varchar(32), b boolean, ts datetime,
    h char(32), maybe int);
    INSERT INTO bench SELECT seq, seq * 1.5, seq % 1000, CONCAT('name ', seq), seq % 2 = 0,
    TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq MINUTE, MD5(seq), IF(seq % 10 = 0, NULL, seq % 97) FROM seq_1_to_$ROWS"
  "$BUILD/quarvel-invoke" connection_save "{\"profile\":$(profile my mysql "$QUARVEL_MY_HOST" "$QUARVEL_MY_PORT" "$QUARVEL_MY_USER"),\"password\":\"$QUARVEL_MY_PASSWORD\"}" >/dev/null
  ARGS_MY="{\"profileId\":\"my\",\"sql\":\"$SQL\",\"limit\":$ROWS}"
  check "$BUILD" "$ARGS_MY"
fi

# measure NAME COMMAND...: one run; appends "milliseconds kilobytes" to $RESULTS/NAME
RESULTS=$WORK/results
mkdir -p "$RESULTS"
measure() {
  local name=$1 start end us
  shift
  start=${EPOCHREALTIME/./}
  /usr/bin/time -f "%M" -o "$RESULTS/rss" "$@" >/dev/null
  end=${EPOCHREALTIME/./}
  us=$((end - start))
  printf '%d.%d %s\n' $((us / 1000)) $((us % 1000 / 100)) "$(cat "$RESULTS/rss")" >>"$RESULTS/$name"
}
# The clients as plain commands, which /usr/bin/time runs.
export PGPASSWORD=${QUARVEL_PG_PASSWORD:-}
PSQL=(psql -X -q -h "${QUARVEL_PG_HOST:-}" -p "${QUARVEL_PG_PORT:-}" -U "${QUARVEL_PG_USER:-}" -d "$BENCH_DB" --csv -c "$SQL")
MARIADB=(mariadb --no-defaults -h "${QUARVEL_MY_HOST:-}" -P "${QUARVEL_MY_PORT:-}" -u "${QUARVEL_MY_USER:-}"
  -p"${QUARVEL_MY_PASSWORD:-}" "$BENCH_DB" --batch -e "$SQL")

echo "load before: $(load)"
for _ in $(seq 1 "$N"); do
  if has postgres; then
    measure quarvel_pg "$BUILD/quarvel-invoke" query_readonly "$ARGS_PG"
    measure psql "${PSQL[@]}"
    [[ -z ${BEFORE:-} ]] || measure before_pg "$BEFORE/quarvel-invoke" query_readonly "$ARGS_PG"
  fi
  if has mariadb; then
    measure quarvel_my "$BUILD/quarvel-invoke" query_readonly "$ARGS_MY"
    measure mariadb "${MARIADB[@]}"
    [[ -z ${BEFORE:-} ]] || measure before_my "$BEFORE/quarvel-invoke" query_readonly "$ARGS_MY"
  fi
done

times() { cut -d' ' -f1 <"$RESULTS/$1"; }
peak() { cut -d' ' -f2 <"$RESULTS/$1" | sort -n | tail -1; }
# shellcheck disable=SC2046 # one figure a word
figure() { printf '%7s ms [%s] %6d KB' "$(median $(times "$1"))" "$(spread $(times "$1"))" "$(peak "$1")"; }
status=0
report() {  # ours theirs label before
  local a b r
  # shellcheck disable=SC2046
  a=$(median $(times "$1")) b=$(median $(times "$2"))
  r=$(ratio "$a" "$b")
  printf '%-10s quarvel-invoke %s | %-8s %s | ratio %s (target %s)' "$3" "$(figure "$1")" "$2" "$(figure "$2")" \
    "$r" "$TARGET"
  if [[ -n ${BEFORE:-} ]]; then
    # shellcheck disable=SC2046
    printf ' | before %s ratio %s' "$(figure "$4")" "$(ratio "$(median $(times "$4"))" "$b")"
  fi
  echo
  if awk -v r="$r" -v t="$TARGET" 'BEGIN { exit !(r > t) }'; then status=1; fi
}
echo "query: $ROWS rows x 8 columns, median [fastest-slowest] of $N alternating runs, peak RSS over the runs"
has postgres && report quarvel_pg psql PostgreSQL before_pg
has mariadb && report quarvel_my mariadb MariaDB before_my
echo "load after: $(load)"
exit $status
