// SQL-file import of a dump: importSql (cutting, filtering, the importer,
// literal and type repair, parsing) against the bare @dbml/core importer on
// the statements importSql hands it, in the same run. Median of RUNS runs
// after one warm-up run.
// With BAD counts (a PostgreSQL dump), the dump is also imported with that
// many of its primary-key statements made unreadable, the variants taking
// turns run by run: median, spread, whole reads of the script and the cost
// beside the clean dump's; then once with two unreadable CREATE TABLEs that
// other statements need.
// Usage: node bench.mjs DIALECT DUMP_FILE [RUNS] [BAD...]
import { importer } from "@dbml/core";
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { performance } from "node:perf_hooks";
import { importSql, isSupportedStatement, type SqlDdlImporter } from "../../ui/import/importSql";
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

const loadImporter = async (): Promise<SqlDdlImporter> => ({
  import: (s: string, d: ImportDialect) => importer.import(s, d),
});
const first = await importSql(text, dialect, { loadImporter });
// The reference: the same statements in one call of the bare importer.
const { records } = scanStatements(text, dialect, placeholderPrefix(text));
const script = records
  .filter((r) => isSupportedStatement(r.text))
  .map((r) => r.text.replace(/[;\s]*$/, "") + ";\n")
  .join("");

const ours = await time(() => importSql(text, dialect, { loadImporter }));
const bare = await time(() => importer.import(script, dialect));
console.log(
  `${dialect.padEnd(9)} ${String(Math.round(text.length / 1024)).padStart(5)} KiB  ` +
    `${first.schema.tables.length} tables, ${first.schema.refs.length} refs, ${first.skipped.length} statements skipped  ` +
    `importSql ${Math.round(ours)} ms   bare importer ${Math.round(bare)} ms   ratio ${(ours / bare).toFixed(2)}`,
);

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

/** importSql through an importer that counts its reads of more than one statement. */
async function counted(sql: string): Promise<{ reads: number; result: Awaited<ReturnType<typeof importSql>> }> {
  let reads = 0;
  const result = await importSql(sql, dialect, {
    loadImporter: async () => ({
      import: (s: string, d: ImportDialect) => {
        if (s.split(";\n").length > 2) reads++;
        return importer.import(s, d);
      },
    }),
  });
  return { reads, result };
}

const bad = badTexts.map(Number);
if (bad.length > 0) {
  const load = () =>
    loadavg()
      .map((l) => l.toFixed(1))
      .join(" ");
  // pg_dump writes each primary key as an ALTER TABLE of its own.
  const variants = bad.map((count) => ({
    count,
    sql: spoiled(/PRIMARY KEY \(id\);$/gm, count, (s) => s.replace(/\)$/, " %)")),
    ms: [] as number[],
    reads: 0,
    skipped: 0,
  }));
  console.log(`\nunreadable statements in the ${first.schema.tables.length}-table dump; load at the start ${load()}`);
  for (let run = 0; run < runs; run++) {
    for (const v of variants) {
      const t0 = performance.now();
      const { reads, result } = await counted(v.sql);
      v.ms.push(performance.now() - t0);
      v.reads = reads;
      v.skipped = result.skipped.length - first.skipped.length;
    }
  }
  const clean = median(variants[0].ms);
  console.log(`${"unreadable".padEnd(11)} ${"median".padStart(9)} ${"(spread)".padStart(16)}  whole reads  × first`);
  for (const v of variants) {
    const spread = `(${Math.round(Math.min(...v.ms))}–${Math.round(Math.max(...v.ms))})`;
    console.log(
      `${String(v.count).padEnd(11)} ${Math.round(median(v.ms)).toString().padStart(6)} ms ${spread.padStart(16)}  ` +
        `${String(v.reads).padStart(11)}  ${(median(v.ms) / clean).toFixed(2)}   (${v.skipped} skipped)`,
    );
  }
  console.log(`load at the end ${load()}`);

  const lost = spoiled(/^CREATE TABLE [^\n]*\($/gm, 2, (s) => s.replace(/\n\)$/, ",\n    x BLAH BLAH\n)"));
  try {
    const { reads, result } = await counted(lost);
    const needs = result.skipped.filter((s) => s.reason.startsWith("Needs table")).length;
    console.log(
      `two unreadable CREATE TABLEs: ${result.schema.tables.length} tables imported, ` +
        `${needs} statements that need them skipped with their lines, ${reads} whole reads`,
    );
  } catch (error) {
    console.log(`two unreadable CREATE TABLEs: the import failed: ${(error as Error).message}`);
  }
}
