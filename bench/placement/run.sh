#!/usr/bin/env bash
# First placement of the start-up document in a fresh window of the real app
# (WebKitGTK, under a private Xvfb display and session bus).
# BEFORE_BUILD=<build directory> runs that build's app too, taking turns.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
. scripts/private_home.sh
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
private_home "$OUT"
npx rolldown bench/placement/bench.ts --format cjs --platform node --file "$OUT/bench.cjs" >/dev/null
export QUARVEL_BUILD=$(realpath "$BUILD")
if [[ -n ${BEFORE_BUILD:-} ]]; then BEFORE_BUILD=$(realpath "$BEFORE_BUILD"); export BEFORE_BUILD; fi
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- node "$OUT/bench.cjs"
