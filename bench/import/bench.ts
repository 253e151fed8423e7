// SQL-file import of a dump: importSql (cutting, filtering, the importer,
// literal and type repair, parsing) against the bare @dbml/core importer on
// the statements importSql hands it, in the same run. Median of RUNS runs
// after one warm-up run.
// Usage: node bench.mjs DIALECT DUMP_FILE [RUNS]
import { importer } from "@dbml/core";
import { readFileSync } from "node:fs";
import { performance } from "node:perf_hooks";
import { importSql, isSupportedStatement } from "../../ui/import/importSql";
import { placeholderPrefix, scanStatements, type ImportDialect } from "../../ui/import/statementScanner";

const [dialect, file, runsText] = process.argv.slice(2) as [ImportDialect, string, string?];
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

const loadImporter = async () => ({ import: (s: string, d: ImportDialect) => importer.import(s, d) });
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
