// Diagram benchmark in a real browser engine (headless Chromium): time to lay
// out and first render documents of 100, 500 and 1,000 tables, and the frame
// time while a card is dragged among 1,000 tables.
import react from "@vitejs/plugin-react";
import { mainThreadTracer, median, ms, pct, withBenchPage } from "../lib/benchPage.mjs";

const SIZES = (process.env.SIZES ?? "100,500,1000").split(",").filter(Boolean).map(Number);
const RUNS = Number(process.env.RUNS ?? 3);
const DRAG_STEPS = Number(process.env.DRAG_STEPS ?? 120);
/** The whole run in the browser may not take longer than this. */
const BROWSER_LIMIT_MS = 15 * 60_000;
/** Headless Chromium draws at 60 Hz. */
const FRAME_MS = 1000 / 60;

try {
  await withBenchPage(
    { name: "diagram", plugins: [react()], args: [], limitMs: BROWSER_LIMIT_MS },
    async ({ page, context, version, errors }) => {
      const load = (await import("node:os")).loadavg()[0].toFixed(1);
      console.log(`diagram: headless Chromium ${version}, medians of ${RUNS} runs, load average ${load}`);
      for (const n of SIZES) {
        const opens = [];
        const layouts = [];
        for (let i = 0; i < RUNS; i++) {
          opens.push(await page.evaluate((count) => window.bench.open(count), n));
          layouts.push(await page.evaluate(() => window.bench.relayout()));
        }
        console.log(
          `diagram: ${n} tables: open to first painted cards ${ms(median(opens.map((o) => o.firstPaint)))} ` +
            `(settled ${ms(median(opens.map((o) => o.settled)))}); ` +
            `relayout in the worker to painted ${ms(median(layouts.map((l) => l.applied)))} ` +
            `(settled ${ms(median(layouts.map((l) => l.settled)))})`,
        );
      }

      // A fresh 1,000-table document on its first placement (a dense grid), seen three ways.
      await page.evaluate(() => window.bench.open(1000));
      const views = [
        ["zoom 0.4, the starting zoom of a large schema (compact cards)", () => window.bench.view(0.4, "m50_t500")],
        ["zoom 1 (full cards)", () => window.bench.view(1, "m50_t500")],
        ["the whole diagram in view (all compact cards on screen)", () => window.bench.fit()],
      ];
      // Besides wall-clock frames, the renderer's main-thread CPU time per frame.
      const traced = await mainThreadTracer(context, page);
      for (const [label, prepare] of views) {
        await page.evaluate(prepare);
        const runs = [];
        let cpuMs = 0;
        for (let i = 0; i < RUNS; i++) {
          const { result, cpuMs: used } = await traced(() =>
            page.evaluate((steps) => window.bench.drag(steps), DRAG_STEPS),
          );
          runs.push(result);
          cpuMs += used;
        }
        // The first frames pick the card up; the rest are the drag. Headless
        // frames come at 60 Hz, so an interval of 16.7 ms is a frame on time.
        const t = runs.flatMap((r) => r.times.slice(2));
        const onTime = t.filter((x) => x <= FRAME_MS * 1.25).length / t.length;
        const moved = runs.every((r) => r.from[0] !== r.to[0] || r.from[1] !== r.to[1]);
        console.log(
          `diagram: drag at 1000 tables, ${label}, ${runs[0].cards} cards rendered: ` +
            `main-thread CPU ${ms(cpuMs / (RUNS * (DRAG_STEPS + 2)))} a frame; frame interval median ${ms(median(t))}, ` +
            `p95 ${ms(pct(t, 0.95))}, ${(onTime * 100).toFixed(0)}% of ${t.length} frames on time${moved ? "" : " (a card did not move!)"}`,
        );
      }
      if (errors.length) {
        console.error(`diagram: page errors: ${errors.join("; ")}`);
        process.exitCode = 1;
      }
    },
  );
} catch (error) {
  console.error(`diagram benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
}
