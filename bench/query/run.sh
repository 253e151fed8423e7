#!/usr/bin/env bash
# Reading 100,000 rows x 8 columns of mixed types with query_readonly through
# quarvel-invoke, next to psql --csv and mariadb --batch reading the same rows
# in the same run: wall time (median of N, each client run alternately) and
# peak resident memory, with the ratios. Target: within 1.5x of the clients.
# Each quarvel-invoke run is the whole command: process start, keychain,
# connect, read-only transaction, describe, rows, JSON answer on stdout.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(cd "${1:-build}" && pwd)
N=${N:-7}
ROWS=100000
TARGET=1.5
SERVERS=tests/servers

WORK=$(mktemp -d)
cleanup() {
  "$SERVERS/keyring.sh" stop "$WORK" >/dev/null 2>&1 || true
  "$SERVERS/mariadb.sh" stop "$WORK" >/dev/null 2>&1 || true
  "$SERVERS/postgres.sh" stop "$WORK" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
"$SERVERS/postgres.sh" start "$WORK" >"$WORK/pg.env" &
pg=$!
"$SERVERS/mariadb.sh" start "$WORK" >"$WORK/my.env" &
my=$!
"$SERVERS/keyring.sh" start "$WORK" >"$WORK/kr.env"
wait $pg
wait $my
. "$WORK/pg.env"
. "$WORK/my.env"
. "$WORK/kr.env"

export PGPASSWORD=$QUARVEL_PG_PASSWORD
psql_() { psql -X -q -h 127.0.0.1 -p "$QUARVEL_PG_PORT" -U quarvel -d quarvel "$@"; }
mariadb_() { mariadb --no-defaults -h 127.0.0.1 -P "$QUARVEL_MY_PORT" -u quarvel -p"$QUARVEL_MY_PASSWORD" quarvel "$@"; }

# Eight columns: integer, double, decimal, text, boolean, timestamp, a 32-digit
# hex text, a nullable integer (every tenth row NULL).
psql_ -c "CREATE TABLE bench AS SELECT i AS id, i * 1.5::float8 AS f, (i % 1000)::numeric(10,2) AS n,
  'name ' || i AS t, (i % 2 = 0) AS b, timestamp '2024-01-01' + i * interval '1 minute' AS ts,
  md5(i::text) AS h, CASE WHEN i % 10 = 0 THEN NULL ELSE i % 97 END AS maybe
  FROM generate_series(1, $ROWS) i"
mariadb_ -e "CREATE TABLE bench (id int, f double, n decimal(10,2), t varchar(32), b boolean, ts datetime,
  h char(32), maybe int);
  INSERT INTO bench SELECT seq, seq * 1.5, seq % 1000, CONCAT('name ', seq), seq % 2 = 0,
  TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq MINUTE, MD5(seq), IF(seq % 10 = 0, NULL, seq % 97) FROM seq_1_to_$ROWS"

. scripts/private_home.sh
private_home "$WORK"
invoke() { "$BUILD/quarvel-invoke" "$@"; }
profile() {
  printf '{"id":"%s","name":"%s","kind":"%s","host":"127.0.0.1","port":%s,"database":"quarvel","user":"quarvel","sslMode":"disable","path":""}' \
    "$1" "$1" "$2" "$3"
}
invoke connection_save "{\"profile\":$(profile pg postgres "$QUARVEL_PG_PORT"),\"password\":\"$QUARVEL_PG_PASSWORD\"}" >/dev/null
invoke connection_save "{\"profile\":$(profile my mysql "$QUARVEL_MY_PORT"),\"password\":\"$QUARVEL_MY_PASSWORD\"}" >/dev/null

SQL="SELECT * FROM bench"
ARGS_PG="{\"profileId\":\"pg\",\"sql\":\"$SQL\",\"limit\":$ROWS}"
ARGS_MY="{\"profileId\":\"my\",\"sql\":\"$SQL\",\"limit\":$ROWS}"

# measure NAME COMMAND...: one run; appends "seconds kilobytes" to $RESULTS/NAME
RESULTS=$WORK/results
mkdir -p "$RESULTS"
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$RESULTS/time" "$@" >"$RESULTS/out.$name"
  cat "$RESULTS/time" >>"$RESULTS/$name"
}

# Each answer must hold all the rows.
invoke query_readonly "$ARGS_PG" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const v=JSON.parse(s);if(v.rows.length!=='"$ROWS"'||v.truncated)process.exit(1)})'
invoke query_readonly "$ARGS_MY" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const v=JSON.parse(s);if(v.rows.length!=='"$ROWS"'||v.truncated)process.exit(1)})'

PSQL=(psql -X -q -h 127.0.0.1 -p "$QUARVEL_PG_PORT" -U quarvel -d quarvel --csv -c "$SQL")
MARIADB=(mariadb --no-defaults -h 127.0.0.1 -P "$QUARVEL_MY_PORT" -u quarvel -p"$QUARVEL_MY_PASSWORD" quarvel --batch -e "$SQL")
for _ in $(seq 1 "$N"); do
  measure quarvel_pg "$BUILD/quarvel-invoke" query_readonly "$ARGS_PG"
  measure psql "${PSQL[@]}"
  measure quarvel_my "$BUILD/quarvel-invoke" query_readonly "$ARGS_MY"
  measure mariadb "${MARIADB[@]}"
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
secs() { cut -d' ' -f1 <"$RESULTS/$1" | median; }
peak() { cut -d' ' -f2 <"$RESULTS/$1" | sort -n | tail -1; }
status=0
report() {  # ours theirs label
  local a b ratio
  a=$(secs "$1")
  b=$(secs "$2")
  ratio=$(echo "$a / $b" | bc -l)
  printf '%-9s quarvel-invoke %.2f s %6d KB | %-15s %.2f s %6d KB | time ratio %.2f (target %.1f)\n' \
    "$3" "$a" "$(peak "$1")" "$2" "$b" "$(peak "$2")" "$ratio" "$TARGET"
  if (($(echo "$ratio > $TARGET" | bc -l))); then status=1; fi
}
echo "query: $ROWS rows x 8 columns, median of $N runs, peak RSS over the runs"
report quarvel_pg psql PostgreSQL
report quarvel_my mariadb MariaDB
exit $status
