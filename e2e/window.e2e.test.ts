// The window as it first opens (800×600): the toolbar's document name, the
// source pane collapsed and expanded from the keyboard, and the tab keys,
// all with real key presses through the X server.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "./lib/app";
import { pageOf } from "./lib/page";
import { pressKeys, windowOf } from "./lib/x11";

/** The narrowest the toolbar's document name may get and still be read. */
const READABLE_NAME_PX = 80;

interface Box {
  left: number;
  right: number;
  width: number;
}

describe("the window at its default size", () => {
  let app: QuarvelApp;
  let page: ReturnType<typeof pageOf>;
  let window: string;
  const box = (selector: string) =>
    page.js<Box | null>(
      `const e = document.querySelector(arguments[0]);
       if (!e) return null;
       const r = e.getBoundingClientRect();
       return { left: r.left, right: r.right, width: r.width };`,
      selector,
    );
  const activeTab = () =>
    page.js<number>(
      `return [...document.querySelectorAll(".document-tab")].findIndex((t) => t.classList.contains("selected"))`,
    );

  beforeAll(async () => {
    app = await QuarvelApp.start();
    page = pageOf(app);
    window = windowOf(app.pid);
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("opens at 800×600 with the document name readable and cut with an ellipsis", async () => {
    expect(await page.js(`return window.innerWidth`)).toBe(800);
    const dir = mkdtempSync(join(tmpdir(), "quarvel-window-"));
    const path = join(dir, "a_rather_long_name_for_the_schema_of_the_shop.dbml");
    writeFileSync(path, "Table users {\n  id integer [pk]\n}\n");
    await page.open(path);
    const name = await page.js<{ width: number; cut: boolean; ellipsis: string }>(
      `const e = document.querySelector(".document-name");
       return { width: e.clientWidth, cut: e.scrollWidth > e.clientWidth, ellipsis: getComputedStyle(e).textOverflow };`,
    );
    expect(name.width).toBeGreaterThanOrEqual(READABLE_NAME_PX);
    expect(name.cut).toBe(true);
    expect(name.ellipsis).toBe("ellipsis");
    // Nothing else of the toolbar is pushed out of the window for it.
    const outside = await page.js<string[]>(
      `return [...document.querySelectorAll(".toolbar button")]
         .filter((b) => b.getBoundingClientRect().right > window.innerWidth)
         .map((b) => b.textContent);`,
    );
    expect(outside).toEqual([]);
  });

  it("keeps the diagram and the inspector in their columns while the source pane is collapsed", async () => {
    const workbench = (await box(".workbench"))!;
    // Collapsing the source pane gives its room to the diagram, not to the inspector.
    const inspectorWidth = (await box(".inspector"))!.width;
    pressKeys(window, "ctrl+backslash");
    await app.waitFor("the collapsed pane", async () => ((await box(".source-expand")) ? true : undefined));
    const source = (await box(".source-pane"))!;
    const diagram = (await box(".canvas-pane"))!;
    const inspector = (await box(".inspector"))!;
    expect(source.width).toBe(24);
    expect(inspector.width).toBe(inspectorWidth);
    expect(inspector.right).toBe(workbench.right);
    expect(diagram.left).toBe(source.right);
    expect(diagram.right).toBe(inspector.left);

    pressKeys(window, "ctrl+backslash");
    await app.waitFor("the editor to take the focus again", async () =>
      (await page.js<boolean>(`return document.activeElement?.classList.contains("cm-content") ?? false`))
        ? true
        : undefined,
    );
    expect((await box(".inspector"))!.width).toBe(inspectorWidth);
    expect((await box(".canvas-pane"))!.width).toBeGreaterThan(0);
  });

  it("moves between tabs with Control+Tab and back with Control+Shift+Tab, wrapping around", async () => {
    const before = (await page.tabTitles()).length;
    pressKeys(window, "ctrl+n");
    pressKeys(window, "ctrl+n");
    await app.waitFor("two new tabs", async () => ((await page.tabTitles()).length === before + 2 ? true : undefined));
    const last = before + 1;
    expect(await activeTab()).toBe(last);
    const steps: [string, number][] = [
      ["ctrl+shift+Tab", last - 1],
      ["ctrl+shift+Tab", last - 2],
      ["ctrl+Tab", last - 1],
      ["ctrl+Tab", last],
      ["ctrl+Tab", 0],
      ["ctrl+shift+Tab", last],
    ];
    for (const [keys, expected] of steps) {
      pressKeys(window, keys);
      await app.waitFor(`${keys} to reach tab ${expected}`, async () =>
        (await activeTab()) === expected ? true : undefined,
      );
    }
  });
});
