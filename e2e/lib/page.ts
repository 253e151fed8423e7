// Small readings and gestures on the app's page that several end-to-end
// tests share.
import type { QuarvelApp } from "./app";

/** How long a click on a card is given to show in the inspector before it is tried again. */
const RECLICK_MS = 1_000;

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
