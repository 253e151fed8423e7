#!/usr/bin/env bash
# PNG export of a 20-table picture in WebKitGTK (under a private Xvfb display)
# and headless Chromium, stage by stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/private_home.sh
private_session "$0" "$@"
BUILD=$(realpath "${1:-build}") node bench/png/bench.mjs
