#!/usr/bin/env bash
# Data grid: frame time while scrolling a result of 100,000 rows of 8 columns
# in the data tab, in headless Chromium. Needs no app build.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/private_home.sh
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
private_home "$OUT"
node bench/datagrid/bench.mjs
