#!/usr/bin/env bash
# Where a cold parse of the 1,000-table document spends its time, by function
# and by the engine's tier that ran it: JavaScriptCore's sampling profiler
# (the engine of WebKitGTK, through its C API) over the first parse in a fresh
# VM, RUNS fresh processes (6 unless given) added together. Unlike
# counted.sh, the engine compiles on its own threads as in a page, so the
# figures show what the parsing thread runs while better code is on its way:
# the interpreter (LLInt), the baseline JIT and the middle and top tiers (DFG,
# FTL), and natives (None), which are charged to their caller's tier as well.
# Shares of samples, not times: the sampler skips turns on a busy machine.
# WARM=1 profiles the first parse after the page's idle warm-up of the parser
# instead; TABLES=5000 picks the size. Needs gcc and the JavaScriptCore headers.
set -euo pipefail
cd "$(dirname "$0")/../.."
TABLES=${TABLES:-1000}
RUNS=${RUNS:-6}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

cat > "$OUT/sample.c" <<'C'
#include <JavaScriptCore/JavaScript.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
/* Exported by the library, declared in no installed header. */
bool JSContextGroupEnableSamplingProfiler(JSContextGroupRef);
JSStringRef JSContextGroupTakeSamplesFromSamplingProfiler(JSContextGroupRef);
static void run(JSGlobalContextRef ctx, const char *code) {
  JSStringRef s = JSStringCreateWithUTF8CString(code);
  JSValueRef exception = NULL;
  JSEvaluateScript(ctx, s, NULL, NULL, 0, &exception);
  JSStringRelease(s);
  if (exception) {
    fprintf(stderr, "the script threw in: %.60s\n", code);
    exit(1);
  }
}
/* sample BUNDLE OUT.json CALL...: samples of the calls after the first "!" (all when none). */
int main(int argc, char **argv) {
  FILE *f = fopen(argv[1], "rb");
  if (!f) return 2;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  rewind(f);
  char *src = malloc(n + 1);
  if (fread(src, 1, n, f) != (size_t)n) return 2;
  src[n] = 0;
  fclose(f);
  JSGlobalContextRef ctx = JSGlobalContextCreate(NULL);
  run(ctx, src);
  JSContextGroupRef group = JSContextGetGroup(ctx);
  JSContextGroupEnableSamplingProfiler(group);
  JSStringRelease(JSContextGroupTakeSamplesFromSamplingProfiler(group));
  for (int i = 3; i < argc; i++) {
    if (argv[i][0] == '!') {
      JSStringRelease(JSContextGroupTakeSamplesFromSamplingProfiler(group));
      continue;
    }
    char call[64];
    snprintf(call, sizeof call, "%s()", argv[i]);
    run(ctx, call);
  }
  JSStringRef json = JSContextGroupTakeSamplesFromSamplingProfiler(group);
  size_t size = JSStringGetMaximumUTF8CStringSize(json);
  char *text = malloc(size);
  JSStringGetUTF8CString(json, text, size);
  FILE *out = fopen(argv[2], "w");
  if (!out) return 2;
  fputs(text, out);
  fclose(out);
  return 0;
}
C
read -ra JSC_FLAGS <<< "$(pkg-config --cflags --libs javascriptcoregtk-4.1)"
gcc -O2 "$OUT/sample.c" -o "$OUT/sample" "${JSC_FLAGS[@]}"

warm="void 0"
{
  echo 'const g = globalThis as any;'
  echo 'if (!g.performance) g.performance = { now: () => Date.now() };'
  echo "import { generate } from \"$PWD/bench/dbml/generate\";"
  echo "import { DbmlParse } from \"$PWD/ui/dbml/parser\";"
  if [[ ${WARM:-0} == 1 ]]; then
    echo "import { warmUpParsing } from \"$PWD/ui/dbml/warmUp\";"
    warm='{ const queue: (() => void)[] = []; void warmUpParsing({}, (w) => queue.push(w)); while (queue.length) queue.shift()!(); }'
  fi
  echo "const text = generate($TABLES);"
  echo "g.warm = () => $warm;"
  echo 'g.parse = () => { if (!new DbmlParse(text).run(Infinity)) throw new Error("unfinished parse"); };'
} > "$OUT/entry.ts"
npx rolldown "$OUT/entry.ts" --format iife --platform neutral --file "$OUT/bundle.js" >/dev/null

for r in $(seq "$RUNS"); do
  JSC_sampleInterval=100 "$OUT/sample" "$OUT/bundle.js" "$OUT/samples-$r.json" warm '!' parse
done

echo "DBML parse of $TABLES tables, $([[ ${WARM:-0} == 1 ]] && echo "the first after the warm-up" || echo "cold"), $RUNS fresh VMs; load $(uptime | sed 's/.*load average: //')"
node - "$OUT"/samples-*.json <<'JS'
const { readFileSync } = require("node:fs");
const tierOf = (frame) => frame.location.split(":")[1] ?? frame.category;
const nameOf = (frame) => frame.name || `(anonymous, bundle line ${frame.line})`;
const tiers = new Map();
const functions = new Map();
const natives = new Map();
let total = 0;
const add = (map, key) => map.set(key, (map.get(key) ?? 0) + 1);
for (const file of process.argv.slice(2)) {
  for (const { frames } of JSON.parse(readFileSync(file, "utf8")).traces) {
    if (frames.length === 0) continue;
    total++;
    add(tiers, tierOf(frames[0]));
    // A native's samples go to the first frame of JavaScript below it too.
    const js = frames.find((f) => tierOf(f) !== "None");
    if (js) add(functions, `${tierOf(js).padEnd(8)} ${nameOf(js)}`);
    if (tierOf(frames[0]) === "None") add(natives, `${nameOf(frames[0])} from ${js ? `${nameOf(js)} (${tierOf(js)})` : "?"}`);
  }
}
const top = (map, n) =>
  [...map]
    .sort((a, b) => b[1] - a[1])
    .slice(0, n)
    .map(([k, v]) => `${((100 * v) / total).toFixed(1).padStart(6)}%  ${k}`)
    .join("\n");
console.log(`${total} samples; by the tier running when sampled:`);
console.log(top(tiers, 8));
console.log("\nby function and its tier (natives charged to their caller):");
console.log(top(functions, 30));
console.log("\nnatives, by caller:");
console.log(top(natives, 15));
JS
