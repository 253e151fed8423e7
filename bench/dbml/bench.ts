// DBML language in Node: lexing, parsing, printing and one edit operation on
// generated documents of 100, 1,000 and 5,000 tables (columns, indexes,
// references, enums, groups and notes), and in the same run the reference
// DBML parser (@dbml/core) on the same documents. Each figure is the median
// with the spread (fastest to slowest) of its runs; the machine's load
// average is printed before and after, since a busy machine widens both.
// Targets: parsing at least 10 MB/s at 1,000 and at 5,000 tables, and at
// least 100x faster than @dbml/core at 1,000. SIZES=100,1000 picks the sizes.
import { Parser } from "@dbml/core";
import { loadavg } from "node:os";
import { performance } from "node:perf_hooks";
import { generate } from "./generate";
import { applyChanges, computeOpChanges, lexStream, lintSchema, parseDbml, printDbml } from "../../ui/dbml";

const SIZES = (process.env.SIZES ?? "100,1000,5000").split(",").filter(Boolean).map(Number);
const TARGET_SIZE = 1000;
const TARGET_RATIO = 100;
/** Sizes held to the parsing speed. */
const SPEED_SIZES = [1000, 5000];
const TARGET_MB_PER_S = 10;
/** Timed runs per measurement (after one warm-up). */
const runsFor = (n: number) => (n >= 5000 ? 7 : n >= 1000 ? 15 : 31);
// The reference parser takes about a minute at 5,000 tables: one run there.
const referenceRunsFor = (n: number) => (n >= 5000 ? 1 : n >= 1000 ? 3 : 7);

interface Runs {
  median: number;
  min: number;
  max: number;
}

function summary(ms: number[]): Runs {
  const s = [...ms].sort((a, b) => a - b);
  return { median: s[Math.floor((s.length - 1) / 2)], min: s[0], max: s[s.length - 1] };
}

/**
 * Times the operations round by round, each once per round, so that a change
 * in the machine's load falls on all of them alike.
 */
function timeTogether(runs: number, ops: Record<string, () => unknown>): Record<string, Runs> {
  for (const f of Object.values(ops)) f();
  const ms: Record<string, number[]> = {};
  for (const k of Object.keys(ops)) ms[k] = [];
  for (let i = 0; i < runs; i++) {
    for (const [k, f] of Object.entries(ops)) {
      const t0 = performance.now();
      f();
      ms[k].push(performance.now() - t0);
    }
  }
  return Object.fromEntries(Object.entries(ms).map(([k, xs]) => [k, summary(xs)]));
}

function timeEach(runs: number, f: () => unknown): Runs {
  const ms: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    f();
    ms.push(performance.now() - t0);
  }
  return summary(ms);
}

const num = (ms: number) => (ms < 10 ? ms.toFixed(2) : ms < 100 ? ms.toFixed(1) : ms.toFixed(0));
/** Median and spread, for example "12.3 (11.9–15.0)". */
const fmt = (r: Runs, width = 22) =>
  (r.min === r.max ? num(r.median) : `${num(r.median)} (${num(r.min)}–${num(r.max)})`).padStart(width);
const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");

let failed = false;
console.log(`DBML language in Node ${process.version}; load average ${load()}`);
console.log("ms per operation: median (fastest–slowest)");
console.log(
  `${"tables".padStart(6)} ${"KiB".padStart(5)} ${"parse".padStart(22)} ${"MB/s".padStart(6)} ${"@dbml/core".padStart(22)} ${"ratio".padStart(6)} ${"lex".padStart(22)} ${"print".padStart(22)} ${"edit".padStart(22)}`,
);
for (const n of SIZES) {
  const text = generate(n);
  const parsed = parseDbml(text);
  const errors = parsed.diagnostics.filter((d) => d.severity === "error");
  if (errors.length > 0 || parsed.schema.tables.length !== n) {
    throw new Error(
      `The generated document of ${n} tables does not parse cleanly: ${JSON.stringify(errors.slice(0, 3))}`,
    );
  }
  const reference = Parser.parse(text, "dbmlv2");
  const refTables = reference.schemas.reduce((k, s) => k + s.tables.length, 0);
  if (refTables !== n) throw new Error(`@dbml/core read ${refTables} tables of ${n}`);

  const target = parsed.schema.tables[Math.floor(n / 2)];
  const ours = timeTogether(runsFor(n), {
    parse: () => parseDbml(text),
    lex: () => lexStream(text),
    print: () => printDbml(parsed.schema),
    edit: () =>
      applyChanges(
        text,
        computeOpChanges(text, parsed.schema, {
          type: "addColumn",
          table: target.id,
          column: { name: "added", type: "varchar(20)", notNull: true, default: { kind: "string", value: "x" } },
        }),
      ),
  });
  const ref = timeEach(referenceRunsFor(n), () => Parser.parse(text, "dbmlv2"));
  const ratio = ref.median / ours.parse.median;
  // Characters count as bytes here: the generated text is ASCII apart from a few names.
  const mbPerS = text.length / 1e6 / (ours.parse.median / 1000);
  console.log(
    `${String(n).padStart(6)} ${String(Math.round(text.length / 1024)).padStart(5)} ${fmt(ours.parse)} ${mbPerS.toFixed(1).padStart(6)} ${fmt(ref)} ${(ratio.toFixed(0) + "x").padStart(6)} ${fmt(ours.lex)} ${fmt(ours.print)} ${fmt(ours.edit)}`,
  );
  if (n === TARGET_SIZE && ratio < TARGET_RATIO) failed = true;
  if (SPEED_SIZES.includes(n) && mbPerS < TARGET_MB_PER_S) failed = true;
}
const held = SPEED_SIZES.filter((n) => SIZES.includes(n));
if (held.length > 0) {
  console.log(
    `targets: parsing at least ${TARGET_MB_PER_S} MB/s at ${held.join(" and ")} tables, ${TARGET_RATIO}x faster than @dbml/core at ${TARGET_SIZE}: ${failed ? "MISSED" : "met"}`,
  );
}
console.log("lex = the token stream alone; edit = addColumn through computeOpChanges (including its validation parse)");
console.log(`load average ${load()}`);

// Parse-and-lint: what the document store does after every edit and typing pause.
console.log("\nParse and lint (QVL001-QVL008, dialect postgres): ms, median (fastest–slowest)");
console.log(
  `${"tables".padStart(6)} ${"lint".padStart(22)} ${"+naming".padStart(22)} ${"parse+lint".padStart(22)} ${"findings".padStart(9)}`,
);
for (const n of SIZES.filter((s) => s >= 1000)) {
  const text = generate(n);
  const { schema } = parseDbml(text);
  const plain = { dialect: "postgres" as const, naming: "off" as const, disable: [] };
  const r = timeTogether(runsFor(n), {
    lint: () => lintSchema(schema, plain),
    named: () => lintSchema(schema, { ...plain, naming: "snake_case" }),
    both: () => lintSchema(parseDbml(text).schema, plain),
  });
  const findings = lintSchema(schema, plain).length;
  console.log(`${String(n).padStart(6)} ${fmt(r.lint)} ${fmt(r.named)} ${fmt(r.both)} ${String(findings).padStart(9)}`);
}
if (failed) process.exitCode = 1;
