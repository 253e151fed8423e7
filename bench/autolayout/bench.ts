// Auto Layout as a user meets it: a generated document of 100 or 200 tables
// (stress and overlap removal; such documents open on a grid, so nothing has
// laid them out before) is opened in a fresh app; THINK_MS after its cards
// show, the toolbar's Auto Layout is clicked, and clicked again once its
// positions are written. Each time is the page's own clock from the press to
// the written positions; the second click is the reference in the same app,
// an engine that has run this layout once already. With BEFORE_BUILD that
// build's app runs too, the builds and the sizes taking turns. Target: the
// first click at 200 tables within 1 s.
import { mkdtempSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "../../e2e/lib/app";
import { pageOf } from "../../e2e/lib/page";
import { openGenerated } from "../lib/generatedDocument";

const SIZES = (process.env.SIZES ?? "100,200").split(",").filter(Boolean).map(Number);
const RUNS = Number(process.env.RUNS ?? 5);
/** How long the user looks at the opened document before clicking. */
const THINK_MS = Number(process.env.THINK_MS ?? 2000);
/** Opening and laying out are done well before this; it bounds a hang. */
const LIMIT_MS = 300_000;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const spread = (xs: number[]) =>
  `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");

/** Arms the timer for the next press; the benchmark then clicks. */
const ARM = `
  window.__benchLayout = { start: null, marks: performance.getEntriesByName("diagram-relayout-written").length };
  window.addEventListener("pointerdown", () => { window.__benchLayout.start ??= performance.now(); }, { capture: true, once: true });`;
const WRITTEN = `
  const t = window.__benchLayout;
  const mark = performance.getEntriesByName("diagram-relayout-written")[t.marks];
  return mark && t.start !== null ? mark.startTime - t.start : null;`;

async function layoutOnce(app: QuarvelApp): Promise<number> {
  const page = pageOf(app);
  await page.js(ARM);
  const buttons = await app.session.findAll(".toolbar button");
  let button;
  for (const b of buttons) if ((await app.session.text(b)) === "Auto Layout") button = b;
  if (!button) throw new Error("no Auto Layout button");
  await app.session.click(button);
  return app.waitFor("the relayout", () => page.js<number | null>(WRITTEN).then((v) => v ?? undefined), LIMIT_MS);
}

interface Row {
  first: number[];
  second: number[];
}

async function measure(n: number, dir: string, row: Row, build?: string): Promise<void> {
  const app = await QuarvelApp.start({ build });
  try {
    await openGenerated(app, n, dir, LIMIT_MS);
    await new Promise((r) => setTimeout(r, THINK_MS));
    row.first.push(await layoutOnce(app));
    row.second.push(await layoutOnce(app));
  } finally {
    await app.stop();
  }
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "quarvel-autolayout-bench-"));
  const before = process.env.BEFORE_BUILD;
  const builds = [
    ...(before ? [{ label: `before (${process.env.BEFORE_LABEL ?? before})`, dir: before }] : []),
    { label: before ? "after" : "this build", dir: undefined },
  ].map((b) => ({ ...b, rows: new Map<number, Row>(SIZES.map((n) => [n, { first: [], second: [] }])) }));
  console.log(
    `autolayout: real window, ${RUNS} apps per size and build, click ${THINK_MS} ms after the cards show; load ${load()}`,
  );
  for (let run = 0; run < RUNS; run++)
    for (const n of SIZES) for (const build of builds) await measure(n, dir, build.rows.get(n)!, build.dir);
  for (const { label, rows } of builds)
    for (const [n, { first, second }] of rows)
      console.log(
        `autolayout ${label} ${n} tables: first click to written positions ${spread(first)}, ` +
          `second click ${spread(second)}; runs in order ${first.map((x) => x.toFixed(0)).join(", ")}; ` +
          `target at 200 tables: first click within 1000 ms; median (min–max); load ${load()}`,
      );
}

main().catch((error) => {
  console.error(`autolayout benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
});
