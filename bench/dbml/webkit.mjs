// DBML parsing in WebKitGTK, the engine the app runs: the first parse of a
// generated document in a fresh page (what opening a document gets), then its
// parse on the page's thread once warm; what the document store does
// after a pause in typing, the parse and lint in one task against the same
// in short turns, each with the longest the page's thread was held (how long
// a key press could wait) and the time from the pause to the diagnostics; and
// @dbml/core's parse of the same text in the same page. Median and spread
// (fastest–slowest) per size, with the machine's load average; then key
// presses typed while the page parses after pause after pause: how long each
// took to be handled, and how many were handled while a parse ran. Target at
// 1,000 tables: the page's thread held at most 40 ms after a pause.
// SIZES=100,1000 picks sizes.
import { fmt, load, median, num } from "../lib/benchPage.mjs";
import { withWebKitPage } from "../lib/webkitPage.mjs";

const SIZES = (process.env.SIZES ?? "100,1000,5000").split(",").filter(Boolean).map(Number);
const TARGET_SIZE = 1000;
const TARGET_MS = 40;
/** Timed parses per size (after one warm-up). */
const runsFor = (n) => (n >= 5000 ? 7 : n >= 1000 ? 15 : 31);
// The reference parser takes minutes at 5,000 tables in this engine: one run there.
const referenceRunsFor = (n) => (n >= 5000 ? 1 : n >= 1000 ? 3 : 5);
/** How long the benchmark types while the page parses, per round. */
const TYPING_MS = 4000;
/** The whole run in the browser may not take longer than this. */
const BROWSER_LIMIT_MS = 20 * 60_000;

try {
  await withWebKitPage({ name: "dbml", plugins: [], limitMs: BROWSER_LIMIT_MS }, async ({ page, version }) => {
    console.log(`DBML parse in WebKitGTK (${version}); load average ${load()}`);
    console.log("ms: median (fastest–slowest); the page's clock counts whole milliseconds");
    console.log(
      `${"tables".padStart(6)} ${"KiB".padStart(5)} ${"first parse".padStart(12)} ${"MB/s".padStart(6)} ${"parse".padStart(22)} ${"MB/s".padStart(6)} ${"@dbml/core".padStart(22)} ${"ratio".padStart(6)}`,
    );
    const pauses = [];
    // Typing while the document is parsed after pause after pause: how long a
    // key press takes to be handled, and how many are handled while a parse runs.
    const typed = {};
    for (const [index, n] of SIZES.entries()) {
      // Each size in a fresh browser: the reference parser leaves gigabytes
      // behind, and once the web process holds the kernel's limit of memory
      // mappings, WebKit's allocator stalls the page for good.
      if (index > 0) await page.reopen();
      const { chars, firstParse } = await page.evaluate((k) => window.bench.open(k), n);
      await page.evaluate((k) => window.bench.parse(k), n);
      for (const mode of ["whole", "turns"]) await page.evaluate(([k, m]) => window.bench.afterPause(k, m), [n, mode]);
      const ours = [];
      const after = { whole: { held: [], toDiagnostics: [] }, turns: { held: [], toDiagnostics: [] } };
      // Round by round, so that a change in the machine's load falls on each alike.
      for (let i = 0; i < runsFor(n); i++) {
        ours.push(await page.evaluate((k) => window.bench.parse(k), n));
        for (const mode of ["whole", "turns"]) {
          const r = await page.evaluate(([k, m]) => window.bench.afterPause(k, m), [n, mode]);
          after[mode].held.push(r.held);
          after[mode].toDiagnostics.push(r.toDiagnostics);
        }
      }
      // Typed before the reference parser runs, with the page as warm as for the parses above.
      if (n === TARGET_SIZE) {
        for (const mode of ["whole", "turns", "whole", "turns"]) {
          await page.evaluate(([k, m, ms]) => window.bench.keepParsing(k, m, ms), [TARGET_SIZE, mode, TYPING_MS]);
          const waits = (typed[mode] ??= { waits: [], keys: 0, duringParse: 0 }).waits;
          for (;;) {
            waits.push(await page.pressKey("a"));
            const seen = await page.evaluate(() => window.bench.keys());
            if (!seen.busy) {
              typed[mode].keys += seen.keys;
              typed[mode].duringParse += seen.duringParse;
              break;
            }
          }
        }
      }
      const ref = [];
      for (let i = 0; i < referenceRunsFor(n); i++) ref.push(await page.evaluate((k) => window.bench.reference(k), n));
      const mbPerS = chars / 1e6 / (median(ours) / 1000);
      const ratio = median(ref) / median(ours);
      const coldMbPerS = chars / 1e6 / (firstParse / 1000);
      console.log(
        `${String(n).padStart(6)} ${String(Math.round(chars / 1024)).padStart(5)} ${num(firstParse).padStart(12)} ${coldMbPerS.toFixed(1).padStart(6)} ${fmt(ours)} ${mbPerS.toFixed(1).padStart(6)} ${fmt(ref)} ${(ratio.toFixed(0) + "x").padStart(6)}`,
      );
      pauses.push({ n, after });
    }
    console.log("\nAfter a pause in typing (parse and lint in the document store): ms, median (fastest–slowest)");
    console.log(
      `${"tables".padStart(6)} ${"one task: held".padStart(22)} ${"to diagnostics".padStart(22)} ${"in turns: held".padStart(22)} ${"to diagnostics".padStart(22)}`,
    );
    let missed = false;
    for (const { n, after } of pauses) {
      console.log(
        `${String(n).padStart(6)} ${fmt(after.whole.held)} ${fmt(after.whole.toDiagnostics)} ${fmt(after.turns.held)} ${fmt(after.turns.toDiagnostics)}`,
      );
      if (n === TARGET_SIZE && median(after.turns.held) > TARGET_MS) missed = true;
    }
    if (SIZES.includes(TARGET_SIZE)) {
      console.log(`\nTyping at ${TARGET_SIZE} tables while the store parses after pause after pause`);
      console.log(
        `${"parse".padStart(8)} ${"key press handled after".padStart(24)} ${"keys".padStart(5)} ${"handled during a parse".padStart(23)}`,
      );
      for (const [mode, label] of [
        ["whole", "one task"],
        ["turns", "in turns"],
      ]) {
        const { waits, keys, duringParse } = typed[mode];
        console.log(
          `${label.padStart(8)} ${fmt(waits, 24)} ${String(keys).padStart(5)} ${String(duringParse).padStart(23)}`,
        );
      }
      console.log(
        `target: the page's thread held at most ${TARGET_MS} ms after a pause at ${TARGET_SIZE} tables: ${missed ? "MISSED" : "met"}`,
      );
    }
    console.log(`load average ${load()}`);
  });
} catch (error) {
  console.error(`The DBML benchmark in WebKitGTK failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
}
