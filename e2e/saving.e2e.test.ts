// Saving documents that have no file yet, or whose positions the diagram is
// still placing: the save leaves the tab clean, writes the positions on the
// canvas, and the app's own write is never taken for a change made outside.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "./lib/app";
import { pageOf } from "./lib/page";
import { pressKeys, typeText, windowOf } from "./lib/x11";

/** Long enough for the watch of a freshly saved file to have made its first check and seen the core's events. */
const SETTLE_MS = 3_000;
/** Placing a few cards takes well under a second; this only bounds a hang on a busy machine. */
const LAYOUT_WAIT_MS = 60_000;

describe("saving in the real app", () => {
  let app: QuarvelApp;
  let page: ReturnType<typeof pageOf>;
  let dir: string;
  let window: string;

  const sidecarOf = (path: string) =>
    JSON.parse(readFileSync(path.replace(/\.dbml$/, ".quarvel.json"), "utf8")) as {
      tables: Record<string, [number, number]>;
    };
  /** Waits a while and fails as soon as the outside-change banner shows. */
  const noBannerFor = async (ms: number) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      expect(await page.textOf(".external-changes")).toBeNull();
      await new Promise((r) => setTimeout(r, 200));
    }
  };
  const expectSavedAsShown = async (path: string, tables: number) => {
    const onDisk = sidecarOf(path).tables;
    const shown = await page.cards();
    expect(shown.length).toBe(tables);
    expect(Object.keys(onDisk).sort()).toEqual(shown.map((c) => c.id).sort());
    for (const card of shown) expect(onDisk[card.id]).toEqual([card.x, card.y]);
  };

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "quarvel-saving-"));
    app = await QuarvelApp.start();
    page = pageOf(app);
    window = windowOf(app.pid);
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("saves a new document clean, with the positions the diagram placed while the dialog was open", async () => {
    const before = (await page.tabTitles()).length;
    pressKeys(window, "ctrl+n");
    await app.waitFor("the new tab", async () => ((await page.tabTitles()).length === before + 1 ? true : undefined));
    // Straight away: the diagram places the sample's tables while the save dialog is open.
    pressKeys(window, "ctrl+s");
    await app.waitFor(
      "the cards placed behind the dialog",
      async () => ((await page.cards()).length === 2 ? true : undefined),
      LAYOUT_WAIT_MS,
    );
    const path = join(dir, "fresh.dbml");
    await app.answerFileDialog(join(dir, "fresh"), "Save");
    await page.waitText(".statusbar", "変更なし");
    expect((await page.tabTitles()).at(-1)).toBe("fresh.dbml");
    await noBannerFor(SETTLE_MS);
    expect((await page.tabTitles()).at(-1)).toBe("fresh.dbml");
    await expectSavedAsShown(path, 2);
  });

  it("closes a dirty untitled tab after saving it from the unsaved-changes question", async () => {
    pressKeys(window, "ctrl+n");
    const count = await app.waitFor(
      "the new tab",
      async () => {
        const titles = await page.tabTitles();
        return titles.at(-1) === "Untitled.dbml" && (await page.cards()).length === 2 ? titles.length : undefined;
      },
      LAYOUT_WAIT_MS,
    );
    await page.js(`document.querySelector(".editor .cm-content").focus()`);
    pressKeys(window, "ctrl+End");
    typeText(window, "Table extra {}");
    // Key presses reach the editor in their own time on a loaded machine; a close
    // clicked before the last of them would take the rest into the question.
    await app.waitFor("the typed table in the editor", async () =>
      (await page.js<string | null>(
        `return [...document.querySelectorAll(".editor .cm-line")].at(-1)?.textContent ?? null`,
      )) === "Table extra {}"
        ? true
        : undefined,
    );
    // Close and answer "保存" before the typing is parsed: the new table is placed while the save dialog is open.
    await page.js(
      `document.querySelector(".document-tab.selected .document-tab-close").click();
       const start = Date.now();
       const answer = () => {
         const save = [...document.querySelectorAll("dialog[open] button")].find((b) => b.textContent === "保存");
         if (save) save.click();
         else if (Date.now() - start < 5000) requestAnimationFrame(answer);
       };
       answer();`,
    );
    await app.waitFor(
      "the new table placed behind the dialog",
      async () => ((await page.cards()).length === 3 ? true : undefined),
      LAYOUT_WAIT_MS,
    );
    const path = join(dir, "closed.dbml");
    await app.answerFileDialog(join(dir, "closed"), "Save");
    await app.waitFor("the tab to close", async () =>
      (await page.tabTitles()).length === count - 1 ? true : undefined,
    );
    expect(readFileSync(path, "utf8")).toContain("Table extra {}");
    expect(Object.keys(sidecarOf(path).tables).sort()).toEqual(["extra", "orders", "users"]);
  });

  it("saves a large file opened without positions once, without reporting its own write", async () => {
    const path = join(dir, "large.dbml");
    const tables = Array.from(
      { length: 300 },
      (_, i) => `Table t${String(i).padStart(3, "0")} {\n  id integer [pk]\n  name text\n}\n`,
    );
    writeFileSync(path, tables.join("\n"));
    await page.open(path);
    await app.waitFor("the grid", async () => ((await page.cards()).length === 300 ? true : undefined), LAYOUT_WAIT_MS);
    expect(existsSync(path.replace(/\.dbml$/, ".quarvel.json"))).toBe(false);
    await page.clickText("Save");
    await page.waitText(".statusbar", "変更なし");
    await noBannerFor(SETTLE_MS);
    expect(await page.textOf(".document-name")).toBe("large.dbml");
    expect(readFileSync(path, "utf8")).toBe(tables.join("\n"));
    await expectSavedAsShown(path, 300);
  });
});
