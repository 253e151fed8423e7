// DBML language: lexing, parsing, printing and one edit operation on
// generated documents of 100, 1,000 and 5,000 tables (columns, indexes,
// references, enums, groups and notes), and in the same run the reference
// DBML parser (@dbml/core) on the same documents.
// Target: parsing at least 3x faster than @dbml/core at 1,000 tables.
import { Parser } from "@dbml/core";
import { performance } from "node:perf_hooks";
import { applyChanges, computeOpChanges, lexDbml, lintSchema, parseDbml, printDbml } from "../../ui/document/dbml";

const SIZES = [100, 1000, 5000];
const TARGET_SIZE = 1000;
const TARGET_RATIO = 3;
/** Timed runs per measurement (after one warm-up); the median is reported. */
const runsFor = (n: number) => (n >= 5000 ? 5 : n >= 1000 ? 9 : 25);
// The reference parser takes about a minute at 5,000 tables: one cold run there.
const referenceRunsFor = (n: number) => (n >= 5000 ? 1 : n >= 1000 ? 3 : 7);

/** Small deterministic generator, so every run measures the same documents. */
function rng(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const TYPES = [
  "varchar(255)",
  "integer",
  "bigint",
  "decimal(10, 2)",
  "timestamp",
  "boolean",
  "text",
  '"double precision"',
];

function generate(n: number): string {
  const r = rng(n);
  const pick = <T>(xs: readonly T[]) => xs[Math.floor(r() * xs.length)];
  const out: string[] = [];
  out.push("Project bench {\n  database_type: 'PostgreSQL'\n  Note: 'generated for the benchmark'\n}");
  const enums = Math.max(1, Math.floor(n / 20));
  for (let e = 0; e < enums; e++) {
    const values = Array.from({ length: 5 }, (_, v) => `  value_${v}${v === 0 ? " [note: 'first']" : ""}`);
    out.push(`Enum status_${e} {\n${values.join("\n")}\n}`);
  }
  const name = (i: number) => (i % 10 === 0 ? `sales.table_${i}` : `table_${i}`);
  for (let i = 0; i < n; i++) {
    const lines = [`// table ${i}`, `Table ${name(i)}${i % 7 === 0 ? " [headercolor: #3498DB]" : ""} {`];
    lines.push("  id bigint [pk, increment]");
    if (i > 0) lines.push(`  parent_id bigint [not null, ref: > ${name(Math.floor(r() * i))}.id]`);
    lines.push(`  code varchar(40) [unique, not null, note: 'code of ${i}']`);
    lines.push(`  status status_${i % enums} [default: 'value_0']`);
    const extra = 3 + Math.floor(r() * 6);
    for (let c = 0; c < extra; c++) {
      const settings = c % 3 === 0 ? " [default: `now()`]" : c % 3 === 1 ? " [note: 'a column']" : "";
      lines.push(`  col_${c} ${pick(TYPES)}${settings}`);
    }
    lines.push("  created_at timestamp [not null, default: `now()`]");
    lines.push("  indexes {");
    lines.push(`    (code, status) [unique, name: 'ix_${i}_code_status']`);
    lines.push("    created_at [type: btree]");
    lines.push("  }");
    lines.push(`  Note: 'Table number ${i}'`);
    lines.push("}");
    out.push(lines.join("\n"));
  }
  for (let i = 1; i < n; i += 3) {
    out.push(`Ref fk_${i}: ${name(i)}.col_0 > ${name(Math.floor(r() * n))}.id [delete: cascade]`);
  }
  const groups = Math.max(1, Math.floor(n / 25));
  for (let g = 0; g < groups; g++) {
    const members = [];
    for (let i = g; i < n; i += groups) members.push(`  ${name(i)}`);
    out.push(`TableGroup group_${g} [color: #2ecc71] {\n${members.join("\n")}\n  Note: 'group ${g}'\n}`);
  }
  return out.join("\n\n") + "\n";
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function time(runs: number, f: () => unknown, warmUp = true): number {
  if (warmUp) f();
  const ms: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    f();
    ms.push(performance.now() - t0);
  }
  return median(ms);
}

const fmt = (ms: number) => (ms < 10 ? ms.toFixed(2) : ms < 100 ? ms.toFixed(1) : ms.toFixed(0)).padStart(8);

let failed = false;
console.log("DBML language: median ms per operation");
console.log(
  `${"tables".padStart(7)} ${"KiB".padStart(7)} ${"lex".padStart(8)} ${"parse".padStart(8)} ${"print".padStart(8)} ${"edit".padStart(8)} ${"@dbml".padStart(8)} ${"ratio".padStart(7)}`,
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

  const runs = runsFor(n);
  const lex = time(runs, () => lexDbml(text));
  const parse = time(runs, () => parseDbml(text));
  const print = time(runs, () => printDbml(parsed.schema));
  const target = parsed.schema.tables[Math.floor(n / 2)];
  const edit = time(runs, () =>
    applyChanges(
      text,
      computeOpChanges(text, parsed.schema, {
        type: "addColumn",
        table: target.id,
        column: { name: "added", type: "varchar(20)", notNull: true, default: { kind: "string", value: "x" } },
      }),
    ),
  );
  const ref = time(referenceRunsFor(n), () => Parser.parse(text, "dbmlv2"), n < 5000);
  const ratio = ref / parse;
  console.log(
    `${String(n).padStart(7)} ${String(Math.round(text.length / 1024)).padStart(7)} ${fmt(lex)} ${fmt(parse)} ${fmt(print)} ${fmt(edit)} ${fmt(ref)} ${(ratio.toFixed(1) + "x").padStart(7)}`,
  );
  if (n === TARGET_SIZE && ratio < TARGET_RATIO) failed = true;
}
console.log(
  `target: parsing at least ${TARGET_RATIO}x faster than @dbml/core at ${TARGET_SIZE} tables: ${failed ? "MISSED" : "met"}`,
);
console.log("edit = addColumn through computeOpChanges (including its validation parse) and applyChanges");
// Parse-and-lint: what the document store does after every edit and typing pause.
console.log("\nParse and lint (QVL001-QVL008, dialect postgres): median ms");
console.log(
  `${"tables".padStart(7)} ${"lint".padStart(8)} ${"+naming".padStart(8)} ${"parse+lint".padStart(11)} ${"findings".padStart(9)}`,
);
for (const n of [1000, 5000]) {
  const text = generate(n);
  const { schema } = parseDbml(text);
  const runs = runsFor(n);
  const plain = { dialect: "postgres" as const, naming: "off" as const, disable: [] };
  const lint = time(runs, () => lintSchema(schema, plain));
  const named = time(runs, () => lintSchema(schema, { ...plain, naming: "snake_case" }));
  const both = time(runs, () => {
    const parsed = parseDbml(text);
    return lintSchema(parsed.schema, plain);
  });
  const findings = lintSchema(schema, plain).length;
  console.log(
    `${String(n).padStart(7)} ${fmt(lint)} ${fmt(named)} ${fmt(both).padStart(11)} ${String(findings).padStart(9)}`,
  );
}
if (failed) process.exit(1);
