#!/usr/bin/env bash
# The rename review, the diff and the ALTER scripts of generated pairs of
# 2,500, 5,000, 10,000 and 20,000 tables (or the sizes given), in one run.
# The TypeScript is bundled with rolldown and run under Node.
# Usage: bench/diff/run.sh [BUILD_DIR] [TABLES...]
set -euo pipefail
cd "$(dirname "$0")/../.."
shift || true
. scripts/private_home.sh
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
private_home "$OUT"
npx rolldown bench/diff/bench.ts --format esm --platform node --no-codeSplitting --file "$OUT/bench.mjs" >/dev/null
node --max-old-space-size=8192 "$OUT/bench.mjs" "$@"
