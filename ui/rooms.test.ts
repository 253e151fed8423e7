// The page's folders ("rooms") stand in one order: a room imports only rooms
// below it, never one above it or beside it. ARCHITECTURE.md explains the order;
// this test keeps it. A new folder under ui/ must be given its place here.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { describe, expect, it } from "vitest";

/** Rank of each room; equal ranks may not import each other. */
const roomRanks: Readonly<Record<string, number>> = {
  platform: 0,
  dbml: 1,
  views: 2,
  document: 3,
  connections: 4,
  import: 5,
  data: 5,
  diff: 6,
  ai: 7,
  diagram: 8,
  grouping: 9,
  export: 9,
  shell: 10,
};

const UI = resolve(__dirname);
const SOURCE = /\.(?:ts|tsx|js|mjs)$/;
/** `import … from "x"`, `export … from "x"`, `import "x"`, `import("x")` and `new URL("x", import.meta.url)`. */
const SPECIFIERS = [
  /\b(?:import|export)\s[^'"]*?\bfrom\s*["']([^"']+)["']/g,
  /\bimport\s*["']([^"']+)["']/g,
  /\bimport\(\s*["']([^"']+)["']\s*\)/g,
  /\bnew URL\(\s*["']([^"']+)["']\s*,\s*import\.meta\.url/g,
];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return SOURCE.test(entry.name) ? [path] : [];
  });
}

/**
 * The room a path under ui/ belongs to, a room's own folder included (an import of "../diff" reaches
 * its index); null for files at the top (the page's entry).
 */
function roomOf(path: string): string | null {
  const parts = relative(UI, path).split(sep);
  return parts.length > 1 || parts[0] in roomRanks ? parts[0] : null;
}

/** Relative specifiers of one source text. */
function relativeImports(text: string): string[] {
  const found = SPECIFIERS.flatMap((pattern) => [...text.matchAll(pattern)].map((m) => m[1]));
  return [...new Set(found)].filter((s) => s.startsWith("."));
}

/**
 * Outside ui/ the page may read only data that the core reads too (each engine's
 * grammar table in src/dialects/forms/), never the core's code.
 */
const SHARED_DATA = /^\.\.\/src\/.*\.json$/;

/** Every import that runs sideways or upwards, or out of the page, as "file → target". */
function roomViolations(files: readonly string[], read: (file: string) => string): string[] {
  const found: string[] = [];
  for (const file of files) {
    const from = roomOf(file);
    if (from === null) continue;
    for (const specifier of relativeImports(read(file))) {
      const target = resolve(dirname(file), specifier);
      const outside = relative(UI, target).split(sep).join("/");
      if (outside.startsWith("../")) {
        if (!SHARED_DATA.test(outside)) found.push(`${relative(UI, file)} → ${specifier}`);
        continue;
      }
      const to = roomOf(target);
      if (to === null || to === from) continue;
      if (!(roomRanks[to] < roomRanks[from])) found.push(`${relative(UI, file)} → ${specifier}`);
    }
  }
  return found;
}

describe("rooms of the page", () => {
  const files = sourceFiles(UI);

  it("gives every folder a rank", () => {
    const folders = readdirSync(UI, { withFileTypes: true }).filter((e) => e.isDirectory());
    expect(folders.map((e) => e.name).filter((name) => !(name in roomRanks))).toEqual([]);
  });

  it("imports only downwards", () => {
    expect(roomViolations(files, (file) => readFileSync(file, "utf8"))).toEqual([]);
  });

  it.each<[string, string, string, boolean]>([
    ["a lower room", "document/a.ts", 'import { invoke } from "../platform/bridge";', true],
    ["its own room", "document/store/a.ts", 'export * from "../documentStore";', true],
    ["the language from a higher room", "document/a.ts", 'import { parseDbml } from "../dbml";', true],
    ["a room from the language", "dbml/a.ts", 'import { x } from "../document/x";', false],
    ["a higher room through its folder's index", "import/a.test.ts", 'import { diffSchemas } from "../diff";', false],
    ["a view helper from a higher room", "diff/a.ts", 'import { ModalDialog } from "../views/ModalDialog";', true],
    [
      "the document from a view helper",
      "views/a.ts",
      'import { useDocumentStore } from "../document/documentStore";',
      false,
    ],
    ["a higher room", "document/a.ts", 'import { saveDocument } from "../shell/saveDocument";', false],
    ["a higher room, type only", "document/a.ts", 'import type { X } from "../export/x";', false],
    ["a room of the same rank", "data/a.ts", 'import "../import/x";', false],
    ["a higher room, dynamically", "diff/a.ts", 'const m = await import("../export/x");', false],
    ["a worker of a higher room", "diff/a.ts", 'new Worker(new URL("../diagram/w.ts", import.meta.url));', false],
    ["a room from two levels down", "document/store/a.ts", 'import { x } from "../../shell/x";', false],
    ["the core's grammar table", "export/a.test.ts", 'import f from "../../src/dialects/forms/mysql.json";', true],
    ["the core's code", "export/a.ts", 'import { x } from "../../src/dialects/mysql.cpp";', false],
    ["a file beside the page", "export/a.ts", 'import { x } from "../../scripts/x.mjs";', false],
  ])("%s", (_name, file, text, allowed) => {
    const violations = roomViolations([join(UI, file)], () => text);
    expect(violations.length === 0).toBe(allowed);
  });
});
