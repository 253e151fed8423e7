// Diff and ALTER-script generation for two 2,000-table schemas that differ in
// 5% of their tables: columns added, retyped and renamed, tables renamed,
// dropped and added, indexes and references changed.
// No reference tool diffs DBML schemas, so the figures stand alone.
import type { Column, Index, Ref, Schema, Table } from "../../ui/dbml";
import { buildDiffReview, diffSchemas, migrationSql, renameChoices } from "../../ui/diff";
import type { Dialect } from "../../ui/dbml";

const TABLES = 2000;
const CHANGED_SHARE = 0.05;
const RUNS = 15;

const col = (name: string, raw: string, extra: Partial<Column> = {}): Column => {
  const m = /^([a-z ]+)(?:\(([^)]*)\))?$/.exec(raw)!;
  return {
    name,
    type: { raw, base: m[1], args: m[2] ? m[2].split(",") : [], array: false },
    pk: false,
    notNull: false,
    unique: false,
    increment: false,
    ...extra,
  };
};

function table(i: number): Table {
  const name = `t${String(i).padStart(4, "0")}_items`;
  const columns =
    i >= TABLES
      ? freshColumns()
      : [
          col("id", "bigint", { pk: true, increment: true, notNull: true }),
          col("code", "varchar(40)", { notNull: true, unique: true }),
          col("title", "varchar(200)", { notNull: true }),
          col("amount", "numeric(12,2)", { default: { kind: "number", value: "0" } }),
          col("status", "varchar(20)", { default: { kind: "string", value: "new" }, check: "status <> ''" }),
          col("created", "timestamp", { notNull: true, default: { kind: "expression", value: "now()" } }),
          col("parent_id", "bigint"),
          col("note", "text"),
        ];
  const indexes: Index[] = [
    { parts: [{ column: "title" }], unique: false, pk: false },
    { parts: [{ column: "status" }, { column: "created" }], unique: false, pk: false, name: `${name}_status_created` },
  ];
  return {
    id: name,
    schema: null,
    name,
    columns,
    indexes,
    checks: [{ expression: "amount >= 0", name: `${name}_amount` }],
  };
}

/** The columns of a table that is new in the after schema, unlike any dropped one. */
function freshColumns(): Column[] {
  return [
    col("id", "bigint", { pk: true, increment: true, notNull: true }),
    col("label", "varchar(80)", { notNull: true }),
    col("weight", "real"),
    col("parent_id", "bigint"),
  ];
}

/** Table number i refers to table number i / 2, through whatever ids the two carry. */
function refsFor(tables: Map<number, Table>): Ref[] {
  const refs: Ref[] = [];
  for (const [i, child] of tables) {
    const parent = tables.get(Math.floor(i / 2));
    if (i === 0 || !parent) continue;
    refs.push({
      id: `fk_${child.name}:0`,
      name: `fk_${child.name}`,
      from: { table: child.id, columns: ["parent_id"] },
      to: { table: parent.id, columns: ["id"] },
      cardinality: "n-1",
      inline: false,
    });
  }
  return refs;
}

function schemas(): { before: Schema; after: Schema } {
  const beforeTables = Array.from({ length: TABLES }, (_, i) => table(i));
  const after = beforeTables.map((t) => structuredClone(t));
  const changed = Math.round(TABLES * CHANGED_SHARE);
  const step = Math.floor(TABLES / changed);
  const dropped = new Set<string>();
  for (let k = 0; k < changed; k++) {
    const t = after[k * step + 1];
    switch (k % 8) {
      case 0: // a new column
        t.columns.push(col("archived", "boolean", { notNull: true, default: { kind: "boolean", value: "false" } }));
        break;
      case 1: // a wider type
        t.columns[2] = col("title", "varchar(400)", { notNull: true });
        break;
      case 2: // a near rename
        t.columns[7] = col("notes", "text");
        break;
      case 3: // a renamed table with the same columns
        t.name = `${t.name}_v2`;
        t.id = t.name;
        break;
      case 4: // a dropped table
        dropped.add(t.id);
        break;
      case 5: // an index change
        t.indexes[0] = { parts: [{ column: "title" }, { column: "code" }], unique: true, pk: false };
        break;
      case 6: // a check change
        t.checks[0] = { expression: "amount > 0", name: t.checks[0].name };
        break;
      case 7: // a column dropped and a not-null one added
        t.columns.splice(7, 1);
        t.columns.push(col("owner", "varchar(60)", { notNull: true }));
        break;
    }
  }
  const beforeByNumber = new Map(beforeTables.map((t, i) => [i, t] as const));
  const afterByNumber = new Map<number, Table>();
  after.forEach((t, i) => {
    if (!dropped.has(t.id)) afterByNumber.set(i, t);
  });
  for (let k = 0; k < dropped.size; k++) afterByNumber.set(TABLES + k, table(TABLES + k));
  const enums = [{ id: "state", schema: null, name: "state", values: [{ name: "open" }, { name: "closed" }] }];
  const sortedRefs = (refs: Ref[]) => refs.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return {
    before: { tables: beforeTables, refs: sortedRefs(refsFor(beforeByNumber)), enums, groups: [] },
    after: { tables: [...afterByNumber.values()], refs: sortedRefs(refsFor(afterByNumber)), enums, groups: [] },
  };
}

function time(label: string, fn: () => unknown): { label: string; median: number; min: number } {
  for (let i = 0; i < 2; i++) fn();
  const runs: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    fn();
    runs.push(performance.now() - start);
  }
  runs.sort((a, b) => a - b);
  return { label, median: runs[Math.floor(runs.length / 2)], min: runs[0] };
}

const { before, after } = schemas();
const choices = renameChoices(before, after);
const decisions = choices.filter((c) => c.selected).map((c) => ({ table: c.table, from: c.from, to: c.to }));
const changes = diffSchemas(before, after, "postgres", { renames: decisions });
const dialects: Dialect[] = ["postgres", "mysql", "sqlite", "mssql"];

const results = [
  time("renameChoices (candidates and review)", () => renameChoices(before, after)),
  time("diffSchemas", () => diffSchemas(before, after, "postgres", { renames: decisions })),
  ...dialects.map((d) => time(`migrationSql ${d}`, () => migrationSql(changes, d, after))),
  time("buildDiffReview postgres (diff, script, tree)", () => buildDiffReview(before, after, "postgres", choices)),
  time("whole review: renameChoices + buildDiffReview", () =>
    buildDiffReview(before, after, "postgres", renameChoices(before, after)),
  ),
];

const script = migrationSql(changes, "postgres", after);
console.log(
  `schemas: ${before.tables.length} -> ${after.tables.length} tables, ${changes.length} changes, ` +
    `${choices.filter((c) => c.selected).length} renames selected, PostgreSQL script ${script.sql.split("\n").length} lines`,
);
console.log(`runs per figure: ${RUNS} (after 2 warm-up runs); node ${process.version}`);
for (const r of results) {
  console.log(
    `${r.label.padEnd(48)} median ${r.median.toFixed(1).padStart(7)} ms   min ${r.min.toFixed(1).padStart(7)} ms`,
  );
}
console.log(`resident set size at the end: ${(process.memoryUsage().rss / 2 ** 20).toFixed(0)} MiB`);
