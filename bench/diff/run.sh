#!/usr/bin/env bash
# Diff and ALTER-script generation on two 2,000-table schemas (5% of tables
# changed). The TypeScript is bundled with rolldown and run under Node.
set -euo pipefail
cd "$(dirname "$0")/../.."
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
npx rolldown bench/diff/bench.ts --format esm --platform node --file "$OUT/bench.mjs" >/dev/null
node "$OUT/bench.mjs"
