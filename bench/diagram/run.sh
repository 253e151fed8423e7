#!/usr/bin/env bash
# Diagram: Auto Layout at 100 to 1,000 tables and card drags, in WebKitGTK
# (under a private Xvfb display) and headless Chromium. Needs no app build.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z ${DISPLAY:-} ]]; then exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"; fi
exec node bench/diagram/bench.mjs
