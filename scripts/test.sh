#!/usr/bin/env bash
# Runs every test: core unit and integration tests (real servers on loopback),
# the page's unit tests and type check, and end-to-end tests of the real app.
# An optional second argument picks one group: core, ui or e2e.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ONLY=${2:-all}
status=0

run_group() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then
    echo "== $name FAILED"
    status=1
  fi
}

if [[ $ONLY == all || $ONLY == ui ]]; then
  run_group "formatting and lint" bash scripts/lint.sh
  run_group "ui type check" npx tsc --noEmit -p tsconfig.json
  run_group "ui unit tests" npx vitest run --reporter=dot
fi
if [[ $ONLY == all || $ONLY == core ]]; then
  # The files the change touches (on main, its last commit): the whole tree
  # takes about half an hour of two cores.
  run_group "clang-tidy" bash scripts/tidy.sh "$BUILD"
  run_group "core tests" ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 900
fi
if [[ $ONLY == all || $ONLY == e2e ]]; then
  run_group "end-to-end tests" bash e2e/run.sh "$BUILD"
fi
exit $status
