#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) on the core's C++ files.
#   scripts/tidy.sh [BUILD]          files changed against main, before landing
#   scripts/tidy.sh [BUILD] --all    every file of src/ and tests/
# A whole-tree run costs about ten minutes of two cores, so `make test` does
# not run it; a change runs it on its own files.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build
ALL=0
for arg in "$@"; do
  if [[ $arg == --all ]]; then ALL=1; else BUILD=$arg; fi
done
if [[ ! -f $BUILD/compile_commands.json ]]; then
  echo "No $BUILD/compile_commands.json: build first (make build)." >&2
  exit 1
fi

if ((ALL)); then
  mapfile -t files < <(git ls-files 'src/*.cpp' 'tests/*.cpp')
else
  base=$(git merge-base HEAD main)
  mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- 'src/*.cpp' 'tests/*.cpp'; \
    git ls-files --others --exclude-standard 'src/*.cpp' 'tests/*.cpp')
fi
((${#files[@]})) || exit 0
printf '%s\n' "${files[@]}" | sort -u | xargs -P "${JOBS:-2}" -n 4 clang-tidy-14 -p "$BUILD" --quiet
