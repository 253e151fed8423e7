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
if [[ -n ${BEFORE:-} ]]; then
  BEFORE_BUILD=$(revision_build "$BEFORE" "$BUILD")
  BEFORE_LABEL=$(git rev-parse --short "$BEFORE")
  export BEFORE_LABEL
fi
if [[ -n ${BEFORE_BUILD:-} ]]; then BEFORE_BUILD=$(realpath "$BEFORE_BUILD"); export BEFORE_BUILD; fi
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
npx rolldown bench/autolayout/bench.ts --format cjs --platform node --file "$OUT/bench.cjs" >/dev/null
export QUARVEL_BUILD=$(realpath "$BUILD")
private_home "$OUT"
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- node "$OUT/bench.cjs"
