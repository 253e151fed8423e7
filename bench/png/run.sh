#!/usr/bin/env bash
# PNG export of a 20-table picture in WebKitGTK (under a private Xvfb display)
# and headless Chromium, stage by stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z ${DISPLAY:-} ]]; then exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"; fi
BUILD=$(realpath "${1:-build}")
. scripts/private_home.sh
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
private_home "$OUT"
BUILD=$BUILD node bench/png/bench.mjs
