#!/usr/bin/env bash
# Start-up: time from exec to the page's first command call, next to a bare
# WebKitGTK window set up as the app's (its own scheme with a content-security
# policy, the bridge from an isolated script world, a menu bar, 800 × 600)
# loading a page whose one small script sends one message, in the same run
# (medians of N).
# BEFORE_BUILD=<build directory> measures that build's app too, in turn.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
N=${N:-9}
# The runs share one display and one session bus, as the windows of a desktop
# session do.
. scripts/private_home.sh
private_session "$0" "$@"
tmp=$PRIVATE_SESSION_DIR
cat > "$tmp/page.html" <<'HTML'
<!doctype html><html><head><title>bare</title><script type="module" src="/first.js"></script></head>
<body><div id="root">bare</div></body></html>
HTML
cat > "$tmp/first.js" <<'JS'
document.dispatchEvent(new CustomEvent("bench-call", { detail: "ready" }));
JS

now_us() { date +%s%6N; }
measure() { # marker commit-marker command...: prints microseconds from exec to each marker line
  local marker=$1 commit=$2; shift 2
  local start log=$tmp/log
  start=$(now_us)
  # A session of its own, so that the run ends with its web and network
  # processes rather than leaving them to wind down during the next run.
  setsid "$@" 2>"$log" &
  local pid=$!
  local t="" c
  for _ in $(seq 1 600); do
    # -a: the shared log may hold bytes that make grep take it for binary.
    t=$(grep -a -m1 "^$marker " "$log" | awk '{print $2}' || true)
    [[ -n $t ]] && break
    sleep 0.05
  done
  # The app then tells its page's marks; an older build tells none.
  if [[ -n $t && -n ${MARKS:-} ]]; then
    for _ in $(seq 1 40); do
      grep -aq "^quarvel-startup-marks-done" "$log" && break
      sleep 0.05
    done
  fi
  kill -KILL -- -$pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  for _ in $(seq 1 100); do pgrep -s $pid >/dev/null || break; sleep 0.05; done
  [[ -n $t ]] || { echo "no marker from $*" >&2; exit 1; }
  # An older build tells no commit: its split is left out.
  c=$(grep -a -m1 "^$commit " "$log" | awk '{print $2}' || true)
  if [[ -n ${MARKS:-} && -n $c ]]; then
    local m
    m=$(grep -a '^quarvel-startup-mark ' "$log" | awk -v c="$c" -v t="$t" \
      '{v[$2] = $3} END {s = v["startup-script-run"]; e = v["startup-modules-evaluated"]
        if (s && e) print s - c, e - s, t - e}' || true)
    [[ -n $m ]] && echo "$m" >> "$MARKS"
  fi
  echo "$((t - start)) $([[ -n $c ]] && echo $((c - start)) || echo -)"
}

: > "$tmp/app" ; : > "$tmp/bare" ; : > "$tmp/before"
app_run() { QUARVEL_STARTUP_TRACE=1 MARKS=$2 measure quarvel-startup-first-command quarvel-startup-page-committed "$1/quarvel"; }
for _ in $(seq 1 "$N"); do
  app_run "$BUILD" "$tmp/app-marks" >> "$tmp/app"
  measure bare-first-message bare-page-committed "$BUILD/bench/bench_bare_webview" "$tmp" >> "$tmp/bare"
  if [[ -n ${BEFORE_BUILD:-} ]]; then app_run "$BEFORE_BUILD" "$tmp/before-marks" >> "$tmp/before"; fi
done
# column N of a series, or its page part (first message less commit), in ms
col() { awk -v c="$2" 'c == 1 || $2 != "-" {print (c == 3 ? $1 - $2 : $c) / 1000}' "$1"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spread() { sort -n | sed -n '1p;$p' | awk '{printf "%s%.0f", (NR > 1 ? "-" : ""), $1}'; }
figure() {
  if [[ -z $(col "$1" "$2") ]]; then echo "-"; return; fi
  printf '%.0f ms [%s]' "$(col "$1" "$2" | median)" "$(col "$1" "$2" | spread)"
}
# The page's part split by its own marks: the main script arriving and
# starting to run, its modules running, the first render up to the command.
phases() {
  [[ -s $1 ]] || return 0
  local i names=("commit to script run" "modules run" "first render to command")
  for i in 1 2 3; do
    printf '%s%s %.0f ms' "$([[ $i == 1 ]] || echo ' | ')" "${names[$((i - 1))]}" \
      "$(awk -v c=$i '{print $c / 1000}' "$1" | median)"
  done
  echo
}
app=$(col "$tmp/app" 1 | median); bare=$(col "$tmp/bare" 1 | median)
echo "startup, median [fastest-slowest] of $N: exec to first command | exec to page commit | commit to first command"
echo "  quarvel:               $(figure "$tmp/app" 1) | $(figure "$tmp/app" 2) | $(figure "$tmp/app" 3)"
echo "  bare WebKitGTK page:   $(figure "$tmp/bare" 1) | $(figure "$tmp/bare" 2) | $(figure "$tmp/bare" 3)"
printf '  ratio %.2f\n' "$(echo "$app/$bare" | bc -l)"
[[ -s $tmp/app-marks ]] && echo "  quarvel's page, medians: $(phases "$tmp/app-marks")"
if [[ -n ${BEFORE_BUILD:-} ]]; then
  before=$(col "$tmp/before" 1 | median)
  echo "  before ($BEFORE_BUILD): $(figure "$tmp/before" 1) | $(figure "$tmp/before" 2) | $(figure "$tmp/before" 3)"
  printf '  ratio before %.2f\n' "$(echo "$before/$bare" | bc -l)"
  [[ -s $tmp/before-marks ]] && echo "  before's page, medians: $(phases "$tmp/before-marks")"
fi
echo "load: $(uptime | sed 's/.*load average: //') ($(nproc) CPUs)"
