#!/usr/bin/env bash
# Start-up: time from exec to the page's first command call, next to a bare
# WebKitGTK window loading one static page, in the same run (medians of N).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
N=${N:-9}
if [[ -z ${DISPLAY:-} ]]; then exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"; fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/page.html" <<'HTML'
<!doctype html><html><head><title>bare</title></head>
<body><div id="root">bare</div>
<script>window.webkit.messageHandlers.bench.postMessage("ready")</script></body></html>
HTML
. scripts/private_home.sh
private_home "$tmp"

now_us() { date +%s%6N; }
measure() { # prints microseconds from exec to the marker line
  local marker=$1; shift
  local start log=$tmp/log
  start=$(now_us)
  "$@" 2>"$log" &
  local pid=$!
  local t=""
  for _ in $(seq 1 600); do
    # -a: the shared log may hold bytes that make grep take it for binary.
    t=$(grep -a -m1 "^$marker " "$log" | awk '{print $2}' || true)
    [[ -n $t ]] && break
    sleep 0.05
  done
  kill -KILL $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  [[ -n $t ]] || { echo "no marker from $*" >&2; exit 1; }
  echo $((t - start))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: > "$tmp/app" ; : > "$tmp/bare"
for _ in $(seq 1 "$N"); do
  QUARVEL_STARTUP_TRACE=1 measure quarvel-startup-first-command "$BUILD/quarvel" >> "$tmp/app"
  measure bare-first-message "$BUILD/bench/bench_bare_webview" "file://$tmp/page.html" >> "$tmp/bare"
done
app=$(median < "$tmp/app"); bare=$(median < "$tmp/bare")
spread() { sort -n "$1" | sed -n '1p;$p' | awk '{printf "%s%.0f", (NR > 1 ? "-" : ""), $1 / 1000}'; }
printf 'startup: quarvel %.1f ms [%s], bare WebKitGTK page %.1f ms [%s], ratio %.2f (median [fastest-slowest] of %d)\n' \
  "$(echo "$app/1000" | bc -l)" "$(spread "$tmp/app")" "$(echo "$bare/1000" | bc -l)" "$(spread "$tmp/bare")" \
  "$(echo "$app/$bare" | bc -l)" "$N"
echo "load: $(uptime | sed 's/.*load average: //') ($(nproc) CPUs)"
