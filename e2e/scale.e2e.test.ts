// A generated 300-table document in the real window beside a 5-table one in
// the same run: at full-card zoom a card click and a palette jump cost about
// what they cost in the small document and the page's memory stays bounded;
// and tables typed into the editor one by one are placed where the diagram
// stays readable.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { printDbml } from "../ui/dbml/printer";
import { syntheticSchema } from "../ui/diagram/testSchema";
import { QuarvelApp } from "./lib/app";
import { FULL_CARD_ZOOM, pageOf } from "./lib/page";

/**
 * How many times the small document's cost the large one's may take. Generous:
 * the large document draws more cards and edges in view, and a loaded 2-core
 * machine stretches both; a selection or jump whose work grows with the
 * whole schema took tens of times as long.
 */
const SLOWER_AT_MOST = 8;
/** Shorter gestures than this are taken as this long, so that a few frames' jitter is not a factor. */
const GESTURE_FLOOR_MS = 250;
/** The page's memory at 300 tables; it grew to 12 GB and more at full-card zoom. */
const WEB_PROCESS_LIMIT = 2 * 1024 ** 3;
/** A relayout of four tables is done long before this; it bounds a hang only. */
const LAYOUT_WAIT_MS = 60_000;
const ENTER = "\uE007";

interface Costs {
  select: number[];
  jump: number[];
  memory: number;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];

describe("a large document in the real window", () => {
  let app: QuarvelApp;
  let dir: string;
  beforeAll(async () => {
    app = await QuarvelApp.start();
    dir = mkdtempSync(join(tmpdir(), "quarvel-scale-"));
  });
  afterAll(async () => {
    await app?.stop();
  });

  /** Opens a generated document of n tables, zooms in with the + control, then clicks cards and jumps to tables. */
  const costsAt = async (n: number): Promise<Costs> => {
    const page = pageOf(app);
    const path = join(dir, `generated-${n}.dbml`);
    writeFileSync(path, printDbml(syntheticSchema(n)));
    await page.open(path);
    await app.waitFor(`the cards of ${n} tables`, async () => ((await page.cards()).length > 0 ? true : undefined));
    // Onto cards in the middle of the document (a layout may leave the very middle empty), then to full-card zoom.
    await page.timedJump(`m${Math.floor(n / 20)}_t${Math.floor(n / 2)}`);
    await page.zoomToFullCards();
    expect(await page.zoom()).toBeGreaterThanOrEqual(FULL_CARD_ZOOM);
    const select: number[] = [];
    const jump: number[] = [];
    // Three different cards in the middle of the view, each a new selection.
    for (let i = 0; i < 3; i++) select.push(await page.timedSelect(await page.middleCard(i + 1)));
    for (const id of [`m${Math.floor((n - 1) / 10)}_t${n - 1}`, "m0_t0", `m0_t${Math.min(n, 5) - 2}`])
      jump.push(await page.timedJump(id));
    return { select, jump, memory: app.webProcessMemory() };
  };

  it("clicks a card and jumps to a table at 300 tables within a bound of the same at 5, in bounded memory", async () => {
    const small = await costsAt(5);
    const large = await costsAt(300);
    const bound = (xs: number[]) => SLOWER_AT_MOST * Math.max(median(xs), GESTURE_FLOOR_MS);
    const report = JSON.stringify({ small, large });
    expect(median(large.select), report).toBeLessThanOrEqual(bound(small.select));
    expect(median(large.jump), report).toBeLessThanOrEqual(bound(small.jump));
    expect(large.memory, report).toBeLessThan(WEB_PROCESS_LIMIT);
    expect(app.alive()).toBe(true);
  });

  it("places a chain of tables typed in the editor where Zoom to Fit shows their columns, and lays it out again level", async () => {
    const page = pageOf(app);
    const path = join(dir, "chain.dbml");
    writeFileSync(path, "");
    await page.open(path);
    // The editor takes the document a moment after the tab shows it.
    await new Promise((r) => setTimeout(r, 1000));
    await app.session.click(await app.session.find(".editor .cm-content"));
    const type = (text: string) =>
      app.session.command("POST", "/actions", {
        actions: [
          {
            type: "key",
            id: "keyboard",
            actions: [...text.replaceAll("\n", ENTER)].flatMap((value) => [
              { type: "keyDown", value },
              { type: "keyUp", value },
            ]),
          },
        ],
      });
    const chain = ["customers", "orders", "order_items", "shipments"];
    for (const [i, name] of chain.entries()) {
      const ref = i === 0 ? "" : `\n${chain[i - 1]}_id integer [ref: > ${chain[i - 1]}.id]`;
      await type(`${i === 0 ? "" : "\n\n"}Table ${name} {\nid integer [pk]${ref}\nnote varchar\n}`);
      // A person looks at the diagram before typing the next table.
      await app.waitFor(`the card of ${name}`, async () => ((await page.cards()).length === i + 1 ? true : undefined));
    }
    /** Zoom to Fit, then how the cards stand and whether the fit shows their columns. */
    const fitted = async () => {
      await page.menu("zoom-to-fit");
      await new Promise((r) => setTimeout(r, 800));
      const cards = await page.cards();
      const zoom = await page.zoom();
      const columns = await page.js<number>(`return document.querySelectorAll(".table-column").length`);
      return { cards, zoom, columns };
    };
    /** Every card right of and below (or above) the one before it, in the order typed. */
    const staircase = (cards: { id: string; x: number; y: number }[]) => {
      const at = chain.map((id) => cards.find((c) => c.id === id)!);
      const steps = at.slice(1).map((c, i) => [Math.sign(c.x - at[i].x), Math.sign(c.y - at[i].y)]);
      return steps.every(([dx, dy]) => dx !== 0 && dy !== 0 && dx === steps[0][0] && dy === steps[0][1]);
    };
    const check = (what: string, seen: Awaited<ReturnType<typeof fitted>>, readable: boolean) => {
      const report = `${what}: ${JSON.stringify(seen)}`;
      expect(seen.cards.map((c) => c.id).sort(), report).toEqual([...chain].sort());
      expect(staircase(seen.cards), report).toBe(false);
      if (readable) expect(seen.zoom >= FULL_CARD_ZOOM || seen.columns > 0, report).toBe(true);
    };
    check("typed", await fitted(), true);
    // Auto Layout of the same chain: a level row of cards, not a staircase.
    await page.js(`window.__relayouts = performance.getEntriesByName("diagram-relayout-written").length`);
    expect(await page.clickText("Auto Layout")).toBe(true);
    await app.waitFor(
      "the relayout",
      async () =>
        (await page.js<boolean>(
          `return performance.getEntriesByName("diagram-relayout-written").length > window.__relayouts`,
        ))
          ? true
          : undefined,
      LAYOUT_WAIT_MS,
    );
    check("laid out", await fitted(), false);
  });
});
