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
. scripts/private_home.sh
. bench/lib/revision_build.sh
BUILD=${1:-build}
before_build "$BUILD"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
npx rolldown bench/autolayout/bench.ts --format cjs --platform node --file "$OUT/bench.cjs" >/dev/null
export QUARVEL_BUILD=$(realpath "$BUILD")
private_home "$OUT"
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- node "$OUT/bench.cjs"
