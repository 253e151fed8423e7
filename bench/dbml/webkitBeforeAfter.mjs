// DBML parsing in WebKitGTK, an earlier tree's against this one's in the same
// run: the page of each tree in turn, each turn in a fresh browser (what
// opening a document in a new window gets), its first parse and then its warm
// parses; the tree that goes first changes every round, so that a change in
// the machine's load falls on both alike. Median and spread (fastest–slowest)
// of the first parses and of each turn's warm median, with the load average.
// Then, in another fresh browser per turn, the first parse after the page's
// own idle warm-up of the parser (a tree without one goes straight on), and
// after IDLE_MS more of idling (0 unless given): what a document opened a
// while after start-up gets. That figure is warmed, never cold. OPEN_AFTER_MS
// lets each fresh page idle that long before its first parse: a page's cold
// parse a few seconds after it starts takes longer than one a second after.
// BEFORE_ROOT is the earlier tree unpacked (run.sh makes it from
// BEFORE=<revision>); SIZES=1000,5000 picks sizes, ROUNDS the turns per tree
// and size.
import { fmt, load, median } from "../lib/benchPage.mjs";
import { withWebKitPage } from "../lib/webkitPage.mjs";

const SIZES = (process.env.SIZES ?? "1000,5000").split(",").filter(Boolean).map(Number);
const ROUNDS = Number(process.env.ROUNDS ?? 5);
/** Warm parses per turn. */
const warmPerTurn = (n) => (n >= 5000 ? 5 : 9);
const BROWSER_LIMIT_MS = 30 * 60_000;
const IDLE_MS = Number(process.env.IDLE_MS ?? 0);
/** How long a fresh page idles before its first parse; the page's first call comes about a second after it starts. */
const OPEN_AFTER_MS = Number(process.env.OPEN_AFTER_MS ?? 0);
const LABELS = [process.env.BEFORE_LABEL ?? "before", process.env.AFTER_LABEL ?? "after"];

if (!process.env.BEFORE_ROOT) {
  console.error("BEFORE_ROOT names no earlier tree: run bench/dbml/run.sh with BEFORE=<revision>");
  process.exit(2);
}

try {
  await withWebKitPage(
    { name: "dbml", plugins: [], limitMs: BROWSER_LIMIT_MS, roots: [process.env.BEFORE_ROOT, undefined] },
    async ({ page, version }) => {
      console.log(`DBML parse in WebKitGTK (${version}), ${LABELS.join(" against ")}; load average ${load()}`);
      console.log(
        `${ROUNDS} turns per tree and size, in a fresh browser each: the first parse, then the median of ${warmPerTurn(1000)} warm parses (${warmPerTurn(5000)} at 5,000 tables)`,
      );
      if (OPEN_AFTER_MS) console.log(`each fresh page idles ${OPEN_AFTER_MS} ms before its first parse`);
      console.log("ms: median (fastest–slowest); the page's clock counts whole milliseconds");
      console.log(
        `then in another fresh browser, the first parse after the page's idle warm-up${IDLE_MS ? ` and ${IDLE_MS} ms idle` : ""} (warm-up: its ms from start to end)`,
      );
      console.log(
        `${"tables".padStart(6)} ${"KiB".padStart(5)} ${"tree".padStart(20)} ${"first parse (cold)".padStart(22)} ${"MB/s".padStart(6)} ${"warm parse".padStart(22)} ${"MB/s".padStart(6)} ${"first after warm-up".padStart(22)} ${"MB/s".padStart(6)} ${"warm-up".padStart(22)}`,
      );
      // withWebKitPage has opened the first tree's page, fresh.
      let fresh = true;
      for (const n of SIZES) {
        const first = [[], []];
        const warm = [[], []];
        const afterWarmUp = [[], []];
        const warmUps = [[], []];
        let chars = 0;
        for (let r = 0; r < ROUNDS; r++) {
          for (const side of r % 2 === 0 ? [0, 1] : [1, 0]) {
            if (!fresh || side !== 0) await page.reopen(side);
            fresh = false;
            if (OPEN_AFTER_MS > 0) await new Promise((r) => setTimeout(r, OPEN_AFTER_MS));
            const opening = await page.evaluate((k) => window.bench.open(k), n);
            chars = opening.chars;
            first[side].push(opening.firstParse);
            const turn = [];
            for (let i = 0; i < warmPerTurn(n); i++) turn.push(await page.evaluate((k) => window.bench.parse(k), n));
            warm[side].push(median(turn));
          }
          for (const side of r % 2 === 0 ? [0, 1] : [1, 0]) {
            await page.reopen(side);
            const took = await page.evaluate(() => (window.bench.warmUp ? window.bench.warmUp() : null));
            if (took !== null) warmUps[side].push(took);
            if (IDLE_MS > 0) await new Promise((r) => setTimeout(r, IDLE_MS));
            afterWarmUp[side].push((await page.evaluate((k) => window.bench.open(k), n)).firstParse);
          }
        }
        const mbPerS = (ms) => (chars / 1e6 / (ms / 1000)).toFixed(1).padStart(6);
        for (const side of [0, 1]) {
          console.log(
            `${String(n).padStart(6)} ${String(Math.round(chars / 1024)).padStart(5)} ${LABELS[side].padStart(20)} ${fmt(first[side])} ${mbPerS(median(first[side]))} ${fmt(warm[side])} ${mbPerS(median(warm[side]))} ${fmt(afterWarmUp[side])} ${mbPerS(median(afterWarmUp[side]))} ${warmUps[side].length ? fmt(warmUps[side]) : "none".padStart(22)}`,
          );
        }
        console.log(`load average ${load()}`);
      }
    },
  );
} catch (error) {
  console.error(`The DBML before/after benchmark in WebKitGTK failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
}
