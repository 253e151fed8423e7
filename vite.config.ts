import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { createRequire } from "node:module";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { TEST_LIMIT_MS } from "./ui/testLimits";

/** The entry that starts the layout engine ahead of the main bundle. */
const earlyLayoutEngine = "earlyLayoutEngine";

/**
 * Puts the early layout engine's script in the page before the main bundle:
 * module scripts run in the page's order, and this one is tiny, so it runs
 * while the main bundle is still loading.
 */
function startLayoutEngineFirst(): Plugin {
  return {
    name: "quarvel:start-layout-engine-first",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, { bundle }) {
        const entry = Object.values(bundle ?? {}).find(
          (file) => file.type === "chunk" && file.isEntry && file.name === earlyLayoutEngine,
        );
        const first = html.indexOf("<script");
        if (!entry || first < 0) throw new Error(`The build has no ${earlyLayoutEngine} script to put in the page`);
        const tag = `<script type="module" crossorigin src="/${entry.fileName}"></script>\n    `;
        return html.slice(0, first) + tag + html.slice(first);
      },
    },
  };
}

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

// The page is served from the app's own scheme, so every URL is root-relative
// and module workers are emitted as ES modules.
export default defineConfig({
  root: "ui",
  base: "/",
  plugins: [react(), startLayoutEngineFirst()],
  resolve: { alias: [dbmlCoreLib] },
  build: {
    outDir: "../build/ui-dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL("./ui/index.html", import.meta.url)),
        [earlyLayoutEngine]: fileURLToPath(new URL("./ui/diagram/earlyLayoutEngine.ts", import.meta.url)),
      },
      output: { charset: pageCharset },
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
