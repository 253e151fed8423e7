#!/usr/bin/env bash
# Writing a large export through write_bytes (how PNG and Excel exports reach
# the disk): one line-mode request of BYTES elements read by quarvel-invoke,
# wall time and peak resident memory, the memory also as bytes per written
# byte and next to the size of the request text. Target: peak memory a small
# multiple (at most 8x) of the written size.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(cd "${1:-build}" && pwd)
BYTES=${BYTES:-25000000}
TARGET=8

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
. scripts/private_home.sh
private_home "$WORK"

python3 - "$WORK" "$BYTES" <<'PY'
import sys
work, n = sys.argv[1], int(sys.argv[2])
with open(f"{work}/request", "w") as f:
    f.write('{"id":1,"cmd":"write_bytes","args":{"path":"%s/out.bin","bytes":[' % work)
    f.write(",".join(str(i % 256) for i in range(n)))
    f.write("]}}\n")
PY

/usr/bin/time -f "%e %M" -o "$WORK/time" "$BUILD/quarvel-invoke" <"$WORK/request" >"$WORK/answer"
grep -q '"ok":true' "$WORK/answer" || { cat "$WORK/answer"; exit 1; }
[ "$(stat -c %s "$WORK/out.bin")" = "$BYTES" ] || { echo "wrong size written"; exit 1; }
read -r seconds kb <"$WORK/time"
request=$(stat -c %s "$WORK/request")
awk -v s="$seconds" -v kb="$kb" -v n="$BYTES" -v req="$request" -v target="$TARGET" 'BEGIN {
  ratio = kb * 1024 / n
  printf "write_bytes of %d bytes: %.1f s, peak %.0f MB = %.2f bytes per byte (request text %.0f MB); target <= %dx: %s\n",
    n, s, kb / 1024, ratio, req / 1048576, target, (ratio <= target ? "met" : "MISSED")
}'
