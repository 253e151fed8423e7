// What the window draws at its default size (800×600), read back from the
// page's boxes and, where only the drawing tells, from screenshots: the
// diagram's controls, card text at the zooms the canvas reaches, the room the
// diagram gets, the AI panel's settings and the SQL import dialog's path.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "./lib/app";
import { pageOf } from "./lib/page";
import { inkExtent, screenshotPixels, type Rect } from "./lib/screenshot";

/** Names made of underscores only: whatever of them is drawn is an underscore. */
const LOW = "__________";
const DBML = `Table ${LOW} {
  ${LOW} ${LOW}
  user_id integer
}
`;
/** The full-size cards' zooms that the test steps through (below 0.5 cards show headers only). */
const FULL_MODE_ZOOM = 0.5;
const LARGEST_ZOOM = 1.5;

interface Box extends Rect {
  right: number;
  bottom: number;
}

describe("the window as drawn", () => {
  let app: QuarvelApp;
  let page: ReturnType<typeof pageOf>;
  let dir: string;
  const box = (selector: string) =>
    page.js<Box | null>(
      `const e = document.querySelector(arguments[0]);
       if (!e) return null;
       const r = e.getBoundingClientRect();
       return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };`,
      selector,
    );
  const zoom = () =>
    page.js<number>(
      `return Number(/scale\\(([\\d.]+)\\)/.exec(document.querySelector(".react-flow__viewport").style.transform)?.[1] ?? 0)`,
    );
  /** Clicks a zoom control and waits until the zoom has changed. */
  const zoomBy = async (control: "zoomin" | "zoomout") => {
    const before = await zoom();
    await page.js(`document.querySelector(".react-flow__controls-${control}").click()`);
    return app.waitFor(`the zoom to leave ${before}`, async () => {
      const now = await zoom();
      return now !== before ? now : undefined;
    });
  };

  beforeAll(async () => {
    app = await QuarvelApp.start();
    page = pageOf(app);
    dir = mkdtempSync(join(tmpdir(), "quarvel-look-"));
    writeFileSync(join(dir, "low.dbml"), DBML);
    await page.open(join(dir, "low.dbml"));
    await app.waitFor("the card", async () => ((await page.cards()).length === 1 ? true : undefined));
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("draws the zoom and fit buttons opaque, each with its icon", async () => {
    const buttons = await page.js<{ name: string; rect: Rect; background: string }[]>(
      `return [...document.querySelectorAll(".react-flow__controls-button")].map((b) => {
         const r = b.getBoundingClientRect();
         return { name: b.className, rect: { x: r.x + 3, y: r.y + 3, width: r.width - 6, height: r.height - 6 },
                  background: getComputedStyle(b).backgroundColor };
       })`,
    );
    expect(buttons.map((b) => b.name.match(/controls-(zoomin|zoomout|fitview)/)?.[1])).toEqual([
      "zoomin",
      "zoomout",
      "fitview",
    ]);
    const surface = await page.js<string>(
      `const probe = document.createElement("div");
       probe.style.background = "var(--surface)";
       document.querySelector(".diagram").append(probe);
       const colour = getComputedStyle(probe).backgroundColor;
       probe.remove();
       return colour;`,
    );
    // Opaque in the theme's surface colour: the canvas's dots do not show through.
    for (const b of buttons) expect(b.background, b.name).toBe(surface);
    const drawn = await screenshotPixels(
      app,
      buttons.map((b) => b.rect),
    );
    // Each icon is drawn across most of the button: "+" and "−" are about 12 pixels wide.
    drawn.forEach((pixels, i) => expect(inkExtent(pixels).columns, buttons[i].name).toBeGreaterThanOrEqual(8));
  });

  it("keeps the underscores of a card's name, column names and types at every zoom", async () => {
    while ((await zoom()) >= FULL_MODE_ZOOM * 1.2) await zoomBy("zoomout");
    if ((await zoom()) < FULL_MODE_ZOOM) await zoomBy("zoomin");
    const seen: number[] = [];
    for (let level = await zoom(); level <= LARGEST_ZOOM; level = await zoomBy("zoomin")) {
      seen.push(level);
      const parts = await app.waitFor(`the card's text at zoom ${level}`, async () => {
        const found = await page.js<{ what: string; rect: Rect; inside: boolean }[]>(
          `const pane = document.querySelector(".diagram").getBoundingClientRect();
           const card = document.querySelector(".table-node");
           return [".table-name", ".column-name", ".column-type"].map((what) => {
             const r = card.querySelector(what).getBoundingClientRect();
             return { what, rect: { x: r.x, y: r.y, width: r.width, height: r.height },
                      inside: r.left >= pane.left && r.right <= pane.right && r.top >= pane.top && r.bottom <= pane.bottom };
           });`,
        );
        return found.length === 3 ? found : undefined;
      });
      const shown = parts.filter((p) => p.inside);
      const drawn = await screenshotPixels(
        app,
        shown.map((p) => p.rect),
      );
      drawn.forEach((pixels, i) =>
        expect(inkExtent(pixels, 60).columns, `${shown[i].what} at zoom ${level}`).toBeGreaterThan(0),
      );
    }
    // The steps reached several zooms, fractional ones among them.
    expect(seen.some((z) => z < 1) && seen.some((z) => z > 1)).toBe(true);
    // The cut lines' room does not change the card's size, which the canvas and the layout rely on.
    expect(await page.js(`return document.querySelector(".table-node").offsetHeight`)).toBe(40 + 2 * 28);
    await page.menu("zoom-to-fit");
  });

  it("gives the diagram the room of an inspector with nothing to edit, and 340 px to one with a table", async () => {
    const workbench = (await box(".workbench"))!;
    const diagram = (await box(".canvas-pane"))!;
    const empty = (await box(".inspector"))!;
    expect(empty.width).toBeLessThan(340);
    expect(empty.right).toBe(workbench.right);
    expect(diagram.right).toBe(empty.x);
    // The pane's tabs then fit on one row above the diagram.
    const tabTops = await page.js<number[]>(
      `return [...document.querySelectorAll(".preview-tabs [role=tab]")].map((t) => t.getBoundingClientRect().top)`,
    );
    expect(new Set(tabTops).size).toBe(1);

    await page.selectCard(LOW);
    const inspector = (await box(".inspector"))!;
    expect(inspector.width).toBe(340);
    expect(inspector.right).toBe(workbench.right);
    expect((await box(".canvas-pane"))!.right).toBe(inspector.x);
    await page.js(`document.querySelector(".react-flow__pane").click()`);
    await app.waitFor("the empty inspector", async () =>
      (await page.textOf(".inspector"))?.includes("テーブルを選択して編集") ? true : undefined,
    );

    // A wide window keeps the inspector's full column also while it is empty.
    const resize = async (width: number, height: number) => {
      await app.session.command("POST", "/window/rect", { width, height });
      await app.waitFor(`a ${width} px wide page`, async () =>
        (await page.js<number>(`return window.innerWidth`)) === width ? true : undefined,
      );
    };
    await resize(1280, 900);
    try {
      expect((await box(".inspector"))!.width).toBe(340);
    } finally {
      await resize(800, 600);
    }
  });

  it("fits the AI panel's settings into the panel, fields in one column, below the toolbar", async () => {
    await page.js(`document.querySelector("#toolbar-assistant .ai-toggle").click()`);
    await app.waitFor("the AI panel", async () =>
      (await page.js<boolean>(`return !document.querySelector(".ai-panel").hidden`)) ? true : undefined,
    );
    await page.js(`document.querySelector(".ai-settings > summary").click()`);
    const layout = () =>
      page.js<{
        panel: { left: number; right: number };
        sideways: number;
        fields: { name: string; left: number; right: number }[];
        buttons: { name: string; left: number; right: number }[];
        covered: string[];
      }>(
        `const panel = document.querySelector(".ai-panel").getBoundingClientRect();
         const chat = document.querySelector(".ai-chat");
         const visible = (e) => e.getClientRects().length > 0;
         const edges = (e) => ({ name: e.getAttribute("aria-label") ?? e.textContent.trim(),
                                 left: Math.round(e.getBoundingClientRect().left), right: Math.round(e.getBoundingClientRect().right) });
         const settings = document.querySelector(".ai-settings");
         return {
           panel: { left: panel.left, right: panel.right },
           sideways: chat.scrollWidth - chat.clientWidth,
           fields: [...settings.querySelectorAll("select, input:not([type=checkbox])")].filter(visible).map(edges),
           buttons: [...settings.querySelectorAll("label + button")].filter(visible).map(edges),
           covered: [...document.querySelectorAll(".toolbar button")].filter((b) => {
             const r = b.getBoundingClientRect();
             const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
             return !b.contains(hit);
           }).map((b) => b.textContent),
         };`,
      );
    for (const provider of ["anthropic", "openai"]) {
      await page.js(
        `const s = document.querySelector("select[aria-label='AI プロバイダ']");
         s.value = arguments[0];
         s.dispatchEvent(new Event("change", { bubbles: true }));`,
        provider,
      );
      await app.waitFor(`the ${provider} settings`, async () =>
        (await page.js<string>(`return document.querySelector("select[aria-label='AI プロバイダ']").value`)) ===
        provider
          ? true
          : undefined,
      );
      const seen = await layout();
      expect(seen.sideways, provider).toBe(0);
      expect(seen.covered, provider).toEqual([]);
      const column = seen.fields[0].left;
      for (const item of [...seen.fields, ...seen.buttons]) {
        expect(item.left, `${provider}: ${item.name}`).toBe(column);
        expect(item.right, `${provider}: ${item.name}`).toBeLessThanOrEqual(seen.panel.right);
      }
      // The judgement service's key field is among them, in the same column.
      expect(seen.fields.map((f) => f.name)).toContain("Pelk API キー");
    }
    await page.js(`document.querySelector("#toolbar-assistant .ai-toggle").click()`);
  });

  it("shows the SQL import dialog's path across the dialog", async () => {
    const sql = join(dir, "schema.sql");
    writeFileSync(sql, "CREATE TABLE a (id integer);\n");
    await page.menu("import-sql");
    await app.answerFileDialog(sql, "Open");
    await app.waitFor("the import dialog", async () =>
      (await page.js<boolean>(`return !!document.querySelector("dialog[open] #sql-import-title")`)) ? true : undefined,
    );
    const lines = () =>
      page.js<{ text: string; lines: number; width: number; row: number }[]>(
        `const row = document.querySelector("dialog[open] .field-row").getBoundingClientRect().width;
         return [...document.querySelectorAll("dialog[open] :is(.modal-path, .field-note)")].map((p) => {
           const range = document.createRange();
           range.selectNodeContents(p);
           const tops = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
           return { text: p.textContent, lines: tops.size, width: p.getBoundingClientRect().width, row };
         });`,
      );
    const [path] = await lines();
    expect(path.text).toBe(sql);
    expect(path.lines).toBe(1);
    expect(path.width).toBe(path.row);

    await page.js(
      `const s = document.querySelector("dialog[open] select");
       s.value = "sqlite";
       s.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    const note = await app.waitFor("the SQLite note", async () => (await lines())[1]);
    expect(note.text.startsWith("SQLite はテーブルとインデックスの DDL のみ取り込めます。")).toBe(true);
    expect(note.width).toBe(note.row);
    expect(await page.clickText("キャンセル")).toBe(true);
  });

  it("fits the inspector's column grid into its column, a new column's name typed over, a composite key ticked", async () => {
    await page.selectCard(LOW);
    /** Every field of the grid against the inspector's inside, and what a click at the last row's name hits. */
    const grid = () =>
      page.js<{ outside: string[]; hidden: number; hit: boolean; names: string[] }>(
        `const inspector = document.querySelector(".inspector");
         const box = inspector.getBoundingClientRect();
         const right = box.left + inspector.clientLeft + inspector.clientWidth;
         const grid = document.querySelector(".column-grid");
         const fields = [...grid.querySelectorAll("input")];
         const names = [...grid.querySelectorAll(".column-row")].map((r) => r.querySelector("input"));
         const last = names.at(-1).getBoundingClientRect();
         return {
           outside: fields.filter((f) => { const r = f.getBoundingClientRect(); return r.left < box.left || r.right > right; })
             .map((f) => f.getAttribute("aria-label")),
           hidden: grid.scrollWidth - grid.clientWidth,
           hit: document.elementFromPoint(last.left + last.width / 2, last.top + last.height / 2) === names.at(-1),
           names: names.map((n) => n.value),
         };`,
      );
    const before = await grid();
    expect(before.outside).toEqual([]);
    expect(before.hidden).toBe(0);

    // "Add column" hands over its made-up name selected: typing replaces it.
    expect(await page.clickText("Add column")).toBe(true);
    await app.waitFor("the new column's name in focus", async () =>
      (await page.js<string | null>(`return document.activeElement?.getAttribute("aria-label") ?? null`)) ===
      "Column 3 name"
        ? true
        : undefined,
    );
    for (const ch of "issued_at") await app.session.keys(ch);
    await app.session.keys("\uE004");
    await app.waitFor("the typed name", async () =>
      (await grid()).names.join(",") === `${LOW},user_id,issued_at` ? true : undefined,
    );
    const after = await grid();
    expect(after.outside).toEqual([]);
    expect(after.hidden).toBe(0);
    expect(after.hit).toBe(true);

    // The columns of a primary key declared as an index show it too.
    writeFileSync(
      join(dir, "keys.dbml"),
      "Table line {\n  order_id integer\n  n integer\n  note text\n  indexes {\n    (order_id, n) [pk]\n  }\n}\n",
    );
    await page.open(join(dir, "keys.dbml"));
    await page.selectCard("line");
    expect(
      await page.js(
        `return [...document.querySelectorAll(".column-row")].map((r) => r.querySelector("input[aria-label$=' pk']").checked)`,
      ),
    ).toEqual([true, true, false]);
  });
});
