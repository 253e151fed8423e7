#!/usr/bin/env bash
# Diagram: layout and first render at 100, 500 and 1,000 tables and the frame
# time of a card drag at 1,000 tables, in headless Chromium. Needs no app build.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/diagram/bench.mjs
