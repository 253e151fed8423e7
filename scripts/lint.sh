#!/usr/bin/env bash
# Checks formatting (clang-format, Prettier) and the page's lint (ESLint).
# `scripts/lint.sh --fix` formats the tree in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx_files() {
  git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp'
}
WEB=('ui/**/*.{ts,tsx,css}' 'e2e/**/*.ts' 'bench/**/*.{ts,tsx,mjs}' '*.{ts,js,json}')
LINTED=(ui e2e bench vite.config.ts vite.mcp.config.ts eslint.config.js)

if [[ ${1:-} == --fix ]]; then
  cxx_files | xargs clang-format -i
  npx prettier --log-level warn --write "${WEB[@]}"
  npx eslint --fix "${LINTED[@]}"
  exit 0
fi

status=0
cxx_files | xargs clang-format --dry-run -Werror || status=1
npx prettier --log-level warn --check "${WEB[@]}" || status=1
npx eslint --max-warnings 0 "${LINTED[@]}" || status=1
((status == 0)) || echo "Formatting or lint failed: run scripts/lint.sh --fix, then fix what remains by hand." >&2
exit $status
