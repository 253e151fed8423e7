// SQL-file import of a dump: importSql (cutting, filtering, the importer,
// literal and type repair, parsing) against the bare @dbml/core importer on
// the statements importSql hands it, in the same run. Median of RUNS runs
// after one warm-up run.
// With BAD counts (a PostgreSQL dump), the dump is also imported with that
// many of its primary-key statements made unreadable, by this tree's
// importSql and, when BEFORE=FILE=NAME names a bundle of another tree's, by
// that one too, the variants and trees taking turns run by run: median,
// spread, rounds (reads of the kept statements) and the cost beside the clean
// dump's, and whether both trees give the same results; then once with two
// unreadable CREATE TABLEs that other statements need.
// Usage: [BEFORE=FILE=NAME] node bench.mjs DIALECT DUMP_FILE [RUNS] [BAD...]
import { importer } from "@dbml/core";
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";
import { importSql, isSupportedStatement } from "../../ui/import/importSql";
import { placeholderPrefix, scanStatements, type ImportDialect } from "../../ui/import/statementScanner";

const [dialect, file, runsText, ...badTexts] = process.argv.slice(2) as [ImportDialect, string, string?, ...string[]];
const runs = Number(runsText ?? 3);
const text = readFileSync(file, "utf8");

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
async function time(f: () => unknown): Promise<number> {
  await f();
  const ms: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await f();
    ms.push(performance.now() - t0);
  }
  return median(ms);
}

const first = await importSql(text, dialect);
// The reference: the same statements in one call of the bare importer.
const { records } = scanStatements(text, dialect, placeholderPrefix(text));
const script = records
  .filter((r) => isSupportedStatement(r.text))
  .map((r) => r.text.replace(/[;\s]*$/, "") + ";\n")
  .join("");

type ImportSql = typeof importSql;
const [beforeFile, beforeName] = (process.env.BEFORE ?? "").split("=");
const beforeSql: ImportSql | null = beforeFile ? (await import(pathToFileURL(beforeFile).href)).importSql : null;

if (!beforeSql) {
  const ours = await time(() => importSql(text, dialect));
  const bare = await time(() => importer.import(script, dialect));
  console.log(
    `${dialect.padEnd(9)} ${String(Math.round(text.length / 1024)).padStart(5)} KiB  ` +
      `${first.schema.tables.length} tables, ${first.schema.refs.length} refs, ${first.skipped.length} statements skipped  ` +
      `importSql ${Math.round(ours)} ms   bare importer ${Math.round(bare)} ms   ratio ${(ours / bare).toFixed(2)}`,
  );
} else {
  // Both trees' ratios from one run: before, after and the bare importer take turns, so load moves all three alike.
  const sides = [
    { name: beforeName, run: () => beforeSql(text, dialect) },
    { name: "after", run: () => importSql(text, dialect) },
    { name: "bare importer", run: () => importer.import(script, dialect) },
  ];
  const ms = sides.map(() => [] as number[]);
  for (const side of sides) await side.run();
  for (let i = 0; i < runs; i++)
    for (const [s, side] of sides.entries()) {
      const t0 = performance.now();
      await side.run();
      ms[s].push(performance.now() - t0);
    }
  const spread = (xs: number[]) => `${Math.round(Math.min(...xs))}–${Math.round(Math.max(...xs))}`;
  const line = sides.map((side, s) => `${side.name} ${Math.round(median(ms[s]))} ms (${spread(ms[s])})`).join("   ");
  const ratio = (s: number) => (median(ms[s]) / median(ms[2])).toFixed(2);
  console.log(
    `${dialect.padEnd(9)} ${String(Math.round(text.length / 1024)).padStart(5)} KiB  ` +
      `${first.schema.tables.length} tables, ${first.schema.refs.length} refs, ${first.skipped.length} statements skipped`,
  );
  console.log(
    `${dialect.padEnd(9)} taking turns, ${runs} runs: ${line}   ratio before ${ratio(0)} → after ${ratio(1)}; load ${loadavg()
      .map((l) => l.toFixed(1))
      .join(" ")}`,
  );
}

/** The dump with `count` of the statements matching `form`, spread evenly, changed by `spoil`. */
function spoiled(form: RegExp, count: number, spoil: (statement: string) => string): string {
  const starts = [...text.matchAll(form)].map((m) => m.index);
  const chosen = Array.from({ length: count }, (_, j) => starts[Math.floor((starts.length * (j + 0.5)) / count)]);
  let out = "";
  let last = 0;
  for (const at of chosen.sort((a, b) => a - b)) {
    const end = text.indexOf(";", at);
    out += text.slice(last, at) + spoil(text.slice(at, end));
    last = end;
  }
  return out + text.slice(last);
}

