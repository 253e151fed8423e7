import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { uneval } from "devalue";
import { createRequire } from "node:module";
import { dirname } from "node:path";
import { TEST_LIMIT_MS } from "./ui/testLimits";

/**
 * @dbml/core's published lib/ folder, whose parts its package does not
 * export: the SQL import parses statement by statement with them
 * (ui/import/statementImporter.ts). bench/import bundles with the same alias.
 */
export const dbmlCoreLib = {
  find: "@dbml/core/lib",
  replacement: dirname(createRequire(import.meta.url).resolve("@dbml/core")),
};

/**
 * Scripts are written in ASCII, other characters escaped: the web view then
 * keeps their text in one byte a character, and decodes and parses it
 * faster than text with a single character beyond ASCII (the labels).
 */
const pageCharset = "ascii";

/**
 * The DBML language's modules only define things, so one whose exports go
 * unused is left out. Code that loads at start imports the language's one
 * entry (ui/dbml/index.ts), and without this the SQL dialects' rules, whose
 * tables are built by calls, came into the main script with it.
 */
const definesOnly = (id: string) => /\/ui\/dbml\//.test(id);

/**
 * "virtual:start-parse": the start-up sample's parse and lint, made by the
 * page's own parser as the page is built. Parsing it at start ran the parser
 * and the lint in a fresh engine's slowest tier before the first render.
 */
function startParse(): Plugin {
  const id = "virtual:start-parse";
  return {
    name: "quarvel-start-parse",
    resolveId: (source) => (source === id ? `\0${id}` : null),
    async load(source) {
      if (source !== `\0${id}`) return null;
      const [{ parseAndLint }, { parseSidecar }, { sampleDbml }] = await Promise.all([
        import("./ui/document/store/parse"),
        import("./ui/dbml/sidecar"),
        import("./ui/document/store/sample"),
      ]);
      try {
        // An object the parse reaches more than once is made once and shared, as in the parse.
        return `export const startParse = ${uneval(parseAndLint(sampleDbml, parseSidecar(null)))};\n`;
      } catch (error) {
        this.error(`The start-up sample's parse cannot be built in: ${String(error)}`);
      }
    },
  };
}

// The page is served from the app's own scheme, so every URL is root-relative
// and module workers are emitted as ES modules.
export default defineConfig({
  root: "ui",
  base: "/",
  plugins: [react(), startParse()],
  resolve: { alias: [dbmlCoreLib] },
  build: {
    outDir: "../build/ui-dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: { charset: pageCharset },
      treeshake: { moduleSideEffects: (id) => !definesOnly(id) },
    },
  },
  worker: { format: "es", rollupOptions: { output: { charset: pageCharset } } },
  test: {
    root: ".",
    include: ["ui/**/*.test.ts", "ui/**/*.test.tsx"],
    environment: "node",
    setupFiles: ["ui/testSetup.ts"],
    testTimeout: TEST_LIMIT_MS,
    hookTimeout: TEST_LIMIT_MS,
  },
});
