#!/usr/bin/env bash
# DBML lexer, parser, printer and one edit operation at 100, 1,000 and 5,000
# tables, against @dbml/core's parser on the same documents: in Node (the
# TypeScript bundled with rolldown), then the parse in WebKitGTK under a
# private Xvfb display. ENGINES=node or ENGINES=webkit runs one part; SIZES
# picks the sizes. Needs no app build.
set -euo pipefail
cd "$(dirname "$0")/../.."
ENGINES=${ENGINES:-node,webkit}
. scripts/private_home.sh
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
private_home "$OUT"
status=0
if [[ ,$ENGINES, == *,node,* ]]; then
  npx rolldown bench/dbml/bench.ts --format esm --platform node --file "$OUT/bench.mjs" >/dev/null
  node "$OUT/bench.mjs" || status=1
fi
if [[ ,$ENGINES, == *,webkit,* ]]; then
  echo
  # A display and a session bus of its own: without a bus, the web view
  # starts one that outlives the run.
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- node bench/dbml/webkit.mjs || status=1
fi
exit $status
