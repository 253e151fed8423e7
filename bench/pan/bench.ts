// Panning the diagram in the real app's window, as a user does: a generated
// document fitted to view, the mouse pressed on the empty canvas and moved
// 120 times 16 ms apart (WebDriver pointer actions), there and back. The page
// records the interval between its frames from the press to the release;
// the web process's CPU time, all of it and its main thread's, is read from
// /proc around each pan. The floor is the same pan over a document of FLOOR
// tables in the same app build and run, which shows what this machine's
// display and load allow at all. A fresh app
// per document, the sizes (and, with BEFORE_BUILD, the builds) taking turns.
import { readFileSync, mkdtempSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "../../e2e/lib/app";
import { openGenerated } from "../lib/generatedDocument";
import { pageOf } from "../../e2e/lib/page";

const list = (text: string) => text.split(",").filter(Boolean).map(Number);
const FLOOR = Number(process.env.FLOOR ?? 5);
const SIZES = [FLOOR, ...list(process.env.SIZES ?? "300,1000")];
const RUNS = Number(process.env.RUNS ?? 3);
/** Pans in one app, each there and back. */
const PANS = Number(process.env.PANS ?? 3);
const STEPS = Number(process.env.STEPS ?? 120);
const STEP_MS = 16;
/** Pixels per step, right and down on the way there. */
const STEP_X = 4;
const STEP_Y = 2;
/** Placing 1,000 tables in a grid is done long before this; it bounds a hang. */
const OPEN_LIMIT_MS = 120_000;
/** How long the view must keep still before a pan starts: the fit after placing waits 80 ms, then moves. */
const SETTLED_MS = 600;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const pct = (xs: number[], p: number) =>
  [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
const ms = (x: number) => `${x.toFixed(1)} ms`;
const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");

/**
 * Clock ticks the web processes of the app have run, user and system: all
 * their threads, or only the main thread (the page's own work: script, style,
 * layout, hit testing, the layer tree), apart from the compositor's and the
 * painting threads, which the floor pays as well.
 */
function webProcessTicks(app: QuarvelApp, mainThread = false): number {
  let ticks = 0;
  for (const pid of app.children()) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProc")) continue;
      const stat = readFileSync(mainThread ? `/proc/${pid}/task/${pid}/stat` : `/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return ticks;
}
/** Clock ticks per second on Linux. */
const TICKS_PER_SECOND = 100;

/** The page's frame clock from the press to the first frame after the release, and how often the view moved. */
const RECORD_FRAMES = `
  const probe = (window.__benchPan = { frames: [], moves: 0, done: false });
  const viewport = document.querySelector(".react-flow__viewport");
  let last = viewport.style.transform;
  let released = false;
  window.addEventListener("pointerdown", () => {
    // From the press on: a first frame held back by the press counts too.
    probe.frames.push(performance.now());
    const tick = (t) => {
      probe.frames.push(t);
      if (viewport.style.transform !== last) { probe.moves += 1; last = viewport.style.transform; }
      if (released) probe.done = true;
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, { capture: true, once: true });
  window.addEventListener("pointerup", () => { released = true; }, { capture: true, once: true });`;

/**
 * A point on the empty canvas near its top-left corner, in the window's CSS
 * pixels. The canvas's box, not the pane's: a pan moves the pane.
 */
const EMPTY_POINT = `
  const pane = document.querySelector(".react-flow").getBoundingClientRect();
  for (let d = 16; d < 200; d += 8)
    for (const [x, y] of [[pane.x + d, pane.y + d], [pane.x + d, pane.y + 16], [pane.x + 16, pane.y + d]]) {
      const hit = document.elementFromPoint(x, y);
      if (hit && hit.classList.contains("react-flow__pane")) return { x: Math.round(x), y: Math.round(y) };
    }
  return null;`;

/**
 * Waits until the web process has gone quiet: opening a large document sets
 * work going (the layout engine warms up for it), which would fall on the
 * first pans.
 */
async function quiet(app: QuarvelApp): Promise<void> {
  let last = webProcessTicks(app);
  await app.waitFor(
    "the web process to go quiet",
    async () => {
      await new Promise((r) => setTimeout(r, QUIET_WINDOW_MS));
      const now = webProcessTicks(app);
      const busy = (now - last) / TICKS_PER_SECOND / (QUIET_WINDOW_MS / 1000);
      last = now;
      return busy <= QUIET_SHARE ? true : undefined;
    },
    OPEN_LIMIT_MS,
  );
}
/** The web process counts as quiet below this share of one core over this window. */
const QUIET_SHARE = 0.2;
const QUIET_WINDOW_MS = 1000;

/** The view's transform once it has kept still for a while. */
async function settled(app: QuarvelApp): Promise<void> {
  const page = pageOf(app);
  const transform = () =>
    page.js<string>(`return document.querySelector(".react-flow__viewport")?.style.transform ?? ""`);
  let last = await transform();
  let since = Date.now();
  await app.waitFor(
    "the view to settle",
    async () => {
      const now = await transform();
      if (now !== last) {
        last = now;
        since = Date.now();
      }
      return Date.now() - since >= SETTLED_MS ? true : undefined;
    },
    OPEN_LIMIT_MS,
  );
}

interface Row {
  intervals: number[];
  /** The 95th percentile of each pan's intervals. */
  panP95: number[];
  /** Web-process CPU seconds per pan. */
  cpu: number[];
  /** The web process's main-thread CPU seconds per pan. */
  mainCpu: number[];
  moves: number[];
}

async function measure(n: number, dir: string, row: Row, build?: string): Promise<void> {
  const app = await QuarvelApp.start({ build });
  try {
    const page = pageOf(app);
    await openGenerated(app, n, dir, OPEN_LIMIT_MS);
    await settled(app);
    await quiet(app);
    for (let pan = 0; pan < PANS; pan++) {
      const start = await page.js<{ x: number; y: number } | null>(EMPTY_POINT);
      if (!start) throw new Error(`no empty canvas to press on at ${n} tables`);
      await page.js(RECORD_FRAMES);
      const step = (dx: number, dy: number) => ({
        type: "pointerMove",
        origin: "pointer",
        x: dx,
        y: dy,
        duration: STEP_MS,
      });
      const half = Math.floor(STEPS / 2);
      const ticks = webProcessTicks(app);
      const mainTicks = webProcessTicks(app, true);
      await app.session.pointer([
        { type: "pointerMove", origin: "viewport", x: start.x, y: start.y, duration: 0 },
        { type: "pointerDown", button: 0 },
        ...Array.from({ length: half }, () => step(STEP_X, STEP_Y)),
        ...Array.from({ length: STEPS - half }, () => step(-STEP_X, -STEP_Y)),
        { type: "pointerUp", button: 0 },
      ]);
      const probe = await app.waitFor("the pan's last frame", () =>
        page
          .js<{ frames: number[]; moves: number; done: boolean }>(`return window.__benchPan`)
          .then((p) => (p.done ? p : undefined)),
      );
      row.cpu.push((webProcessTicks(app) - ticks) / TICKS_PER_SECOND);
      row.mainCpu.push((webProcessTicks(app, true) - mainTicks) / TICKS_PER_SECOND);
      if (probe.moves === 0) throw new Error(`the view did not move at ${n} tables`);
      const intervals = probe.frames.slice(1).map((t, i) => t - probe.frames[i]);
      row.intervals.push(...intervals);
      row.panP95.push(pct(intervals, 0.95));
      row.moves.push(probe.moves);
      await settled(app);
      await quiet(app);
    }
  } finally {
    await app.stop();
  }
}

const emptyRow = (): Row => ({ intervals: [], panP95: [], cpu: [], mainCpu: [], moves: [] });

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "quarvel-pan-bench-"));
  const before = process.env.BEFORE_BUILD;
  const builds = [
    ...(before ? [{ label: `before (${process.env.BEFORE_LABEL ?? before})`, dir: before }] : []),
    { label: before ? "after" : "this build", dir: undefined },
  ].map((b) => ({ ...b, rows: new Map<number, Row>(SIZES.map((n) => [n, emptyRow()])) }));
  console.log(
    `pan: real window, a document fitted to view panned on its empty canvas, ${STEPS} pointer moves ` +
      `${STEP_MS} ms apart there and back, ${PANS} pans in each of ${RUNS} apps per size; sizes ${SIZES.join(", ")} ` +
      `taking turns${before ? ", the builds taking turns too" : ""}; load ${load()}`,
  );
  for (let run = 0; run < RUNS; run++)
    for (const n of SIZES) for (const build of builds) await measure(n, dir, build.rows.get(n)!, build.dir);
  for (const { label, rows } of builds) {
    for (const [n, r] of rows) {
      const spread = (xs: number[], f: (x: number) => string) =>
        `${f(median(xs))} (${f(Math.min(...xs))}–${f(Math.max(...xs))})`;
      console.log(
        `pan ${label} ${n === FLOOR ? `${n} tables (floor)` : `${n} tables`}: frame interval median ${ms(median(r.intervals))}, ` +
          `p95 ${ms(pct(r.intervals, 0.95))} over ${r.intervals.length} frames; p95 per pan ${spread(r.panP95, ms)}; ` +
          `web process CPU per pan ${spread(r.cpu, (x) => `${x.toFixed(2)} s`)}, ` +
          `its main thread ${spread(r.mainCpu, (x) => `${x.toFixed(2)} s`)}; view moved in ${median(r.moves)} frames a pan`,
      );
    }
  }
  console.log(`load at the end ${load()}`);
}

main().catch((error) => {
  console.error(`pan benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
});
