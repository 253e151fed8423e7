#!/usr/bin/env bash
# A large document in the real app's window (WebKitGTK, under a private Xvfb
# display and session bus) beside a 5-table one: card selection, palette jump,
# Auto Layout and the web process's memory at full-card zoom.
# SIZES=5,100,300,1000 and RUNS=3 by default; LAYOUT_SIZES picks where Auto
# Layout is timed. BEFORE=<revision> builds that revision's app once (kept
# under BUILD/revisions) and measures it too, side by side in the same run;
# BEFORE_BUILD=<build directory> does the same with an existing build.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/lib/window_bench.sh
window_bench scale "${1:-build}" "$0" "$@"
