// A generated document of 5 to 1,000 tables in the real app's window, a fresh
// app for each document and the sizes taking turns run by run: the document
// is opened and placed, zoomed in with the + control until the cards show
// their columns, then cards are clicked, tables are jumped to from the
// palette (Ctrl+P, the name, Enter) and Auto Layout is run. Times are the
// page's own clock from the user's press to the frame that shows the result
// (Auto Layout: to the written positions); memory is the web process's
// resident size read from /proc. A jump is also split at the page's own marks:
// Enter to the navigation request (the palette closes, then a frame), the
// request to the fit (the fixed wait of 80 ms and whatever holds the page
// past it), and the fit to the frame that shows the moved diagram. With
// BEFORE_BUILD (a build directory; run.sh makes one from BEFORE=<revision>)
// that build's app is measured too, the builds taking turns.
import { mkdtempSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "../../e2e/lib/app";
import { pageOf } from "../../e2e/lib/page";
import { openGenerated } from "../lib/generatedDocument";

const list = (text: string) => text.split(",").filter(Boolean).map(Number);
const SIZES = list(process.env.SIZES ?? "5,100,300,1000");
const LAYOUT_SIZES = new Set(list(process.env.LAYOUT_SIZES ?? "5,300,1000"));
const RUNS = Number(process.env.RUNS ?? 3);
/** Gestures of each kind in one app. */
const GESTURES = Number(process.env.GESTURES ?? 3);
/** Auto Layout of 1,000 tables is done well before this; it bounds a hang. */
const LAYOUT_LIMIT_MS = 300_000;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const spread = (xs: number[], unit = "ms", scale = 1) =>
  `${(median(xs) / scale).toFixed(0)} ${unit} (${(Math.min(...xs) / scale).toFixed(0)}–${(Math.max(...xs) / scale).toFixed(0)})`;
const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");
const MB = 1024 ** 2;

interface Row {
  select: number[];
  jump: number[];
  /** The jump's parts where the page marks them: Enter to request, request to fit, fit to moved. */
  toRequest: number[];
  toFit: number[];
  toMoved: number[];
  layout: number[];
  progressShown: number;
  opened: number[];
  zoomedIn: number[];
  afterGestures: number[];
  afterLayout: number[];
}

/** The last jump's parts, from the page's marks after the Enter; null from a page without them. */
const JUMP_PARTS = `
  const { start, ms } = window.__e2eGesture;
  const at = (name) => performance.getEntriesByName(name).map((e) => e.startTime).filter((t) => t >= start && t <= start + ms);
  const requested = at("diagram-navigation-requested")[0];
  const fitted = at("diagram-navigation-fit").pop();
  return requested === undefined || fitted === undefined
    ? null
    : { toRequest: requested - start, toFit: fitted - requested, toMoved: start + ms - fitted };`;

async function measure(n: number, dir: string, row: Row, build?: string): Promise<void> {
  const app = await QuarvelApp.start({ build });
  try {
    const page = pageOf(app);
    await openGenerated(app, n, dir, LAYOUT_LIMIT_MS);
    row.opened.push(app.webProcessMemory());
    // Onto cards in the middle of the document (a layout may leave the very middle empty), then to full-card zoom.
    await page.timedJump(`m${Math.floor(n / 20)}_t${Math.floor(n / 2)}`);
    await page.zoomToFullCards();
    row.zoomedIn.push(app.webProcessMemory());
    for (let i = 0; i < GESTURES; i++) row.select.push(await page.timedSelect(await page.middleCard(i + 1)));
    const far = [`m${Math.floor((n - 1) / 10)}_t${n - 1}`, "m0_t0", `m0_t${Math.min(n, 5) - 2}`];
    for (let i = 0; i < GESTURES; i++) {
      row.jump.push(await page.timedJump(far[i % far.length]));
      const parts = await page.js<Record<"toRequest" | "toFit" | "toMoved", number> | null>(JUMP_PARTS);
      if (parts) for (const key of ["toRequest", "toFit", "toMoved"] as const) row[key].push(parts[key]);
    }
    row.afterGestures.push(app.webProcessMemory());
    if (!LAYOUT_SIZES.has(n)) return;
    // From the click on Auto Layout to the written positions, and whether the progress showed meanwhile.
    await page.js(
      `window.__benchLayout = { start: null, progress: false };
       window.addEventListener("pointerdown", () => { window.__benchLayout.start ??= performance.now(); }, { capture: true, once: true });
       const watch = () => {
         if (document.querySelector(".layout-progress")) window.__benchLayout.progress = true;
         if (performance.getEntriesByName("diagram-relayout-written").length === 0) requestAnimationFrame(watch);
       };
       requestAnimationFrame(watch);`,
    );
    await app.session.click(
      await app.session.findAll(".toolbar button").then(async (buttons) => {
        for (const b of buttons) if ((await app.session.text(b)) === "Auto Layout") return b;
        throw new Error("no Auto Layout button");
      }),
    );
    const done = await app.waitFor(
      "the relayout",
      () =>
        page
          .js<{ ms: number; progress: boolean } | null>(
            `const mark = performance.getEntriesByName("diagram-relayout-written")[0];
             const t = window.__benchLayout;
             return mark && t.start !== null ? { ms: mark.startTime - t.start, progress: t.progress } : null;`,
          )
          .then((v) => v ?? undefined),
      LAYOUT_LIMIT_MS,
    );
    row.layout.push(done.ms);
    if (done.progress) row.progressShown += 1;
    await new Promise((r) => setTimeout(r, 1000));
    row.afterLayout.push(app.webProcessMemory());
  } finally {
    await app.stop();
  }
}

const emptyRow = (): Row => ({
  select: [],
  jump: [],
  toRequest: [],
  toFit: [],
  toMoved: [],
  layout: [],
  progressShown: 0,
  opened: [],
  zoomedIn: [],
  afterGestures: [],
  afterLayout: [],
});

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "quarvel-scale-bench-"));
  const before = process.env.BEFORE_BUILD;
  const builds = [
    ...(before ? [{ label: `before (${process.env.BEFORE_LABEL ?? before})`, dir: before }] : []),
    { label: before ? "after" : "", dir: undefined },
  ].map((b) => ({ ...b, rows: new Map<number, Row>(SIZES.map((n) => [n, emptyRow()])) }));
  console.log(
    `scale: real window, sizes ${SIZES.join(", ")} taking turns${before ? ", the builds taking turns too" : ""}, ` +
      `${RUNS} runs, ${GESTURES} gestures each; load ${load()}`,
  );
  for (let run = 0; run < RUNS; run++)
    for (const n of SIZES) for (const build of builds) await measure(n, dir, build.rows.get(n)!, build.dir);
  for (const { label, rows } of builds) report(label, rows);
}

