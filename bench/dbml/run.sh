#!/usr/bin/env bash
# DBML lexer, parser, printer and one edit operation at 100, 1,000 and 5,000
# tables, against @dbml/core's parser on the same documents: in Node (the
# TypeScript bundled with rolldown), then the parse in WebKitGTK under a
# private Xvfb display. ENGINES=node or ENGINES=webkit runs one part; SIZES
# picks the sizes. Needs no app build. BEFORE=<revision> measures that
# revision's parse in WebKitGTK beside this tree's, cold and warm, taking
# turns in one run (webkitBeforeAfter.mjs; ROUNDS turns per tree and size,
# SIZES 1000,5000 unless given), and in other fresh browsers the first parse
# after the page's idle warm-up of the parser (IDLE_MS more of idling before
# it), and nothing else; OPEN_AFTER_MS idles each fresh page that long before
# its first parse.
set -euo pipefail
cd "$(dirname "$0")/../.."
ENGINES=${ENGINES:-node,webkit}
. scripts/private_home.sh
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
private_home "$OUT"
status=0
if [[ -n ${BEFORE:-} ]]; then
  mkdir "$OUT/before"
  # With its page build's config, whose plugins make modules its code imports.
  git archive "$BEFORE" ui bench $(git ls-tree --name-only "$BEFORE" vite.config.ts) | tar -x -C "$OUT/before"
  ln -s "$PWD/node_modules" "$OUT/before/node_modules"
  BEFORE_ROOT=$OUT/before BEFORE_LABEL="before $(git rev-parse --short "$BEFORE")" \
    AFTER_LABEL="after $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- ui bench || echo +changes)" \
    xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- node bench/dbml/webkitBeforeAfter.mjs || status=1
  exit $status
fi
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
