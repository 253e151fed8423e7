// The rename review, the diff and the ALTER scripts of generated pairs
// (ui/diff/fixtures/largePair.ts: one table in twenty changed, of every kind)
// at several sizes in one run: median and spread of wall and CPU time per
// step, and how each grows with the number of tables (1.00 = in proportion).
// No reference tool diffs DBML schemas, so the figures stand alone.
// Usage: node bench.mjs [TABLES...]
import { loadavg } from "node:os";
import { performance } from "node:perf_hooks";
import type { Dialect, Schema } from "../../ui/dbml";
import { parseDbml } from "../../ui/dbml";
import { buildDiffReview, diffSchemas, migrationSql, renameChoices } from "../../ui/diff";
import { largePair } from "../../ui/diff/fixtures/largePair";

const sizes = process.argv.slice(2).map(Number);
if (sizes.length === 0) sizes.push(2500, 5000, 10000, 20000);
const dialects: Dialect[] = ["postgres", "mysql", "sqlite", "mssql"];

interface Figure {
  wall: number[];
  cpu: number[];
}

function time(runs: number, fn: () => unknown): Figure {
  fn();
  const figure: Figure = { wall: [], cpu: [] };
  for (let i = 0; i < runs; i++) {
    const cpu0 = process.cpuUsage();
    const t0 = performance.now();
    fn();
    figure.wall.push(performance.now() - t0);
    const cpu = process.cpuUsage(cpu0);
    figure.cpu.push((cpu.user + cpu.system) / 1000);
  }
  return figure;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs: number[]) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`;

function schemaOf(text: string): Schema {
  const { schema, diagnostics } = parseDbml(text);
  const errors = diagnostics.filter((d) => d.severity === "error");
  if (errors.length > 0) throw new Error(`generated pair does not parse: ${errors[0].message}`);
  return schema;
}

const load = () =>
  loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");
console.log(`node ${process.version}; load average at the start ${load()}`);

const steps = ["whole review", "renameChoices", "diffSchemas", ...dialects.map((d) => `migrationSql ${d}`)];
const medians = new Map<string, number[]>(steps.map((s) => [s, []]));
for (const tables of sizes) {
  const pair = largePair(tables);
  const before = schemaOf(pair.before);
  const after = schemaOf(pair.after);
  const choices = renameChoices(before, after);
  const renames = choices.filter((c) => c.selected).map((c) => ({ table: c.table, from: c.from, to: c.to }));
  const changes = diffSchemas(before, after, "postgres", { renames });
  const runs = tables >= 20000 ? 5 : 9;
  const figures: Array<[string, Figure]> = [
    ["whole review", time(runs, () => buildDiffReview(before, after, "postgres", renameChoices(before, after)))],
    ["renameChoices", time(runs, () => renameChoices(before, after))],
    ["diffSchemas", time(runs, () => diffSchemas(before, after, "postgres", { renames }))],
    ...dialects.map((d): [string, Figure] => [`migrationSql ${d}`, time(runs, () => migrationSql(changes, d, after))]),
  ];
  const lines = migrationSql(changes, "postgres", after).sql.split("\n").length;
  console.log(
    `\n${before.tables.length} -> ${after.tables.length} tables, ${changes.length} changes, ` +
      `PostgreSQL script ${lines} lines; ${runs} runs per step after a warm-up run; load ${load()}`,
  );
  console.log(`${"step".padEnd(22)} ${"wall median".padStart(12)} ${"(spread)".padStart(12)}   cpu median`);
  for (const [label, f] of figures) {
    medians.get(label)!.push(median(f.cpu));
    console.log(
      `${label.padEnd(22)} ${median(f.wall).toFixed(1).padStart(9)} ms ${`(${spread(f.wall)})`.padStart(12)}   ` +
        `${median(f.cpu).toFixed(1).padStart(7)} ms`,
    );
  }
}

if (sizes.length > 1) {
  console.log(`\ngrowth of the CPU-time median per step from ${sizes[0]} tables, divided by the growth in tables`);
  console.log(`${"step".padEnd(22)} ${sizes.map((s) => String(s).padStart(8)).join(" ")}`);
  for (const [label, ms] of medians) {
    const row = ms.map((m, i) => ((m / ms[0]) * (sizes[0] / sizes[i])).toFixed(2).padStart(8));
    console.log(`${label.padEnd(22)} ${row.join(" ")}`);
  }
}
console.log(`\nresident set size at the end: ${(process.memoryUsage().rss / 2 ** 20).toFixed(0)} MiB; load ${load()}`);
