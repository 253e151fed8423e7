import { readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { QuarvelApp } from "./lib/app";

const BUILD = resolve(__dirname, "..", process.env.QUARVEL_BUILD ?? "build");
/** A layout of a few dozen tables takes well under a second; this only bounds a hang. */
const LAYOUT_WAIT_MS = 60_000;

interface CardBox {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

describe("the diagram in the real app", () => {
  let app: QuarvelApp;
  beforeAll(async () => {
    app = await QuarvelApp.start();
  });
  afterAll(async () => {
    await app?.stop();
  });

  const cards = () =>
    app.session.execute<CardBox[]>(
      `return [...document.querySelectorAll(".react-flow__node-table")].map((n) => {
         const m = /translate\\(([-\\d.]+)px,\\s*([-\\d.]+)px\\)/.exec(n.style.transform) || [];
         return { id: n.dataset.id, x: Number(m[1]), y: Number(m[2]), width: n.offsetWidth, height: n.offsetHeight };
       })`,
    );

  it("runs the layout worker and the engine's nested worker, both loaded from the app's scheme", async () => {
    const script = readdirSync(join(BUILD, "ui-dist", "assets")).find((f) => /^layout\.worker-.*\.js$/.test(f));
    expect(script).toBeDefined();
    const tables = Array.from({ length: 24 }, (_, i) => ({
      id: `t${i}`,
      columns: [{ name: "id" }, { name: "parent_id" }],
    }));
    const refs = tables
      .slice(1)
      .map((t, i) => ({ from: { table: t.id }, to: { table: tables[Math.floor(i / 3)].id } }));
    const groups = [{ tables: ["t0", "t1", "t2"] }];
    const answer = await app.session.executeAsync<{ url?: string; reply?: unknown; failure?: string }>(
      `const [script, request, limit, done] = arguments;
       const worker = new Worker(script, { type: "module" });
       const timer = setTimeout(() => { worker.terminate(); done({ failure: "no reply" }); }, limit);
       worker.onmessage = (event) => {
         clearTimeout(timer);
         worker.terminate();
         done({ url: new URL(script, location.href).href, reply: event.data });
       };
       worker.onerror = (event) => { clearTimeout(timer); done({ failure: event.message || "worker error" }); };
       worker.postMessage(request);`,
      `/assets/${script}`,
      { schema: { tables, refs, groups }, positions: {}, all: true },
      LAYOUT_WAIT_MS,
    );
    expect(answer.failure).toBeUndefined();
    expect(answer.url).toBe(`quarvel://app/assets/${script}`);
    const positions = (answer.reply as { positions: Record<string, [number, number]> }).positions;
    expect(Object.keys(positions).sort()).toEqual(tables.map((t) => t.id).sort());
    expect(
      Object.values(positions)
        .flat()
        .every((v) => Number.isFinite(v) && v % 8 === 0),
    ).toBe(true);
  });

  it("places the start-up document's tables through the worker and lays them out again on request", async () => {
    const placed = await app.waitFor(
      "the sample's cards",
      async () => {
        const found = await cards();
        return found.length === 2 && found.every((c) => Number.isFinite(c.x)) ? found : undefined;
      },
      LAYOUT_WAIT_MS,
    );
    expect(placed.map((c) => c.id).sort()).toEqual(["orders", "users"]);
    for (const c of placed) {
      expect(c.x % 8).toBe(0);
      expect(c.y % 8).toBe(0);
      expect(c.width).toBe(280);
    }
    const [a, b] = placed;
    const apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
    expect(apart).toBe(true);
    // below zoom 0.5 the cards show their headers only; zooming in shows the columns
    const zoom = () =>
      app.session.execute<number>(
        `return Number(/scale\\(([\\d.]+)\\)/.exec(document.querySelector(".react-flow__viewport").style.transform)[1])`,
      );
    const compactHeights = (await zoom()) < 0.5;
    if (compactHeights) expect(placed.map((c) => c.height)).toEqual([40, 40]);
    for (let i = 0; i < 8 && (await zoom()) < 0.5; i++) {
      await app.session.execute(`document.querySelector(".react-flow__controls-zoomin").click(); return null`);
      await new Promise((r) => setTimeout(r, 400));
    }
    const full = await app.waitFor("full cards", async () => {
      const found = await cards();
      return found.every((c) => c.height > 40) ? found : undefined;
    });
    expect(full.find((c) => c.id === "users")!.height).toBe(40 + 2 * 28);
    expect(await app.session.execute("return document.querySelectorAll('.table-column').length")).toBe(5);
    expect(await app.session.execute("return document.querySelector('.group-area')?.textContent")).toBe("commerce");
    // placing new tables leaves an untitled document clean
    expect(await app.session.execute("return document.querySelector('.statusbar').lastElementChild.textContent")).toBe(
      "変更なし",
    );
    // the relayout starts a worker of its own and applies its reply
    await app.session.execute(
      `const Original = window.Worker;
       window.__layoutReplies = 0;
       window.Worker = class extends Original {
         constructor(url, options) {
           super(url, options);
           if (String(url).includes("layout.worker")) this.addEventListener("message", () => { window.__layoutReplies += 1; });
         }
       };
       [...document.querySelectorAll(".toolbar button")].find((b) => b.textContent === "Auto Layout").click();
       return null;`,
    );
    await app.waitFor(
      "the relayout's reply",
      async () => ((await app.session.execute<number>("return window.__layoutReplies")) === 1 ? true : undefined),
      LAYOUT_WAIT_MS,
    );
    // the same graph laid out again gives the same places
    expect((await cards()).map(({ id, x, y }) => ({ id, x, y }))).toEqual(placed.map(({ id, x, y }) => ({ id, x, y })));
    expect(await app.session.execute("return document.querySelector('.layout-error')")).toBeNull();
  });
});
