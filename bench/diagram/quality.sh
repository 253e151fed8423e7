#!/usr/bin/env bash
# Stress layout's time and quality on several shapes of schema, in Node (see
# quality.ts). BEFORE=<revision> also runs that revision's layout, first.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/private_home.sh
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
private_home "$OUT"
run() {
  npx rolldown "$1/bench/diagram/quality.ts" --format esm --platform node --no-codeSplitting --file "$OUT/quality.mjs" >/dev/null
  node "$OUT/quality.mjs"
}
if [[ -n ${BEFORE:-} ]]; then
  mkdir "$OUT/before"
  git archive "$BEFORE" ui | tar -x -C "$OUT/before"
  mkdir -p "$OUT/before/bench/diagram"
  cp bench/diagram/quality.ts "$OUT/before/bench/diagram/"
  ln -s "$PWD/node_modules" "$OUT/before/node_modules"
  echo "before $(git rev-parse --short "$BEFORE"):"
  run "$OUT/before"
  echo "after $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- ui bench || echo "+changes"):"
fi
run .
