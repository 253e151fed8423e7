// The bench and, when BEFORE_TREE names a copy of another tree, that tree's
// importSql, bundled for Node into OUT with the page's alias to @dbml/core's
// lib/ (vite.config.ts).
import { defineConfig, type RolldownOptions } from "rolldown";
import { dbmlCoreLib } from "../../vite.config";

const out = process.env.OUT;
if (!out) throw new Error("OUT names the folder for the bundles");
const bundle = (input: string, file: string): RolldownOptions => ({
  input,
  platform: "node",
  resolve: { alias: { [dbmlCoreLib.find]: dbmlCoreLib.replacement } },
  output: { format: "esm", file: `${out}/${file}`, codeSplitting: false },
  logLevel: "warn",
});
const before = process.env.BEFORE_TREE;
export default defineConfig([
  bundle("bench/import/bench.ts", "bench.mjs"),
  ...(before ? [bundle(`${before}/ui/import/importSql.ts`, "before.mjs")] : []),
]);
