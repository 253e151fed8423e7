// Small readings and gestures on the app's page that several end-to-end
// tests share.
import type { QuarvelApp } from "./app";

/** How long a click on a card is given to show in the inspector before it is tried again. */
const RECLICK_MS = 1_000;
/** Below this zoom the cards show their headers only. */
export const FULL_CARD_ZOOM = 0.5;
/** What one click on the canvas's zoom controls multiplies the zoom by. */
const ZOOM_STEP = 1.2;
const ENTER = "\uE007";
const CONTROL = "\uE009";

/**
 * Page-side clock for one gesture: from the first event of the given kind
 * (caught before the page handles it) to the first frame that shows the
 * awaited change. `ended` is the change's test on the page.
 */
const TIMED_GESTURE = `
  const [event, ended, arg] = arguments;
  const tests = {
    inspector: () => document.querySelector(".inspector .pane-heading")?.textContent === "INSPECTOR " + arg,
    moved: () => document.querySelector(".react-flow__viewport")?.style.transform !== arg,
  };
  const probe = (window.__e2eGesture = { start: null, ms: null });
  window.addEventListener(event, () => { if (probe.start === null) probe.start = performance.now(); },
    { capture: true, once: true });
  const tick = () => {
    if (probe.start !== null && tests[ended]()) probe.ms = performance.now() - probe.start;
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

export function pageOf(app: QuarvelApp) {
  const js = <T>(script: string, ...args: unknown[]) => app.session.execute<T>(script, ...args);
  const textOf = (selector: string) =>
    js<string | null>(`return document.querySelector(arguments[0])?.textContent ?? null`, selector);
  return {
    js,
    textOf,
    /** Clicks the first button whose whole text is this; false when there is none. */
    clickText: (text: string) =>
      js<boolean>(
        `const b = [...document.querySelectorAll("button")].find((b) => b.textContent === arguments[0]); b?.click(); return !!b;`,
        text,
      ),
    tabTitles: () =>
      js<string[]>(`return [...document.querySelectorAll(".document-tab [role=tab]")].map((t) => t.textContent)`),
    /** The native menu's choice, as the core sends it. */
    menu: (action: string) => js(`window.__QUARVEL__.event("menu-action", arguments[0])`, action),
    /** Opens a file as Open Recent does, and waits until its tab is the active one. */
    open: async (path: string) => {
      const name = path.split("/").pop()!;
      await js(`window.__QUARVEL__.event("open-recent", arguments[0])`, path);
      await app.waitFor(`${name} to open`, async () =>
        ((await textOf(".document-name")) ?? "").startsWith(name) ? true : undefined,
      );
    },
    waitText: (selector: string, text: string, timeoutMs?: number) =>
      app.waitFor(
        `"${text}" in ${selector}`,
        async () => (((await textOf(selector)) ?? "").includes(text) ? true : undefined),
        timeoutMs,
      ),
    /**
     * Clicks a table's card until the inspector shows the table. A fit moves the view a moment after a
     * document opens or a fit is asked for, so a click can land where the card stood; selecting the same
     * card again changes nothing, so the click is simply repeated now and then.
     */
    selectCard: async (id: string, name = id) => {
      let clickedAt = 0;
      await app.waitFor(`the inspector on ${name}`, async () => {
        if ((await textOf(".inspector .pane-heading")) === `INSPECTOR ${name}`) return true;
        if (Date.now() - clickedAt > RECLICK_MS) {
          const card = await app.session.find(`.react-flow__node[data-id="${id}"]`).catch(() => undefined);
          if (card === undefined) return undefined;
          clickedAt = Date.now();
          await app.session.click(card);
        }
        return undefined;
      });
    },
    /** The canvas's zoom. */
    zoom: () =>
      js<number>(
        `return Number(/scale\\(([\\d.]+)\\)/.exec(document.querySelector(".react-flow__viewport")?.style.transform ?? "")?.[1] ?? 0)`,
      ),
    /** Clicks the canvas's + and − controls, waiting for each step, to the lowest zoom where the cards show their columns. */
    zoomToFullCards: async () => {
      const page = pageOf(app);
      const step = async (control: "zoomin" | "zoomout", before: number) => {
        await app.session.click(await app.session.find(`.react-flow__controls-${control}`));
        return app.waitFor("the zoom to change", async () => {
          const now = await page.zoom();
          return now !== before ? now : undefined;
        });
      };
      let zoom = await page.zoom();
      while (zoom < FULL_CARD_ZOOM) zoom = await step("zoomin", zoom);
      // From a closer view (after a jump), out to the last step that still shows columns.
      while (zoom / ZOOM_STEP >= FULL_CARD_ZOOM) zoom = await step("zoomout", zoom);
      if (zoom < FULL_CARD_ZOOM) await step("zoomin", zoom);
      // The view settles a moment after the last step.
      await new Promise((r) => setTimeout(r, 500));
    },
    /** The table whose card is nearest the middle of the canvas (or the nth after it), among the cards whose middle is in view. */
    middleCard: (nth = 0) =>
      app.waitFor(
        "a card in view",
        async () =>
          (await js<string | null>(
            `const pane = document.querySelector(".react-flow").getBoundingClientRect();
         const off = (n) => { const r = n.getBoundingClientRect();
           return Math.hypot(r.x + r.width / 2 - pane.x - pane.width / 2, r.y + r.height / 2 - pane.y - pane.height / 2); };
         const inside = (n) => { const r = n.getBoundingClientRect(); const [x, y] = [r.x + r.width / 2, r.y + r.height / 2];
           return x > pane.x + 20 && y > pane.y + 20 && x < pane.right - 20 && y < pane.bottom - 20; };
         const cards = [...document.querySelectorAll(".react-flow__node-table")].filter(inside).sort((a, b) => off(a) - off(b));
         return cards.length ? cards[arguments[0] % cards.length].dataset.id : null;`,
            nth,
          )) ?? undefined,
      ),
    /**
     * One click on a table's card, as a user's; answers the page's milliseconds
     * from the press to the frame that shows the table in the inspector.
     */
    timedSelect: async (id: string) => {
      await js(TIMED_GESTURE, "pointerdown", "inspector", id);
      await app.session.click(await app.session.find(`.react-flow__node[data-id="${id}"]`));
      return app.waitFor(`the inspector on ${id}`, () =>
        js<number | null>(`return window.__e2eGesture.ms`).then((ms) => ms ?? undefined),
      );
    },
    /**
     * Ctrl+P, the table's name and Enter, as typed keys; answers the page's
     * milliseconds from Enter to the frame where the diagram has moved.
     */
    timedJump: async (id: string) => {
      await app.session.keys(CONTROL, "p");
      const input = await app.waitFor("the palette", () => app.session.find(".palette-input"));
      await app.session.sendKeys(input, id);
      await app.waitFor(`${id} first in the palette`, async () =>
        (await textOf(".palette-item[data-selected=true]")) === id ? true : undefined,
      );
      const before = await js<string>(`return document.querySelector(".react-flow__viewport").style.transform`);
      await js(TIMED_GESTURE, "keydown", "moved", before);
      await app.session.keys(ENTER);
      return app.waitFor(`the diagram to move to ${id}`, () =>
        js<number | null>(`return window.__e2eGesture.ms`).then((ms) => ms ?? undefined),
      );
    },
    /** Positions of the cards on the canvas, in canvas pixels. */
    cards: () =>
      js<{ id: string; x: number; y: number }[]>(
        `return [...document.querySelectorAll(".react-flow__node-table")].map((n) => {
           const m = /translate\\(([-\\d.]+)px,\\s*([-\\d.]+)px\\)/.exec(n.style.transform) || [];
           return { id: n.dataset.id, x: Number(m[1]), y: Number(m[2]) };
         })`,
      ),
  };
}
