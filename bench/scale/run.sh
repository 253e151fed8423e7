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
. scripts/private_home.sh
. bench/lib/revision_build.sh
BUILD=${1:-build}
before_build "$BUILD"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
npx rolldown bench/scale/bench.ts --format cjs --platform node --file "$OUT/bench.cjs" >/dev/null
export QUARVEL_BUILD=$(realpath "$BUILD")
# Everything the session bus, the keyring and each app's home write stays in
# this run's directory and goes with it.
private_home "$OUT"
# Not exec: the trap above removes the bundle and the apps' homes afterwards.
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- node "$OUT/bench.cjs"