function report(label: string, rows: Map<number, Row>) {
  const base = rows.get(SIZES[0])!;
  const ratio = (xs: number[], ys: number[]) => (ys.length ? ` ×${(median(xs) / median(ys)).toFixed(1)}` : "");
  const name = label ? `scale ${label}` : "scale";
  for (const [n, r] of rows) {
    const beside = n === SIZES[0] ? "" : ` (against ${SIZES[0]} tables:`;
    const against = (xs: number[], ys: number[]) => (beside ? `${beside}${ratio(xs, ys)})` : "");
    const parts = r.toFit.length
      ? ` [Enter to request ${spread(r.toRequest)}, request to fit ${spread(r.toFit)} of which 80 ms fixed wait, ` +
        `fit to moved ${spread(r.toMoved)}; beyond the fixed wait ${spread(r.jump.map((x) => x - 80))}]`
      : "";
    console.log(
      `${name} ${n} tables: card click to inspector ${spread(r.select)}${against(r.select, base.select)}; ` +
        `palette Enter to moved diagram ${spread(r.jump)}${against(r.jump, base.jump)}${parts}; ` +
        `web process after opening ${spread(r.opened, "MB", MB)}, zoomed in ${spread(r.zoomedIn, "MB", MB)}, ` +
        `after clicks and jumps ${spread(r.afterGestures, "MB", MB)}${against(r.afterGestures, base.afterGestures)}` +
        (r.layout.length
          ? `; Auto Layout to written positions ${spread(r.layout)}, progress shown in ${r.progressShown} of ${r.layout.length}, ` +
            `web process after it ${spread(r.afterLayout, "MB", MB)}`
          : "") +
        `; median (min–max), ${r.select.length} clicks and jumps, ${RUNS} apps; load ${load()}`,
    );
  }
}

main().catch((error) => {
  console.error(`scale benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
});
