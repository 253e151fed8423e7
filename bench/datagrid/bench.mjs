// Data grid benchmark in a real browser engine (headless Chromium): the data
// tab shows a result of 100,000 rows of 8 columns, then scrolls it as a wheel
// does and jumps across it as the scroll bar does. Each frame is timed from
// the change of the offset to the end of the frame that shows the new rows.
// References: an empty box scrolled the same way, and the same rows written
// as plain HTML without React (the least drawing them costs). Besides wall-clock
// frames, the renderer's main-thread CPU time per frame, which a busy machine
// inflates much less.
import react from "@vitejs/plugin-react";
import { loadavg } from "node:os";
import { mainThreadTracer, median, ms, pct, withBenchPage } from "../lib/benchPage.mjs";

const ROWS = Number(process.env.ROWS ?? 100_000);
const STEPS = Number(process.env.STEPS ?? 600);
/** About four rows a wheel step. */
const STEP_PX = 100;
const JUMPS = Number(process.env.JUMPS ?? 200);
/** The whole run in the browser may not take longer than this. */
const BROWSER_LIMIT_MS = 10 * 60_000;
const TARGET_MS = 16;

try {
  await withBenchPage(
    {
      name: "datagrid",
      plugins: [react()],
      // frames are timed as they come, not at the display's rate
      args: ["--disable-frame-rate-limit", "--disable-gpu-vsync"],
      limitMs: BROWSER_LIMIT_MS,
    },
    async ({ page, context, version, errors }) => {
      const traced = await mainThreadTracer(context, page);

      console.log(`datagrid: headless Chromium ${version}, load average ${loadavg()[0].toFixed(1)}`);
      const opened = await page.evaluate((n) => window.bench.open(n), ROWS);
      console.log(
        `datagrid: ${opened.rows} rows × ${opened.columns} columns, ${opened.drawn} rows drawn; ` +
          `click to painted grid ${ms(opened.painted)}`,
      );
      const wheel = await traced(() => page.evaluate(([s, px]) => window.bench.wheel(s, px), [STEPS, STEP_PX]));
      const jumps = await traced(() => page.evaluate((n) => window.bench.jumps(n), JUMPS));
      const empty = await page.evaluate(([s, px, n]) => window.bench.empty(s, px, n), [STEPS, STEP_PX, JUMPS]);
      const plain = await page.evaluate((n) => window.bench.plain(n), JUMPS);

      const figures = (xs) => {
        const over = xs.filter((x) => x >= TARGET_MS).length;
        return `median ${ms(median(xs))}, p95 ${ms(pct(xs, 0.95))}, max ${ms(Math.max(...xs))}, ${over} of ${xs.length} at or over ${TARGET_MS} ms`;
      };
      const report = (label, run, references) => {
        const t = run.result.times;
        console.log(`datagrid: ${label}:`);
        console.log(`datagrid:   data grid: ${figures(t)}; main-thread CPU ${ms(run.cpuMs / t.length)} a frame`);
        for (const [name, times] of references) console.log(`datagrid:   ${name} (reference): ${figures(times)}`);
        if (run.result.wrong > 0) {
          console.error(`datagrid:   ${run.result.wrong} frames did not show the rows at the offset`);
          process.exitCode = 1;
        }
        if (pct(t, 0.95) >= TARGET_MS) console.log(`datagrid:   p95 OVER the ${TARGET_MS} ms target`);
      };
      report(`wheel scrolling, ${STEPS} steps of ${STEP_PX} px`, wheel, [["empty box", empty.wheel]]);
      report(`scroll-bar jumps to ${JUMPS} far offsets`, jumps, [
        ["empty box", empty.jumps],
        ["the same rows as plain HTML", plain],
      ]);
      console.log(`datagrid: load average ${loadavg()[0].toFixed(1)} at the end`);
      if (errors.length) {
        console.error(`datagrid: page errors: ${errors.join("; ")}`);
        process.exitCode = 1;
      }
    },
  );
} catch (error) {
  console.error(`datagrid benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
}