/** importSql of one tree (this one, or the one BEFORE names): its rounds counted, each a read of the kept statements. */
async function counted(run: ImportSql, sql: string) {
  let rounds = 0;
  const result = await run(sql, dialect, {
    onProgress: (p) => {
      if (p.stage === "importing") rounds++;
    },
  });
  return { rounds, result };
}

const bad = badTexts.map(Number);
if (bad.length > 0) {
  const sides: { name: string; run: ImportSql }[] = [{ name: "after", run: importSql }];
  if (beforeSql) sides.unshift({ name: beforeName, run: beforeSql });
  const load = () =>
    loadavg()
      .map((l) => l.toFixed(1))
      .join(" ");
  // pg_dump writes each primary key as an ALTER TABLE of its own.
  const variants = bad.map((count) => ({
    count,
    sql: spoiled(/PRIMARY KEY \(id\);$/gm, count, (s) => s.replace(/\)$/, " %)")),
  }));
  const lost = spoiled(/^CREATE TABLE [^\n]*\($/gm, 2, (s) => s.replace(/\n\)$/, ",\n    x BLAH BLAH\n)"));
  const cells = sides.map(() => variants.map(() => ({ ms: [] as number[], rounds: 0, skipped: 0, result: "" })));
  console.log(
    `\nunreadable statements in the ${first.schema.tables.length}-table dump, ${sides.map((s) => s.name).join(" and ")} ` +
      `taking turns run by run after a warm-up each; load at the start ${load()}`,
  );
  for (const side of sides) await side.run(text, dialect);
  for (let run = 0; run < runs; run++) {
    for (const [v, variant] of variants.entries()) {
      for (const [s, side] of sides.entries()) {
        const cell = cells[s][v];
        const t0 = performance.now();
        const { rounds, result } = await counted(side.run, variant.sql);
        cell.ms.push(performance.now() - t0);
        cell.rounds = rounds;
        cell.skipped = result.skipped.length - first.skipped.length;
        cell.result = JSON.stringify(result);
      }
    }
  }
  console.log(
    `${"side".padEnd(22)} ${"unreadable".padStart(10)} ${"median".padStart(9)} ${"(spread)".padStart(16)}  rounds  × clean`,
  );
  for (const [s, side] of sides.entries()) {
    const clean = median(cells[s][0].ms);
    for (const [v, variant] of variants.entries()) {
      const cell = cells[s][v];
      const spread = `(${Math.round(Math.min(...cell.ms))}–${Math.round(Math.max(...cell.ms))})`;
      console.log(
        `${side.name.padEnd(22)} ${String(variant.count).padStart(10)} ${Math.round(median(cell.ms)).toString().padStart(6)} ms ` +
          `${spread.padStart(16)}  ${String(cell.rounds).padStart(6)}  ${(median(cell.ms) / clean).toFixed(2)}   (${cell.skipped} skipped)`,
      );
    }
  }
  if (sides.length > 1) {
    const same = variants.every((_, v) => cells[0][v].result === cells[1][v].result);
    const ratios = variants.map((_, v) => (median(cells[1][v].ms) / median(cells[0][v].ms)).toFixed(2));
    console.log(`after ÷ before by unreadable statements: ${ratios.join(" / ")}; same results: ${same ? "yes" : "NO"}`);
  }
  console.log(`load at the end ${load()}`);

  const outcomes: string[] = [];
  for (const side of sides) {
    try {
      const t0 = performance.now();
      const { rounds, result } = await counted(side.run, lost);
      const needs = result.skipped.filter((s) => s.reason.startsWith("Needs table")).length;
      outcomes.push(JSON.stringify(result));
      console.log(
        `two unreadable CREATE TABLEs, ${side.name}: ${result.schema.tables.length} tables imported, ` +
          `${needs} statements that need them skipped with their lines, ${rounds} rounds, ` +
          `${Math.round(performance.now() - t0)} ms`,
      );
    } catch (error) {
      outcomes.push(String(error));
      console.log(`two unreadable CREATE TABLEs, ${side.name}: the import failed: ${(error as Error).message}`);
    }
  }
  if (outcomes.length > 1) console.log(`same results: ${outcomes[0] === outcomes[1] ? "yes" : "NO"}`);
}
