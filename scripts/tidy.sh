#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) on the core's C++ files.
#   scripts/tidy.sh [BUILD]              the files a change touches: on a branch,
#                                        those changed since it left main; on
#                                        main itself, those of its last commit
#   scripts/tidy.sh [BUILD] --base REF   the files changed since REF
#   scripts/tidy.sh [BUILD] --all        every file of src/ and tests/
# Uncommitted changes count too, and a changed header brings the source file
# of the same name. JOBS (default 2) files are checked at once.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build
ALL=0
BASE=
while (($#)); do
  case $1 in
    --all) ALL=1 ;;
    --base)
      BASE=${2:?--base needs a revision}
      shift
      ;;
    *) BUILD=$1 ;;
  esac
  shift
done
if [[ ! -f $BUILD/compile_commands.json ]]; then
  echo "No $BUILD/compile_commands.json: build first (make build)." >&2
  exit 1
fi

if ((ALL)); then
  mapfile -t files < <(git ls-files 'src/*.cpp' 'tests/*.cpp')
else
  if [[ -z $BASE ]]; then
    BASE=$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)
    # On main (or behind it) the merge base is HEAD itself, which would leave
    # nothing to check: the last commit is the change.
    if [[ $BASE == "$(git rev-parse HEAD)" ]]; then
      BASE=$(git rev-parse --verify --quiet HEAD~1) || BASE=$(git hash-object -t tree /dev/null)
    fi
  fi
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$BASE" -- 'src/*' 'tests/*'
    git ls-files --others --exclude-standard 'src/*' 'tests/*')
  files=()
  for f in "${changed[@]}"; do
    case $f in
      *.cpp) files+=("$f") ;;
      *.hpp) [[ -f ${f%.hpp}.cpp ]] && files+=("${f%.hpp}.cpp") ;;
    esac
  done
fi
((${#files[@]})) || exit 0
printf '%s\n' "${files[@]}" | sort -u | xargs -P "${JOBS:-2}" -n 4 clang-tidy-14 -p "$BUILD" --quiet
