#!/usr/bin/env bash
# Auto Layout from the click in the real app's window (WebKitGTK, under a
# private Xvfb display and session bus): a generated document is opened in a
# fresh app, and a moment after its cards show, Auto Layout is clicked, then
# clicked again. SIZES=100,200 RUNS=5 THINK_MS=2000 by default.
# BEFORE=<revision> builds that revision's app once (kept under
# BUILD/revisions) and measures it too, the builds taking turns;
# BEFORE_BUILD=<build directory> does the same with an existing build.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/lib/window_bench.sh
window_bench autolayout "${1:-build}" "$0" "$@"
