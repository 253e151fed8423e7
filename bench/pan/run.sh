#!/usr/bin/env bash
# Panning a large diagram in the real app's window (WebKitGTK, under a private
# Xvfb display and session bus): frame intervals in the page and the web
# process's CPU time for pans of 300 and 1,000 tables, beside the same pan
# over 5 tables (the floor). SIZES=300,1000, FLOOR=5, RUNS=3 and PANS=3 by
# default. BEFORE=<revision> builds that revision's app once (kept under
# BUILD/revisions) and measures it too, side by side in the same run;
# BEFORE_BUILD=<build directory> does the same with an existing build.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/lib/window_bench.sh
window_bench pan "${1:-build}" "$0" "$@"
