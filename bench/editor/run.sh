#!/usr/bin/env bash
# Source editor: keystroke-to-repaint time in a 5,000-line document, in
# headless Chromium. Needs no app build.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/private_home.sh
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
private_home "$OUT"
node bench/editor/bench.mjs
