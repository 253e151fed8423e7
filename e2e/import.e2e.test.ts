// Importing SQL files in the real app: a pg_dump of the PostgreSQL test server
// through the File menu's action, the open dialog and the import dialog, read
// in the page's import worker while the page stays responsive; and an SQLite
// file through the core. Each opens as a new untitled, unsaved tab.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { copyFileSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "./lib/app";

const DUMPS = join(__dirname, "..", "ui", "import", "fixtures");
/** Loading the importer (a large script) and reading the dump, on a busy machine. */
const IMPORT_TIMEOUT_MS = 90_000;

describe("importing SQL files", () => {
  let app: QuarvelApp;
  let dir: string;
  const js = <T>(script: string, ...args: unknown[]) => app.session.execute<T>(script, ...args);
  const clickText = (text: string) =>
    js<boolean>(
      `const b = [...document.querySelectorAll("dialog[open] button")].find((b) => b.textContent === arguments[0]); b?.click(); return !!b;`,
      text,
    );
  const tabTitles = () =>
    js<string[]>(`return [...document.querySelectorAll(".document-tab [role=tab]")].map((t) => t.textContent)`);
  const tableNames = () =>
    js<string[]>(`return [...document.querySelectorAll(".table-node .table-name")].map((n) => n.textContent).sort()`);
  const openImportDialog = async (path: string) => {
    await js(`window.__QUARVEL__.event("menu-action", "import-sql")`);
    await app.answerFileDialog(path, "Open");
    await app.waitFor("the import dialog", async () =>
      (await js<boolean>(`return !!document.querySelector("dialog[open] #sql-import-title")`)) ? true : undefined,
    );
  };

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "quarvel-import-"));
    copyFileSync(join(DUMPS, "pg_dump.sql"), join(dir, "shop.sql"));
    writeFileSync(
      join(dir, "lite.sql"),
      "CREATE TABLE authors (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL);\n" +
        "CREATE TABLE books (id INTEGER PRIMARY KEY, author_id INTEGER REFERENCES authors (id));\n",
    );
    app = await QuarvelApp.start();
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("imports a pg_dump in the worker, lists what it skipped and opens the schema as a new tab", async () => {
    await openImportDialog(join(dir, "shop.sql"));
    expect(await js(`return document.querySelector("dialog[open] .modal-path").textContent`)).toBe(
      join(dir, "shop.sql"),
    );
    expect(await js(`return document.querySelector("dialog[open] select").value`)).toBe("postgres");
    expect(await clickText("取り込む")).toBe(true);

    // The page answers scripts while the import runs: its progress is shown, then the result view.
    const seen = new Set<string>();
    const done = await app.waitFor(
      "the import's result",
      async () => {
        const state = await js<{ status: string | null; result: string | null; error: string | null }>(
          `return {
             status: document.querySelector("dialog[open] [role=status]")?.textContent ?? null,
             result: document.querySelector("dialog[open] .skipped-list") ? document.querySelector("dialog[open] .modal-body > p:nth-of-type(2)").textContent : null,
             error: document.querySelector("dialog[open] [role=alert]")?.textContent ?? null,
           }`,
        );
        if (state.status) seen.add(state.status);
        if (state.error) throw new Error(`The import failed: ${state.error}`);
        return state.result ?? undefined;
      },
      IMPORT_TIMEOUT_MS,
    );
    expect(seen.size).toBeGreaterThan(0);
    expect(done).toMatch(/^取り込みました。次の \d+ 文は解釈できなかったため、スキップしました。$/);
    const skipped = await js<string[]>(
      `return [...document.querySelectorAll("dialog[open] .skipped-list pre")].map((p) => p.textContent)`,
    );
    expect(skipped.some((s) => s.includes("CREATE VIEW public.big_orders"))).toBe(true);

    await clickText("完了");
    expect(await js(`return !!document.querySelector("dialog[open]")`)).toBe(false);
    await app.waitFor("four cards", async () => ((await tableNames()).length === 4 ? true : undefined));
    expect(await tableNames()).toEqual(["customers", "products", "sales.order_items", "sales.orders"]);
    // The pristine start-up tab was replaced by the import, untitled and unsaved.
    expect(await tabTitles()).toEqual(["Untitled.dbml ●"]);
  });

  it("imports an SQLite file through the core into a second tab", async () => {
    await openImportDialog(join(dir, "lite.sql"));
    await js(
      `const s = document.querySelector("dialog[open] select"); s.value = "sqlite"; s.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await app.waitFor("the SQLite note", async () =>
      (await js<boolean>(`return !!document.querySelector("dialog[open] .field-note")`)) ? true : undefined,
    );
    await clickText("取り込む");
    await app.waitFor(
      "the dialog to close",
      async () => ((await js<boolean>(`return !!document.querySelector("dialog[open]")`)) ? undefined : true),
      IMPORT_TIMEOUT_MS,
    );
    await app.waitFor("two cards", async () => ((await tableNames()).length === 2 ? true : undefined));
    expect(await tableNames()).toEqual(["authors", "books"]);
    expect(await tabTitles()).toEqual(["Untitled.dbml ●", "Untitled.dbml ●"]);
  });
});
