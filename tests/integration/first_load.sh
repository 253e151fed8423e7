#!/usr/bin/env bash
# What the page's main script carries. The web view parses all of it before
# the first frame and the first command, so the canvas library, the palette's
# list library, the migration scripts, the diff and its rename search, the
# judgement service's code, the layout client, the SQL dialects' rules, the
# inspector's form, the edit operations and the dialogs a user's action opens
# load as chunks of their own; one static import in the wrong place brings a whole
# library back into it.
# Each is recognised by text of its own that survives minifying.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
DIST=$BUILD/ui-dist
entry=$(grep -o 'src="/assets/index-[^"]*\.js"' "$DIST/index.html" | cut -d'"' -f2) ||
  { echo "FAIL: no main script in $DIST/index.html" >&2; exit 1; }
main=$DIST$entry
failed=0
absent() {  # what text: the main script holds no such text
  if grep -qF -- "$2" "$main"; then
    echo "FAIL: the main script $entry carries $1 (\"$2\")" >&2
    failed=1
  fi
}
absent "the canvas library" "react-flow__"
absent "the palette's list library" "cmdk-"
absent "the migration scripts" "PostgreSQL cannot reorder existing enum values automatically."
absent "the diff" "Rename decision refers to an unmatched table or entity."
absent "the judgement service's client" "max_tokens_exceeded"
absent "the semantic lint" "rate how strongly the column name"
absent "the layout client" "The layout worker gave no answer"
absent "the SQL dialects' rules" "is longer than a utf8mb4 varchar holds"
absent "the edit operations" "Use a hex color (#RRGGBB)"
absent "the text edits" "Table name is already in use"
absent "the inspector's column grid" "column-grid-heading"
absent "the inspector's indexes" "index-form"
absent "the unsaved-changes dialog" "unsaved-title"
absent "the automatic export's dialog" "auto-export-title"
absent "the update dialog's markup" "update-notes"
# The chunks exist and the main script still names them.
for chunk in Diagram CommandPalette; do
  file=$(cd "$DIST/assets" && ls "$chunk"-*.js 2>/dev/null | head -1) || true
  if [[ -z $file ]] || ! grep -qF "assets/$file" "$main"; then
    echo "FAIL: no chunk $chunk that the main script loads" >&2
    failed=1
  fi
done
[[ $failed == 0 ]] && echo "first load: ok ($(wc -c <"$main") bytes)"
exit "$failed"
