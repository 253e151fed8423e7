#!/usr/bin/env bash
# The rename review, the diff and the ALTER scripts of generated pairs of
# 2,500, 5,000, 10,000 and 20,000 tables (or the sizes given), in one run.
# The TypeScript is bundled with rolldown and run under Node. BEFORE=<revision>
# bundles that revision's ui/ too (bench/diff/code.ts over it), and the bench
# runs both in one process, taking turns run by run.
# Usage: [BEFORE=<revision>] bench/diff/run.sh [BUILD_DIR] [TABLES...]
set -euo pipefail
cd "$(dirname "$0")/../.."
shift || true
. scripts/private_home.sh
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
private_home "$OUT"
bundle() { npx rolldown "$1" --format esm --platform node --no-codeSplitting --file "$2" >/dev/null; }
bundle bench/diff/bench.ts "$OUT/bench.mjs"
if [[ -n ${BEFORE:-} ]]; then
  BEFORE_LABEL=$(git rev-parse --short "$BEFORE")
  mkdir -p "$OUT/before/bench/diff"
  git archive "$BEFORE" ui | tar -x -C "$OUT/before"
  ln -s "$PWD/node_modules" "$OUT/before/node_modules"
  cp bench/diff/code.ts "$OUT/before/bench/diff/"
  bundle "$OUT/before/bench/diff/code.ts" "$OUT/before.mjs"
  export BEFORE_CODE="$OUT/before.mjs" BEFORE_LABEL
fi
node --max-old-space-size=8192 "$OUT/bench.mjs" "$@"
