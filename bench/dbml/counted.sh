#!/usr/bin/env bash
# Instructions of one parse of the 1,000-table document in a fresh
# JavaScriptCore VM (the engine of WebKitGTK, through its GLib API): the first
# parse (cold), and the first parse after the page's idle warm-up of the
# parser, where the tree has one. Counted by callgrind over the parse alone,
# with the JIT on and compiling on the parsing thread, so that the figure
# does not move with the machine's load as wall-clock figures do (a collection
# falling inside the parse or not still moves it by a few per cent).
# Each figure is split into the lexer's part and the rest (parser, model,
# duplicates and reference ids). Compiling is on the parsing thread here, not
# beside it as in a page, so the engine's compiles are a large part of these
# figures: TOP_TIER=off counts with the engine's top tier off, and the
# difference is roughly what compiling for that tier costs.
# BEFORE=<revision> counts that revision's parse too. TABLES=5000 picks the size.
# Needs valgrind, gcc and the JavaScriptCore GLib headers.
set -euo pipefail
cd "$(dirname "$0")/../.."
TABLES=${TABLES:-1000}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

cat > "$OUT/run.c" <<'C'
#include <jsc/jsc.h>
#include <stdio.h>
#include <string.h>
/* The calls callgrind counts (--toggle-collect), one function per part. */
#define COUNTED(part) \
  __attribute__((noinline)) JSCValue *counted_##part(JSCContext *ctx) { return jsc_context_evaluate(ctx, #part "()", -1); }
COUNTED(lex)
COUNTED(rest)
int main(int argc, char **argv) {
  gchar *src;
  gsize len;
  if (argc < 2 || !g_file_get_contents(argv[1], &src, &len, NULL)) return 2;
  JSCContext *ctx = jsc_context_new();
  g_object_unref(jsc_context_evaluate(ctx, src, len));
  for (int i = 2; i < argc; i++) {
    char call[64];
    snprintf(call, sizeof call, "%s()", argv[i]);
    JSCValue *r = strcmp(argv[i], "lex") == 0    ? counted_lex(ctx)
                  : strcmp(argv[i], "rest") == 0 ? counted_rest(ctx)
                                                 : jsc_context_evaluate(ctx, call, -1);
    JSCException *e = jsc_context_get_exception(ctx);
    if (e) {
      fprintf(stderr, "%s\n", jsc_exception_report(e));
      return 1;
    }
    g_object_unref(r);
  }
  return 0;
}
C
read -ra JSC_FLAGS <<< "$(pkg-config --cflags --libs javascriptcoregtk-4.1)"
gcc -O2 "$OUT/run.c" -o "$OUT/run" "${JSC_FLAGS[@]}"

# entry ROOT: the script for ROOT's tree, with its warm-up where it has one.
entry() {
  local root=$1 warm="void 0"
  {
    echo 'const g = globalThis as any;'
    echo 'if (!g.performance) g.performance = { now: () => Date.now() };'
    echo "import { generate } from \"$root/bench/dbml/generate\";"
    echo "import { DbmlParse } from \"$root/ui/dbml/parser\";"
    if [[ -f $root/ui/dbml/warmUp.ts ]]; then
      echo "import { warmUpParsing } from \"$root/ui/dbml/warmUp\";"
      warm='{ const queue: (() => void)[] = []; void warmUpParsing({}, (w) => queue.push(w)); while (queue.length) queue.shift()!(); }'
    fi
    echo "const text = generate($TABLES);"
    echo "g.warm = () => $warm;"
    # The parse's own lexer first, then the rest of the same parse.
    echo 'let parse: any;'
    echo 'g.lex = () => { parse = new DbmlParse(text); parse.lexer.run(Infinity); };'
    echo 'g.rest = () => { if (!parse.run(Infinity)) throw new Error("unfinished parse"); };'
  } > "$OUT/entry-$2.ts"
  npx rolldown "$OUT/entry-$2.ts" --format iife --platform neutral --file "$OUT/bundle-$2.js" >/dev/null
}

count() { # label bundle calls...: the instructions of the lexer and of the rest
  local label=$1 bundle=$2
  shift 2
  local tier=()
  [[ ${TOP_TIER:-on} == off ]] && tier=(JSC_useFTLJIT=false)
  env "${tier[@]}" JSC_useConcurrentJIT=false valgrind --tool=callgrind --smc-check=all \
    --toggle-collect='counted_*' --callgrind-out-file="$OUT/cg-$label" "$OUT/run" "$bundle" "$@" >/dev/null 2>&1
  callgrind_annotate --inclusive=yes "$OUT/cg-$label" |
    awk '/counted_lex/ { gsub(",", "", $1); l = $1 } /counted_rest/ { gsub(",", "", $1); r = $1 }
      END { printf "%d %d\n", l, r }' > "$OUT/count-$label"
}

entry "$PWD" after
trees=(after)
if [[ -n ${BEFORE:-} ]]; then
  mkdir "$OUT/before"
  git archive "$BEFORE" ui bench | tar -x -C "$OUT/before"
  ln -s "$PWD/node_modules" "$OUT/before/node_modules"
  entry "$OUT/before" before
  trees=(before after)
fi
echo "DBML parse of $TABLES tables in a fresh JavaScriptCore VM, instructions (callgrind), M: the whole parse (lexer + rest);" \
  "top tier ${TOP_TIER:-on}; load $(uptime | sed 's/.*load average: //')"
for t in "${trees[@]}"; do
  count "$t-cold" "$OUT/bundle-$t.js" lex rest &
  count "$t-warmed" "$OUT/bundle-$t.js" warm lex rest &
  wait
done
cell() { awk '{ printf "%d (%d + %d)", ($1 + $2) / 1e6, $1 / 1e6, $2 / 1e6 }' "$OUT/count-$1"; }
printf '%-20s %22s %22s\n' tree "first parse" "after warm-up"
for t in "${trees[@]}"; do
  label=$t
  [[ $t == before ]] && label="before $(git rev-parse --short "$BEFORE")"
  [[ $t == after ]] && label="after $(git rev-parse --short HEAD)"
  printf '%-20s %22s %22s\n' "$label" "$(cell "$t-cold")" "$(cell "$t-warmed")"
done
