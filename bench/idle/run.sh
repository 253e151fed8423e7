#!/usr/bin/env bash
# What an idle window costs: CPU ticks of every process of the app (the app,
# its web and network processes) over IDLE_SECONDS with nothing happening,
# with the caret in the source editor, in a text field of the inspector and
# with a card of the diagram focused, for a 2-table and a large document.
# SIZES=2,300 and IDLE_SECONDS=10 by default; BEFORE_BUILD=<build directory>
# measures that build's app too, in the same run.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/private_home.sh
BUILD=${1:-build}
if [[ -n ${BEFORE_BUILD:-} ]]; then BEFORE_BUILD=$(realpath "$BEFORE_BUILD"); export BEFORE_BUILD; fi
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
npx rolldown bench/idle/bench.ts --format cjs --platform node --file "$OUT/bench.cjs" >/dev/null
export QUARVEL_BUILD=$(realpath "$BUILD")
private_home "$OUT"
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- node "$OUT/bench.cjs"
