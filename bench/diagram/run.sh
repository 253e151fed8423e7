#!/usr/bin/env bash
# Diagram: Auto Layout at 100 to 1,000 tables and card drags, in WebKitGTK
# (under a private Xvfb display) and headless Chromium. Needs no app build.
# BEFORE=<revision> also measures that revision's page, side by side in the
# same run: each engine measures the earlier tree and then this one.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/private_home.sh
private_session "$0" "$@"
OUT=$PRIVATE_SESSION_DIR
if [[ -z ${BEFORE:-} ]]; then
  node bench/diagram/bench.mjs
  exit
fi

OLD=$OUT/before
mkdir "$OLD"
git archive "$BEFORE" ui bench | tar -x -C "$OLD"
ln -s "$PWD/node_modules" "$OLD/node_modules"
REV=$(git rev-parse --short "$BEFORE")
NOW=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- ui bench || echo "+changes")
status=0
for engine in $(tr , ' ' <<<"${ENGINES:-webkit,chromium}"); do
  ENGINES=$engine BENCH_ROOT=$OLD TREE="before $REV" node bench/diagram/bench.mjs || status=1
  ENGINES=$engine TREE="after $NOW" node bench/diagram/bench.mjs || status=1
done
exit $status
