import { mkdtempSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { QuarvelApp } from "./lib/app";
import { pageOf } from "./lib/page";
import { backgroundOf, colourDistance, screenshotPixels, type Rect } from "./lib/screenshot";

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
    // the relayout is a request of its own to a layout worker, whose reply is applied
    await app.session.execute(
      `const post = Worker.prototype.postMessage;
       window.__layoutReplies = 0;
       Worker.prototype.postMessage = function (message, transfer) {
         if (message && typeof message === "object" && "schema" in message && message.all === true)
           this.addEventListener("message", () => { window.__layoutReplies += 1; });
         return post.call(this, message, transfer);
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

  describe("a document with coloured headers, laid out in a row", () => {
    const dbml = `Table light [headercolor: #fff] {
  id integer
}

Table dark [headercolor: #336] {
  id integer
}

Table plain {
  id integer
}
`;
    const sidecar = { version: 1, tables: { light: [0, 0], dark: [400, 0], plain: [800, 0] }, views: {} };
    /** The gaps between the cards (all of them, or one) and the canvas's edges, on screen, once the view holds still. */
    const gaps = (only?: string) =>
      app.waitFor("the view to settle", async () => {
        const read = () =>
          app.session.execute<{ pane: number[]; box: number[] }>(
            `const pane = document.querySelector(".react-flow").getBoundingClientRect();
             const nodes = [...document.querySelectorAll(".react-flow__node")]
               .filter((n) => !arguments[0] || n.dataset.id === arguments[0])
               .map((n) => n.getBoundingClientRect());
             return {
               pane: [pane.left, pane.top, pane.right, pane.bottom],
               box: [Math.min(...nodes.map((r) => r.left)), Math.min(...nodes.map((r) => r.top)),
                     Math.max(...nodes.map((r) => r.right)), Math.max(...nodes.map((r) => r.bottom))],
             };`,
            only ?? null,
          );
        const first = await read();
        await new Promise((r) => setTimeout(r, 300));
        const second = await read();
        if (JSON.stringify(first) !== JSON.stringify(second)) return undefined;
        const { pane, box } = second;
        const width = pane[2] - pane[0];
        const height = pane[3] - pane[1];
        return {
          width,
          height,
          left: box[0] - pane[0],
          top: box[1] - pane[1],
          right: pane[2] - box[2],
          bottom: pane[3] - box[3],
        };
      });
    /**
     * The margin on each side of the tighter axis comes to the given share of
     * the view, half on either side. A loaded machine may hold the view still
     * before its fit has run, so the margin is waited for, not read once.
     */
    const expectMargin = async (share: number, only?: string) => {
      let margin = 0;
      await app
        .waitFor(`a margin of ${share / 2}`, async () => {
          const g = await gaps(only);
          margin = Math.min(Math.min(g.left, g.right) / g.width, Math.min(g.top, g.bottom) / g.height);
          return margin >= share / 2 - 0.01 ? true : undefined;
        })
        .catch(() => undefined);
      expect(margin).toBeGreaterThanOrEqual(share / 2 - 0.01);
    };

    beforeAll(async () => {
      const dir = mkdtempSync(join(tmpdir(), "quarvel-diagram-"));
      writeFileSync(join(dir, "row.dbml"), dbml);
      writeFileSync(join(dir, "row.quarvel.json"), JSON.stringify(sidecar));
      await pageOf(app).open(join(dir, "row.dbml"));
      await app.waitFor("three cards", async () => ((await cards()).length === 3 ? true : undefined));
    });

    it("draws a dark title on a light header and a white one on a dark header", async () => {
      const titles = await app.session.execute<Record<string, string>>(
        `return Object.fromEntries([...document.querySelectorAll(".react-flow__node-table")].map((n) =>
           [n.dataset.id, getComputedStyle(n.querySelector(".table-name")).color]))`,
      );
      expect(titles.light).toBe("rgb(17, 24, 39)");
      expect(titles.dark).toBe("rgb(255, 255, 255)");
    });

    it("leaves a margin around the cards when the view fits them", async () => {
      // The fit of a document shown for the first time.
      await expectMargin(0.18);
      await app.session.execute(`document.querySelector(".react-flow__controls-zoomin").click()`);
      await pageOf(app).clickText("Zoom to Fit");
      await expectMargin(0.18);
      // Jumping to one table fits its card with a wider margin.
      const viewport = () =>
        app.session.execute<string>(`return document.querySelector(".react-flow__viewport").style.transform`);
      const fitted = await viewport();
      await pageOf(app).clickText("Jump ⌘P");
      const pick = `const item = [...document.querySelectorAll("[cmdk-item]")].find((i) => i.textContent === "plain");
         item?.dispatchEvent(new MouseEvent("click", { bubbles: true }));
         return !!item;`;
      await app.waitFor("the palette's tables", async () =>
        (await app.session.execute<boolean>(pick)) ? true : undefined,
      );
      await app.waitFor("the view to move to the table", async () =>
        (await viewport()) !== fitted ? true : undefined,
      );
      await expectMargin(0.5, "plain");
    });

    it("moves the cards as drawn with the pointer when the empty canvas is dragged", async () => {
      await pageOf(app).clickText("Zoom to Fit");
      await expectMargin(0.18);
      const dark = () =>
        app.session.execute<Rect>(
          `const r = document.querySelector('.react-flow__node[data-id="dark"] .table-header').getBoundingClientRect();
           return { x: r.x, y: r.y, width: r.width, height: r.height };`,
        );
      const before = await dark();
      // A point of the empty canvas below the row of cards.
      const start = await app.session.execute<{ x: number; y: number }>(
        `const pane = document.querySelector(".react-flow").getBoundingClientRect();
         const x = Math.round(pane.x + pane.width / 2), y = Math.round(pane.bottom - 40);
         return document.elementFromPoint(x, y).classList.contains("react-flow__pane") ? { x, y } : null;`,
      );
      expect(start).not.toBeNull();
      const [dx, dy] = [48, 24];
      await app.session.pointer([
        { type: "pointerMove", origin: "viewport", x: start.x, y: start.y, duration: 0 },
        { type: "pointerDown", button: 0 },
        ...Array.from({ length: 8 }, () => ({
          type: "pointerMove",
          origin: "pointer",
          x: dx / 8,
          y: dy / 8,
          duration: 16,
        })),
        { type: "pointerUp", button: 0 },
      ]);
      const after = await app.waitFor("the view to move", async () => {
        const now = await dark();
        return now.x !== before.x ? now : undefined;
      });
      expect([after.x - before.x, after.y - before.y].map((d) => Math.round(d * 100) / 100)).toEqual([dx, dy]);
      // What the window shows follows: the header's colour where the header is
      // now, and the canvas where its left end was.
      const inset = (r: Rect, width: number): Rect => ({ x: r.x + 2, y: r.y + 2, width, height: r.height / 2 });
      const [header, left] = await screenshotPixels(app, [inset(after, after.width / 2), inset(before, dx - 8)]);
      expect(colourDistance(backgroundOf(header), [0x33, 0x33, 0x66])).toBeLessThanOrEqual(12);
      expect(colourDistance(backgroundOf(left), [0x33, 0x33, 0x66])).toBeGreaterThan(100);
    });

    describe("crossed by a reference and boxed by a group", () => {
      // The same row; the reference from light to plain runs straight across dark's card.
      const crossed = `Table light [headercolor: #fff] {
  id integer [ref: > plain.id]
}

Table dark [headercolor: #336] {
  id integer
}

Table plain {
  id integer
}

TableGroup row {
  light
  dark
  plain
}

Table a_table_whose_name_is_far_too_long_for_its_card {
  id integer
}
`;
      const long = "a_table_whose_name_is_far_too_long_for_its_card";
      beforeAll(async () => {
        const dir = mkdtempSync(join(tmpdir(), "quarvel-diagram-"));
        writeFileSync(join(dir, "crossed.dbml"), crossed);
        writeFileSync(
          join(dir, "crossed.quarvel.json"),
          JSON.stringify({ ...sidecar, tables: { ...sidecar.tables, [long]: [0, 240] } }),
        );
        await pageOf(app).open(join(dir, "crossed.dbml"));
        await app.waitFor("the group's area", async () =>
          (await app.session.execute<boolean>(`return !!document.querySelector(".react-flow__node-groupArea")`))
            ? true
            : undefined,
        );
      });

      /**
       * Each node's place as the canvas holds it (the library's transform,
       * which the stylesheet overrides for cards) and as it is drawn, in flow
       * pixels from the view's origin; defined on the page as window.__places.
       */
      const places = () =>
        app.session.execute<Place[]>(
          `window.__places = () => {
             const viewport = document.querySelector(".react-flow__viewport");
             const origin = viewport.getBoundingClientRect();
             const zoom = Number(viewport.style.scale || 1);
             return [...document.querySelectorAll(".react-flow__node")].map((n) => {
               const m = /translate\\(([-\\d.]+)px,\\s*([-\\d.]+)px\\)/.exec(n.style.transform) || [];
               const r = n.getBoundingClientRect();
               return { id: n.dataset.id, held: [Number(m[1]), Number(m[2])], drawn: [(r.left - origin.left) / zoom, (r.top - origin.top) / zoom] };
             });
           };
           return window.__places();`,
        );
      interface Place {
        id: string;
        held: [number, number];
        drawn: [number, number];
      }
      const misplaced = (places: Place[]) =>
        places.filter((p) => Math.abs(p.held[0] - p.drawn[0]) > 1 || Math.abs(p.held[1] - p.drawn[1]) > 1);

      it("draws the cards where they are, over the edges, with no layer of their own", async () => {
        await pageOf(app).clickText("Zoom to Fit");
        await expectMargin(0.18);
        // A click on the empty canvas clears the selection: an edge of a selected card is drawn over the cards.
        const empty = await app.session.execute<{ x: number; y: number }>(
          `const pane = document.querySelector(".react-flow").getBoundingClientRect();
           const x = Math.round(pane.x + pane.width / 2), y = Math.round(pane.bottom - 40);
           return document.elementFromPoint(x, y).classList.contains("react-flow__pane") ? { x, y } : null;`,
        );
        expect(empty).not.toBeNull();
        await app.session.pointer([
          { type: "pointerMove", origin: "viewport", x: empty.x, y: empty.y, duration: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
        ]);
        await app.waitFor("no selected card", async () =>
          (await app.session.execute<boolean>(`return !document.querySelector(".react-flow__node.selected")`))
            ? true
            : undefined,
        );
        // The inspector has closed, which widens the canvas.
        await pageOf(app).clickText("Zoom to Fit");
        await expectMargin(0.18);
        const zooms = ["full", "compact", "far out"] as const;
        for (const zoom of zooms) {
          await app.waitFor(`${zoom} cards`, async () => {
            const now = await app.session.execute<(typeof zooms)[number]>(
              `const d = document.querySelector(".diagram");
               return d.classList.contains("far-out") ? "far out" : d.classList.contains("compact") ? "compact" : "full";`,
            );
            if (now === zoom) return true;
            const control = zooms.indexOf(now) < zooms.indexOf(zoom) ? "zoomout" : "zoomin";
            await app.session.execute(`document.querySelector(".react-flow__controls-${control}").click()`);
            return undefined;
          });
          const now = await places();
          // Zoomed in, the cards out of view are not drawn.
          const ids = now.map((p) => p.id).sort();
          if (zoom !== "full") expect(ids).toEqual([long, "dark", "group:0", "light", "plain"]);
          else expect(ids).toContain("dark");
          expect(misplaced(now)).toEqual([]);
          // The edge crosses dark's card, which covers it.
          const hit = await app.session.execute<{ spans: boolean; onCard: boolean }>(
            `const edge = document.querySelector(".react-flow__edge-path").getBoundingClientRect();
             const card = document.querySelector('.react-flow__node[data-id="dark"]').getBoundingClientRect();
             const x = card.left + card.width / 2, y = edge.top + edge.height / 2;
             return {
               spans: edge.left < card.left && edge.right > card.right && y > card.top && y < card.bottom,
               onCard: !!document.elementFromPoint(x, y)?.closest('.react-flow__node[data-id="dark"]'),
             };`,
          );
          expect(hit, zoom).toEqual({ spans: true, onCard: true });
          // A layer per card (a position, a transform, a z-index) or per hidden handle made each frame of a pan
          // walk them all; far out, so did the title's overflow clip, though the title is not shown.
          const layered = await app.session.execute<string[]>(
            `const [compact, farOut] = arguments;
             const cards = [...document.querySelectorAll(".react-flow__node-table:not(.selected)")].filter((e) => {
               const s = getComputedStyle(e);
               return s.position !== "static" || s.transform !== "none" || s.zIndex !== "auto";
             });
             const handles = [...document.querySelectorAll(".table-node > .react-flow__handle")].filter(
               (e) => compact && getComputedStyle(e).display !== "none",
             );
             const inside = [...document.querySelectorAll(".react-flow__node-table:not(.selected) *")].filter((e) => {
               if (!farOut || e.getClientRects().length === 0) return false;
               const s = getComputedStyle(e);
               return s.position !== "static" || s.transform !== "none" || s.overflow !== "visible";
             });
             return [...cards, ...handles, ...inside].map((e) => e.className);`,
            zoom !== "full",
            zoom === "far out",
          );
          expect(layered, zoom).toEqual([]);
          // A title is clipped, for its ellipsis, when it does not fit and only then: a clip is a layer too.
          const titles = await app.session.execute<{ id: string; clipped: boolean; overflows: boolean }[]>(
            `return [...document.querySelectorAll(".react-flow__node-table .table-name")]
               .filter((e) => e.getClientRects().length > 0)
               .map((e) => ({ id: e.closest(".react-flow__node").dataset.id,
                              clipped: getComputedStyle(e).overflow !== "visible",
                              overflows: e.scrollWidth > e.clientWidth }));`,
          );
          // Zoomed in, the long one may be out of view.
          if (zoom === "compact") expect(titles.find((t) => t.id === long)).toMatchObject({ overflows: true });
          expect(
            titles.filter((t) => t.clipped !== t.overflows),
            zoom,
          ).toEqual([]);
        }
      });

      it("keeps a dragged card under the pointer at every frame and opens its rename field in its corner", async () => {
        await pageOf(app).clickText("Zoom to Fit");
        await expectMargin(0.18);
        const title = await app.session.execute<Rect>(
          `const r = document.querySelector('.react-flow__node[data-id="plain"] .table-name').getBoundingClientRect();
           return { x: r.x, y: r.y, width: r.width, height: r.height };`,
        );
        await places();
        // Read at every frame and every move of the pointer until it is released.
        await app.session.execute(
          `const frames = (window.__dragFrames = []);
           let done = false;
           const move = () => frames.push(window.__places());
           window.addEventListener("pointermove", move);
           window.addEventListener("pointerup", () => {
             done = true;
             window.removeEventListener("pointermove", move);
           }, { capture: true, once: true });
           const tick = () => {
             if (done) return;
             frames.push(window.__places());
             requestAnimationFrame(tick);
           };
           requestAnimationFrame(tick);`,
        );
        const start = { x: Math.round(title.x + 8), y: Math.round(title.y + title.height / 2) };
        await app.session.pointer([
          { type: "pointerMove", origin: "viewport", x: start.x, y: start.y, duration: 0 },
          { type: "pointerDown", button: 0 },
          ...Array.from({ length: 16 }, () => ({ type: "pointerMove", origin: "pointer", x: 6, y: 4, duration: 16 })),
          { type: "pointerUp", button: 0 },
        ]);
        const frames = await app.session.execute<Place[][]>(`return window.__dragFrames`);
        const plain = frames.map((f) => f.find((p) => p.id === "plain")!);
        // The card moved while the pointer was down, and every card was drawn where it was held all along.
        expect(new Set(plain.map((p) => p.held.join())).size, JSON.stringify(plain)).toBeGreaterThan(1);
        expect(frames.flatMap(misplaced)).toEqual([]);
        // Renaming: the field opens in the card's corner, and Escape leaves the name.
        await app.session.execute(
          `document.querySelector('.react-flow__node[data-id="plain"] .table-name')
             .dispatchEvent(new MouseEvent("dblclick", { bubbles: true }))`,
        );
        const inside = await app.waitFor("the rename field", () =>
          app.session
            .execute<boolean | null>(
              `const field = document.querySelector('input[aria-label="Rename table"]');
             if (!field) return null;
             const f = field.getBoundingClientRect();
             const c = document.querySelector('.react-flow__node[data-id="plain"]').getBoundingClientRect();
             return f.left >= c.left && f.right <= c.right + 1 && f.top >= c.top && f.top < c.bottom;`,
            )
            .then((v) => v ?? undefined),
        );
        expect(inside).toBe(true);
        await app.session.keys("\uE00C");
      });
    });
  });
});
