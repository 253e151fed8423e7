#!/usr/bin/env bash
# First placement of the start-up document in a fresh window of the real app
# (WebKitGTK, under a private Xvfb display and session bus).
# BEFORE=<revision> or BEFORE_BUILD=<build directory> runs that app too,
# taking turns.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/lib/window_bench.sh
window_bench placement "${1:-build}" "$0" "$@"
