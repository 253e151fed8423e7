#!/usr/bin/env bash
# Runs every benchmark: each bench/*/run.sh gets the build directory.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
status=0
for script in bench/*/run.sh; do
  echo "== $script"
  bash "$script" "$BUILD" || status=1
done
exit $status
