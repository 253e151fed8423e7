// Automatic grouping in the real app: the dialog on a 30-table document
// proposes its groups, applies them with a new layout, the diagram shows the
// group areas, and one undo takes back both the groups and the positions.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { QuarvelApp } from "./lib/app";

/** Five domains of six tables each: a chain of references inside each, nothing between them. */
const DOMAINS = ["crm", "inv", "hr", "pay", "ship"];
const NAMES = ["accounts", "contacts", "deals", "notes", "tasks", "events"];
const TABLES = DOMAINS.flatMap((d) => NAMES.map((n) => `${d}_${n}`));

function fixture(): { dbml: string; sidecar: string } {
  const blocks = DOMAINS.flatMap((d) =>
    NAMES.map((n, i) => {
      const parent = i > 0 ? `\n  parent_id integer [ref: > ${d}_${NAMES[i - 1]}.id]` : "";
      return `Table ${d}_${n} {\n  id integer [pk]${parent}\n  label text\n}\n`;
    }),
  );
  const tables: Record<string, [number, number]> = {};
  TABLES.forEach((t, i) => (tables[t] = [40 + (i % 6) * 352, 40 + Math.floor(i / 6) * 240]));
  const sidecar = { lint: { disable: [], naming: "off" }, tables, version: 1, views: {} };
  return { dbml: blocks.join("\n"), sidecar: JSON.stringify(sidecar) };
}

/** Generous bounds for a loaded machine; they only stop a hang. */
const LAYOUT_WAIT_MS = 60_000;
const DIALOG_WAIT_MS = 15_000;

describe("automatic grouping in the app", () => {
  let app: QuarvelApp;
  const js = <T>(script: string, ...args: unknown[]) => app.session.execute<T>(script, ...args);
  const cards = () =>
    js<Record<string, string>>(
      `return Object.fromEntries([...document.querySelectorAll(".react-flow__node-table")].map((n) => [n.dataset.id, n.style.transform]))`,
    );
  const areas = () =>
    js<string[]>(`return [...document.querySelectorAll(".group-area")].map((a) => a.textContent).sort()`);

  beforeAll(async () => {
    const dir = mkdtempSync(join(tmpdir(), "quarvel-autogroup-"));
    const { dbml, sidecar } = fixture();
    writeFileSync(join(dir, "domains.dbml"), dbml);
    writeFileSync(join(dir, "domains.quarvel.json"), sidecar);
    app = await QuarvelApp.start();
    await js(`window.__QUARVEL__.event("open-recent", arguments[0])`, join(dir, "domains.dbml"));
    await app.waitFor(
      "the opened document",
      async () =>
        (await js<string>(`return document.querySelector(".document-name")?.textContent ?? ""`)).startsWith(
          "domains.dbml",
        )
          ? true
          : undefined,
      LAYOUT_WAIT_MS,
    );
    await js(`window.__QUARVEL__.event("menu-action", "zoom-to-fit")`);
    await app.waitFor(
      "the 30 cards",
      async () => (Object.keys(await cards()).length === TABLES.length ? true : undefined),
      LAYOUT_WAIT_MS,
    );
  }, 3 * LAYOUT_WAIT_MS);
  afterAll(async () => {
    await app?.stop();
  });

  it("proposes one group per domain, applies them in one step and takes them back with one undo", async () => {
    const before = await cards();
    expect(await areas()).toEqual([]);
    await js(`window.__QUARVEL__.event("menu-action", "auto-group")`);
    const rows = await app.waitFor(
      "the proposed groups",
      async () => {
        const found = await js<{ name: string; count: string }[]>(
          `return [...document.querySelectorAll("dialog[open] .auto-group-row")].map((r) => ({
             name: r.querySelector(".auto-group-name").value,
             count: r.querySelector(".auto-group-count").textContent,
           }))`,
        );
        return found.length > 0 ? found : undefined;
      },
      DIALOG_WAIT_MS,
    );
    expect(rows.map((r) => r.name).sort()).toEqual([...DOMAINS].sort());
    expect(rows.every((r) => r.count === "6 テーブル")).toBe(true);
    expect(await js<string>(`return document.querySelector("#auto-group-title").textContent`)).toBe(
      "Auto Group Tables",
    );
    // "すべて組み直す" needs existing groups
    expect(await js<boolean>(`return document.querySelector('input[value="all"]').disabled`)).toBe(true);
    // whatever the AI check says (no key is stored here), the computed proposal stays usable
    const apply = await js<{ text: string; disabled: boolean }>(
      `const b = document.querySelector("dialog[open] .button-primary"); return { text: b.textContent, disabled: b.disabled }`,
    );
    expect(apply).toEqual({ text: "5 個のグループを作成", disabled: false });
    await js(`document.querySelector("dialog[open] .button-primary").click()`);
    await app.waitFor(
      "the dialog to close",
      async () => ((await js<boolean>(`return !document.querySelector("dialog[open]")`)) ? true : undefined),
      LAYOUT_WAIT_MS,
    );
    // the canvas draws only what is in view: fit the new layout first
    await js(`window.__QUARVEL__.event("menu-action", "zoom-to-fit")`);
    const grouped = await app.waitFor("the group areas", async () => {
      const found = await areas();
      return found.length === DOMAINS.length ? found : undefined;
    });
    expect(grouped).toEqual([...DOMAINS].sort());
    const laidOut = await app.waitFor("every card in view", async () => {
      const found = await cards();
      return Object.keys(found).length === TABLES.length ? found : undefined;
    });
    expect(laidOut).not.toEqual(before);

    await js(`window.__QUARVEL__.event("menu-action", "undo")`);
    await app.waitFor("the groups to go", async () => ((await areas()).length === 0 ? true : undefined));
    await js(`window.__QUARVEL__.event("menu-action", "zoom-to-fit")`);
    await app.waitFor("the first positions", async () =>
      JSON.stringify(await cards()) === JSON.stringify(before) ? true : undefined,
    );
    expect(await cards()).toEqual(before);
  });
});
