#!/usr/bin/env bash
# DBML lexer, parser, printer and one edit operation at 100, 1,000 and 5,000
# tables, against @dbml/core's parser on the same documents. The TypeScript is
# bundled with rolldown and run under Node; needs no app build.
set -euo pipefail
cd "$(dirname "$0")/../.."
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
npx rolldown bench/dbml/bench.ts --format esm --platform node --file "$OUT/bench.mjs" >/dev/null
node "$OUT/bench.mjs"
