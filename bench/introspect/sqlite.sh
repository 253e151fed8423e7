#!/usr/bin/env bash
# Reading SQLite schemas of 100, 300 and 1,000 generated tables: `introspect`
# through a whole quarvel-invoke process next to `sqlite3 DB .schema` on the
# same file, run alternately so both meet the same load; then the same read
# inside one process (no process start, no profile or JSON answer framing),
# and apart from the others its first read, which also grows the heap.
# Needs no server. Prints the median and the spread (fastest–slowest) of RUNS
# runs of each, the ratio of the medians (at most 1 means no slower) and the
# machine's load. With BEFORE set to another build directory, its
# quarvel-invoke runs in the same alternation, for a before-and-after figure.
# Usage: [BEFORE=OTHER_BUILD_DIR] bench/introspect/sqlite.sh BUILD_DIR [TABLE_COUNTS...]
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
shift || true
COUNTS=("$@")
((${#COUNTS[@]})) || COUNTS=(100 300 1000)
RUNS=${RUNS:-11}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
cd "$SRC"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
INVOKE="$BUILD/quarvel-invoke"
. bench/lib/timing.sh
# Bash's own clock, to a tenth of a millisecond: `date` started at either end
# of each interval put its own start-up (a few milliseconds, more under load)
# into every figure, ours and the tool's alike, pulling the ratio toward 1.
ms_of() {
  local start=${EPOCHREALTIME/./} end
  "$@" >/dev/null
  end=${EPOCHREALTIME/./}
  local us=$((end - start))
  printf '%d.%d\n' $((us / 1000)) $((us % 1000 / 100))
}

spread() { printf '%s\n' "$@" | sort -n | sed -n '1p;$p' | paste -sd '-'; }

echo "load: $(uptime | sed 's/.*load average: //')  ($(nproc) CPUs)"
echo "median [fastest-slowest] of $RUNS alternating runs, milliseconds"
for n in "${COUNTS[@]}"; do
  db="$WORK/lite$n.db"
  node bench/introspect/generate.mjs sqlite "$n" | sqlite3 "$db"
  "$INVOKE" connection_save "{\"profile\":{\"id\":\"lite$n\",\"name\":\"lite$n\",\"kind\":\"sqlite\",\"host\":\"\",\"port\":0,\"database\":\"\",\"user\":\"\",\"sslMode\":\"disable\",\"path\":\"$db\"}}" >/dev/null
  ours() { "$INVOKE" introspect "{\"profileId\":\"lite$n\",\"schemas\":[\"main\"]}"; }
  tool() { sqlite3 "$db" .schema; }
  before() { "$BEFORE/quarvel-invoke" introspect "{\"profileId\":\"lite$n\",\"schemas\":[\"main\"]}"; }
  ours >/dev/null && tool >/dev/null  # warm the page cache
  a=() b=() c=()
  for ((i = 0; i < RUNS; i++)); do
    a+=("$(ms_of ours)")
    b+=("$(ms_of tool)")
    [[ -z ${BEFORE:-} ]] || c+=("$(ms_of before)")
  done
  ma=$(median "${a[@]}") mb=$(median "${b[@]}")
  read -r im ilo ihi _ icold < <("$BUILD/bench/bench_sqlite_read" "$db" "$RUNS")
  printf '%5d tables  quarvel-invoke %5.1f [%s]  sqlite3 .schema %5.1f [%s]  ratio %.2f  in-process read %s [%s-%s], first %s' \
    "$n" "$ma" "$(spread "${a[@]}")" "$mb" "$(spread "${b[@]}")" \
    "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$im" "$ilo" "$ihi" "$icold"
  if [[ -n ${BEFORE:-} ]]; then
    mc=$(median "${c[@]}")
    printf '  before %5.1f [%s] ratio %.2f' "$mc" "$(spread "${c[@]}")" \
      "$(awk -v a="$mc" -v b="$mb" 'BEGIN { print (b > 0 ? a / b : 0) }')"
  fi
  echo
done
# The harness's own floor, part of every quarvel-invoke figure above.
a=() b=() c=()
for ((i = 0; i < RUNS; i++)); do
  a+=("$(ms_of "$INVOKE" connections_list)")
  b+=("$(ms_of sqlite3 :memory: .quit)")
  [[ -z ${BEFORE:-} ]] || c+=("$(ms_of "$BEFORE/quarvel-invoke" connections_list)")
done
printf 'a quarvel-invoke process alone (connections_list): %s [%s]  sqlite3 alone: %s [%s]' \
  "$(median "${a[@]}")" "$(spread "${a[@]}")" "$(median "${b[@]}")" "$(spread "${b[@]}")"
[[ -z ${BEFORE:-} ]] || printf '  before: %s [%s]' "$(median "${c[@]}")" "$(spread "${c[@]}")"
echo
echo "load: $(uptime | sed 's/.*load average: //')"
