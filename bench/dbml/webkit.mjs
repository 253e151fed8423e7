// DBML parsing in WebKitGTK, the engine the app runs: the parse of a
// generated document on the page's thread (what the document store does after
// a pause in typing) and @dbml/core's parse of the same text in the same page.
// Median and spread (fastest–slowest) per size, with the machine's load
// average. Target: at most 40 ms at 1,000 tables. SIZES=100,1000 picks sizes.
import { loadavg } from "node:os";
import { median } from "../lib/benchPage.mjs";
import { withWebKitPage } from "../lib/webkitPage.mjs";

const SIZES = (process.env.SIZES ?? "100,1000,5000").split(",").filter(Boolean).map(Number);
const TARGET_SIZE = 1000;
const TARGET_MS = 40;
/** Timed parses per size (after one warm-up). */
const runsFor = (n) => (n >= 5000 ? 7 : n >= 1000 ? 15 : 31);
// The reference parser takes minutes at 5,000 tables in this engine: one run there.
const referenceRunsFor = (n) => (n >= 5000 ? 1 : n >= 1000 ? 3 : 5);
/** The whole run in the browser may not take longer than this. */
const BROWSER_LIMIT_MS = 20 * 60_000;

const num = (ms) => (ms < 10 ? ms.toFixed(2) : ms < 100 ? ms.toFixed(1) : ms.toFixed(0));
const fmt = (xs) =>
  (xs.length === 1 ? num(xs[0]) : `${num(median(xs))} (${num(Math.min(...xs))}–${num(Math.max(...xs))})`).padStart(22);
const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");

try {
  await withWebKitPage({ name: "dbml", plugins: [], limitMs: BROWSER_LIMIT_MS }, async ({ page, version }) => {
    console.log(`DBML parse in WebKitGTK (${version}); load average ${load()}`);
    console.log("ms per parse on the page's thread: median (fastest–slowest); the clock counts whole milliseconds");
    console.log(
      `${"tables".padStart(6)} ${"KiB".padStart(5)} ${"parse".padStart(22)} ${"MB/s".padStart(6)} ${"@dbml/core".padStart(22)} ${"ratio".padStart(6)}`,
    );
    let missed = false;
    for (const n of SIZES) {
      const { chars } = await page.evaluate((k) => window.bench.open(k), n);
      await page.evaluate((k) => window.bench.parse(k), n);
      const ours = [];
      for (let i = 0; i < runsFor(n); i++) ours.push(await page.evaluate((k) => window.bench.parse(k), n));
      const ref = [];
      for (let i = 0; i < referenceRunsFor(n); i++) ref.push(await page.evaluate((k) => window.bench.reference(k), n));
      const mbPerS = chars / 1e6 / (median(ours) / 1000);
      const ratio = median(ref) / median(ours);
      console.log(
        `${String(n).padStart(6)} ${String(Math.round(chars / 1024)).padStart(5)} ${fmt(ours)} ${mbPerS.toFixed(1).padStart(6)} ${fmt(ref)} ${(ratio.toFixed(0) + "x").padStart(6)}`,
      );
      if (n === TARGET_SIZE && median(ours) > TARGET_MS) missed = true;
    }
    if (SIZES.includes(TARGET_SIZE))
      console.log(`target: at most ${TARGET_MS} ms at ${TARGET_SIZE} tables: ${missed ? "MISSED" : "met"}`);
    console.log(`load average ${load()}`);
  });
} catch (error) {
  console.error(`The DBML benchmark in WebKitGTK failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
}
