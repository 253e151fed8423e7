// The window as it first opens (800×600): its icons and class as a window
// manager reads them, the toolbar's document name, the source pane collapsed and expanded from the keyboard, the tab keys, and a
// tab dragged and then the splitter, all with real key presses and pointer
// motions through the X server.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { QuarvelApp } from "./lib/app";
import { pageOf } from "./lib/page";
import { Pointer, pressKeys, windowFacts, windowOf } from "./lib/x11";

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

  it("shows the bundle's icon in the window's icon list and on its page, under the desktop entry's class", async () => {
    const facts = windowFacts(window);
    expect(facts.icons.map(([w, h]) => `${w}x${h}`).sort()).toEqual(["128x128", "256x256", "32x32"]);
    const entry = readFileSync(resolve(__dirname, "../resources/quarvel.desktop"), "utf8");
    expect(facts.class).toContain(/^StartupWMClass=(.+)$/m.exec(entry)?.[1]);
    const icon = await app.session.executeAsync<[number, number] | string>(
      `const done = arguments[0];
       const image = new Image();
       image.onload = () => done([image.naturalWidth, image.naturalHeight]);
       image.onerror = () => done("the page's icon did not load");
       image.src = document.querySelector("link[rel=icon]").href;`,
    );
    expect(icon).toEqual([32, 32]);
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

  it("keeps nothing animating while the caret sits in the editor", async () => {
    // A running animation recomposites the page every frame, which costs a
    // core's share under software rendering while the window sits idle.
    await page.js(`document.querySelector(".editor .cm-content").focus()`);
    await app.waitFor("the editor's caret", async () =>
      (await page.js<boolean>(`return !!document.querySelector(".cm-focused .cm-cursor")`)) ? true : undefined,
    );
    expect(
      await page.js(
        `return document.getAnimations().filter((a) => a.playState === "running").map((a) => a.animationName ?? String(a))`,
      ),
    ).toEqual([]);
  });
});

// A fresh window, whose tab bar shows every tab it opens.
describe("the pointer after a tab was dragged", () => {
  let app: QuarvelApp;
  let page: ReturnType<typeof pageOf>;
  const box = (selector: string) =>
    page.js<Box | null>(
      `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
       return r ? { left: r.left, right: r.right, width: r.width } : null;`,
      selector,
    );

  beforeAll(async () => {
    app = await QuarvelApp.start();
    page = pageOf(app);
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("drags the splitter on the first press after a tab was dragged", async () => {
    const window = windowOf(app.pid);
    await page.js(
      `window.__e2eMove = null;
       window.addEventListener("mousemove", (e) => { window.__e2eMove = { x: e.clientX, y: e.clientY }; }, true);`,
    );
    const pointer = await Pointer.of(window, () => page.js(`return window.__e2eMove`));
    const centre = (selector: string, index = 0) =>
      page.js<{ x: number; y: number }>(
        `const r = document.querySelectorAll(arguments[0])[arguments[1]].getBoundingClientRect();
         return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
        selector,
        index,
      );
    const dir = mkdtempSync(join(tmpdir(), "quarvel-window-"));
    for (const name of ["first.dbml", "second.dbml"]) {
      writeFileSync(join(dir, name), "Table users {\n  id integer [pk]\n}\n");
      await page.open(join(dir, name));
    }
    // A title may carry the unsaved mark once the diagram has placed the table.
    const firstAt = async () => (await page.tabTitles()).findIndex((t) => t.startsWith("first.dbml"));
    const first = await firstAt();
    // first.dbml onto second.dbml, the tab after it: it takes that one's place. Xvfb has no window
    // manager, and a native drag there now and then ends without a drop: the tab's drag is only the
    // ground for the splitter's press below, so it is tried again.
    for (let attempt = 1; ; attempt++) {
      await pointer.drag(
        await centre(".document-tab [role=tab]", first),
        await centre(".document-tab [role=tab]", first + 1),
      );
      try {
        await app.waitFor("the tab to move", async () => ((await firstAt()) === first + 1 ? true : undefined), 3_000);
        break;
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }

    const value = () => page.js<number>(`return Number(document.querySelector(".splitter").ariaValueNow)`);
    const before = await value();
    const from = await centre(".splitter");
    const workbench = (await box(".workbench"))!;
    const to = { x: workbench.left + workbench.width * 0.6, y: from.y };
    await pointer.drag(from, to);
    await app.waitFor("the splitter to follow the pointer", async () =>
      (await value()) !== before ? true : undefined,
    );
    expect(await value()).toBe(60);
    // The press dragged the splitter, not a selection across the panes.
    expect(await page.js(`return window.getSelection().toString()`)).toBe("");
  });
});
