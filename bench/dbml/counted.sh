#!/usr/bin/env bash
# Instructions of one parse of the 1,000-table document in a fresh
# JavaScriptCore VM (the engine of WebKitGTK, through its GLib API): the first
# parse (cold), and the first parse after the page's idle warm-up of the
# parser, where the tree has one. Counted by callgrind over the parse alone,
# with the JIT on and compiling on the parsing thread, so that the figure
# does not move with the machine's load as wall-clock figures do (a collection
# falling inside the parse or not still moves it by a few per cent).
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
/* The one call callgrind counts (--toggle-collect). */
__attribute__((noinline)) JSCValue *counted_parse(JSCContext *ctx) { return jsc_context_evaluate(ctx, "parse()", -1); }
int main(int argc, char **argv) {
  gchar *src;
  gsize len;
  if (argc < 2 || !g_file_get_contents(argv[1], &src, &len, NULL)) return 2;
  JSCContext *ctx = jsc_context_new();
  g_object_unref(jsc_context_evaluate(ctx, src, len));
  for (int i = 2; i < argc; i++) {
    char call[64];
    snprintf(call, sizeof call, "%s()", argv[i]);
    JSCValue *r = strcmp(argv[i], "parse") == 0 ? counted_parse(ctx) : jsc_context_evaluate(ctx, call, -1);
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
    echo "import { parseDbml } from \"$root/ui/dbml/parser\";"
    if [[ -f $root/ui/dbml/warmUp.ts ]]; then
      echo "import { warmUpParsing } from \"$root/ui/dbml/warmUp\";"
      warm='{ const queue: (() => void)[] = []; void warmUpParsing({}, (w) => queue.push(w)); while (queue.length) queue.shift()!(); }'
    fi
    echo "const text = generate($TABLES);"
    echo "g.warm = () => $warm;"
    echo 'g.parse = () => void parseDbml(text);'
  } > "$OUT/entry-$2.ts"
  npx rolldown "$OUT/entry-$2.ts" --format iife --platform neutral --file "$OUT/bundle-$2.js" >/dev/null
}

count() { # label bundle calls...: the parse's instructions
  local label=$1 bundle=$2
  shift 2
  local n
  n=$(JSC_useConcurrentJIT=false valgrind --tool=callgrind --smc-check=all --toggle-collect=counted_parse \
    --callgrind-out-file=/dev/null "$OUT/run" "$bundle" "$@" 2>&1 | sed -n 's/.*Collected : //p')
  echo "$label $n" > "$OUT/count-$label"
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
echo "DBML parse of $TABLES tables in a fresh JavaScriptCore VM, instructions (callgrind); load $(uptime | sed 's/.*load average: //')"
for t in "${trees[@]}"; do
  count "$t-cold" "$OUT/bundle-$t.js" parse &
  count "$t-warmed" "$OUT/bundle-$t.js" warm parse &
  wait
done
printf '%-20s %16s %16s\n' tree "first parse" "after warm-up"
for t in "${trees[@]}"; do
  label=$t
  [[ $t == before ]] && label="before $(git rev-parse --short "$BEFORE")"
  [[ $t == after ]] && label="after $(git rev-parse --short HEAD)"
  printf '%-20s %16s %16s\n' "$label" "$(cut -d' ' -f2 "$OUT/count-$t-cold")" "$(cut -d' ' -f2 "$OUT/count-$t-warmed")"
done
