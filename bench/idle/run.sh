#!/usr/bin/env bash
# What an idle window costs: CPU ticks of every process of the app (the app,
# its web and network processes) over IDLE_SECONDS with nothing happening,
# with the caret in the source editor, in a text field of the inspector and
# with a card of the diagram focused, for a 2-table and a large document.
# SIZES=2,300 and IDLE_SECONDS=10 by default; BEFORE=<revision> or
# BEFORE_BUILD=<build directory> measures that app too, in the same run.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/lib/window_bench.sh
window_bench idle "${1:-build}" "$0" "$@"
