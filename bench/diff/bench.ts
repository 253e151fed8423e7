// The rename review, the diff and the ALTER scripts of generated pairs
// (ui/diff/fixtures/largePair.ts) at several sizes in one run: median and
// spread of wall and CPU time per step, and how each grows with the number of
// tables (1.00 = in proportion). Two pairs per size: one table in twenty
// changed, of every kind, where every renamed table looks like every dropped
// one, so the rename candidates (an output) grow as the square of the size;
// and sixteen tables changed, one of each kind, as a real edit would be.
// No reference tool diffs DBML schemas; with BEFORE_CODE (a bundle of
// code.ts from an earlier revision, see run.sh) that revision's code runs in
// the same process, the two taking turns run by run, so both see one load.
// Usage: node bench.mjs [TABLES...]
import { loadavg } from "node:os";
import { performance } from "node:perf_hooks";
import { pathToFileURL } from "node:url";
import type { Dialect, Schema } from "../../ui/dbml";
import * as current from "./code";

type Code = typeof current;

const sizes = process.argv.slice(2).map(Number);
if (sizes.length === 0) sizes.push(2500, 5000, 10000, 20000);
const dialects: Dialect[] = ["postgres", "mysql", "sqlite", "mssql"];

interface Figure {
  wall: number[];
  cpu: number[];
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs: number[]) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`;
const load = () =>
  loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");

function schemaOf(code: Code, text: string): Schema {
  const { schema, diagnostics } = code.parseDbml(text);
  const errors = diagnostics.filter((d) => d.severity === "error");
  if (errors.length > 0) throw new Error(`generated pair does not parse: ${errors[0].message}`);
  return schema;
}

/** One step: work made ready outside the timing, then the timed call. */
type Step = [label: string, prepare: () => () => unknown];

function stepsOf(code: Code, before: Schema, after: Schema, afterText: string): Step[] {
  const choices = code.renameChoices(before, after);
  const renames = choices.filter((c) => c.selected).map((c) => ({ table: c.table, from: c.from, to: c.to }));
  const changes = code.diffSchemas(before, after, "postgres", { renames });
  const review = (a: Schema) => () => code.buildDiffReview(before, a, "postgres", code.renameChoices(before, a));
  return [
    ["whole review", () => review(after)],
    // After an edit the document's schema is a new one, never seen before.
    ["review after an edit", () => review(schemaOf(code, afterText))],
    ["renameChoices", () => () => code.renameChoices(before, after)],
    ["diffSchemas", () => () => code.diffSchemas(before, after, "postgres", { renames })],
    ...dialects.map((d): Step => [`migrationSql ${d}`, () => () => code.migrationSql(changes, d, after)]),
  ];
}

function timeOnce(run: () => unknown, figure: Figure): void {
  const cpu0 = process.cpuUsage();
  const t0 = performance.now();
  run();
  figure.wall.push(performance.now() - t0);
  const cpu = process.cpuUsage(cpu0);
  figure.cpu.push((cpu.user + cpu.system) / 1000);
}

async function main() {
  const beforeCode = process.env.BEFORE_CODE
    ? ((await import(pathToFileURL(process.env.BEFORE_CODE).href)) as Code)
    : null;
  const sides: Array<[string, Code]> = [
    ...(beforeCode ? [[`before (${process.env.BEFORE_LABEL ?? "earlier"})`, beforeCode] as [string, Code]] : []),
    [beforeCode ? "after" : "this tree", current],
  ];
  console.log(`node ${process.version}; load average at the start ${load()}`);
  const medians = new Map<string, number[]>();
  const pairs = [
    ["one in twenty changed", (tables: number) => current.largePair(tables)],
    ["sixteen changed", (tables: number) => current.largePair(tables, 320)],
  ] as const;
  for (const tables of sizes)
    for (const [pairLabel, pairOf] of pairs) {
      const pair = pairOf(tables);
      const runs = tables >= 20000 ? 5 : 9;
      // Each side parses its own schemas: what one side worked out must not serve the other.
      const prepared = sides.map(([label, code]) => {
        const before = schemaOf(code, pair.before);
        const after = schemaOf(code, pair.after);
        const steps = stepsOf(code, before, after, pair.after);
        for (const [, prepare] of steps) prepare()(); // warm-up
        return { label, steps, figures: steps.map((): Figure => ({ wall: [], cpu: [] })), before, after };
      });
      for (let run = 0; run < runs; run++) {
        const order = run % 2 === 0 ? prepared : [...prepared].reverse();
        for (let s = 0; s < prepared[0].steps.length; s++)
          for (const side of order) timeOnce(side.steps[s][1](), side.figures[s]);
      }
      const { before, after } = prepared[0];
      console.log(
        `\n${before.tables.length} -> ${after.tables.length} tables, ${pairLabel}; ${runs} runs per step after a warm-up run` +
          `${sides.length > 1 ? ", the sides taking turns" : ""}; load ${load()}`,
      );
      console.log(`${"step".padEnd(60)} ${"wall median".padStart(12)} ${"(spread)".padStart(12)}   cpu median`);
      for (let s = 0; s < prepared[0].steps.length; s++) {
        for (const side of prepared) {
          const label = `${side.steps[s][0]} (${pairLabel})${sides.length > 1 ? `, ${side.label}` : ""}`;
          const f = side.figures[s];
          if (!medians.has(label)) medians.set(label, []);
          medians.get(label)!.push(median(f.cpu));
          console.log(
            `${label.padEnd(60)} ${median(f.wall).toFixed(1).padStart(9)} ms ${`(${spread(f.wall)})`.padStart(12)}   ` +
              `${median(f.cpu).toFixed(1).padStart(7)} ms`,
          );
        }
        if (sides.length > 1) {
          const [b, a] = prepared.map((p) => median(p.figures[s].cpu));
          console.log(`${"".padEnd(60)} after / before (cpu medians) ${(a / b).toFixed(2)}`);
        }
      }
    }
  if (sizes.length > 1) {
    console.log(`\ngrowth of the CPU-time median per step from ${sizes[0]} tables, divided by the growth in tables`);
    console.log(`${"step".padEnd(60)} ${sizes.map((s) => String(s).padStart(8)).join(" ")}`);
    for (const [label, ms] of medians) {
      const row = ms.map((m, i) => ((m / ms[0]) * (sizes[0] / sizes[i])).toFixed(2).padStart(8));
      console.log(`${label.padEnd(60)} ${row.join(" ")}`);
    }
  }
  console.log(
    `\nresident set size at the end: ${(process.memoryUsage().rss / 2 ** 20).toFixed(0)} MiB; load ${load()}`,
  );
}

main().catch((error) => {
  console.error(`diff benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
});
