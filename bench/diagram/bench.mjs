// Diagram benchmark in real browser engines: WebKitGTK (what the app runs)
// and headless Chromium (whose traces explain the figures). Auto Layout at
// 100 to 1,000 tables with the kept engine against an engine loaded for each
// request, in the same run; and the frames of a card drag among 1,000 tables.
// ENGINES=webkit,chromium picks the engines; DRAG=0 or LAYOUT=0 leaves a part out;
// MODES=kept,per-request adds the engine per request; TREE names the tree
// measured (run.sh sets it for a before/after run).
import react from "@vitejs/plugin-react";
import { loadavg } from "node:os";
import { mainThreadTracer, median, ms, pct, withBenchPage } from "../lib/benchPage.mjs";
import { withWebKitPage } from "../lib/webkitPage.mjs";

const ENGINES = (process.env.ENGINES ?? "webkit,chromium").split(",").filter(Boolean);
const SIZES = (process.env.SIZES ?? "100,200,300,500,1000").split(",").filter(Boolean).map(Number);
const RUNS = Number(process.env.RUNS ?? 5);
const MODES = (process.env.MODES ?? "kept").split(",").filter(Boolean);
const TREE = process.env.TREE ? ` [${process.env.TREE}]` : "";
const DRAG_STEPS = Number(process.env.DRAG_STEPS ?? 120);
const DRAG_SIZES = (process.env.DRAG_SIZES ?? "100,500,1000").split(",").filter(Boolean).map(Number);
/** The whole run in one browser may not take longer than this. */
const BROWSER_LIMIT_MS = 20 * 60_000;
/** Both engines draw at 60 Hz here. */
const FRAME_MS = 1000 / 60;

const spread = (xs) => `${ms(median(xs))} (${ms(Math.min(...xs))}–${ms(Math.max(...xs))})`;
const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");

async function layouts(label, page) {
  // The kept engine over the sizes in turn, as one session would use it: its
  // first layouts may still run on a cold engine, which every run's figure
  // shows. Each layout is of a fresh document, since laying out a placed one
  // again may change nothing.
  for (const mode of MODES) {
    await page.evaluate((m) => window.bench.engine(m), mode);
    for (const n of SIZES) {
      const opens = [];
      const applied = [];
      for (let i = 0; i < RUNS; i++) {
        opens.push((await page.evaluate((count) => window.bench.open(count), n)).firstPaint);
        applied.push((await page.evaluate(() => window.bench.relayout())).applied);
      }
      console.log(
        `diagram ${label}${TREE}: ${n} tables, ${mode === "kept" ? "kept engine" : "engine per request"}: ` +
          `Auto Layout to painted, median (min–max) of ${RUNS}: ${spread(applied)}, runs in order ` +
          `${applied.map((x) => x.toFixed(0)).join(", ")} ms; open to first painted cards ${ms(median(opens))}; load ${load()}`,
      );
    }
  }
}

async function drags(label, page, traced) {
  // The floor of this engine on this machine: a plain box moved each frame.
  const bare = [];
  for (let i = 0; i < RUNS; i++)
    bare.push(...(await page.evaluate((steps) => window.bench.bare(steps), DRAG_STEPS)).times.slice(2));
  console.log(
    `diagram ${label}: reference, one plain box moved each frame on an empty page: frame interval median ${ms(median(bare))}, ` +
      `p95 ${ms(pct(bare, 0.95))}; load ${load()}`,
  );
  for (const n of DRAG_SIZES) {
    // A fresh document on its first placement (a dense grid), seen three ways.
    await page.evaluate((count) => window.bench.open(count), n);
    const centre = `m${Math.floor(n / 20)}_t${Math.floor(n / 2)}`;
    const views = [
      ["zoom 0.4 (compact cards)", (id) => window.bench.view(0.4, id)],
      ["zoom 1 (full cards)", (id) => window.bench.view(1, id)],
      [
        "whole diagram in view",
        async () => {
          await window.bench.fit();
          return null;
        },
      ],
    ];
    for (const [view, prepare] of views) {
      await page.evaluate(prepare, centre);
      const runs = [];
      let cpuMs = 0;
      for (let i = 0; i < RUNS; i++) {
        const { result, cpuMs: used } = await traced(() =>
          page.evaluate((steps) => window.bench.drag(steps), DRAG_STEPS),
        );
        runs.push(result);
        cpuMs += used;
      }
      // The first frames pick the card up; the rest are the drag.
      const t = runs.flatMap((r) => r.times.slice(2));
      const perRun = runs.map((r) => median(r.times.slice(2)));
      const onTime = t.filter((x) => x <= FRAME_MS * 1.25).length / t.length;
      const moved = runs.every((r) => r.from[0] !== r.to[0] || r.from[1] !== r.to[1]);
      console.log(
        `diagram ${label}: drag at ${n} tables, ${view}, ${runs[0].cards} cards rendered: ` +
          `main-thread CPU ${ms(cpuMs / (RUNS * (DRAG_STEPS + 2)))} a frame; frame interval median ${ms(median(t))} ` +
          `(run medians ${ms(Math.min(...perRun))}–${ms(Math.max(...perRun))}), p95 ${ms(pct(t, 0.95))}, ` +
          `${(onTime * 100).toFixed(0)}% of ${t.length} frames on time; load ${load()}${moved ? "" : " (a card did not move!)"}`,
      );
    }
  }
}

async function run(label, { page, version, errors, traced }) {
  console.log(`diagram ${label}${TREE}: ${version}, ${RUNS} runs each, load average ${load()}`);
  if (process.env.LAYOUT !== "0") await layouts(label, page);
  if (process.env.DRAG !== "0") await drags(label, page, traced);
  if (errors.length) {
    console.error(`diagram: page errors: ${errors.join("; ")}`);
    process.exitCode = 1;
  }
}

const options = { name: "diagram", plugins: [react()], args: [], limitMs: BROWSER_LIMIT_MS };
for (const engine of ENGINES) {
  try {
    if (engine === "webkit") await withWebKitPage(options, (p) => run("WebKitGTK", p));
    else
      await withBenchPage(options, async ({ page, context, version, errors }) =>
        run("Chromium", { page, version, errors, traced: await mainThreadTracer(context, page) }),
      );
  } catch (error) {
    console.error(`diagram benchmark in ${engine} failed: ${error?.stack ?? error}`);
    process.exitCode = 1;
  }
}
