// Small readings and gestures on the app's page that several end-to-end
// tests share.
import type { QuarvelApp } from "./app";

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
