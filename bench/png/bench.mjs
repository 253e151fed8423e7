// PNG export of the 20-table picture (7,408 × 5,976) in WebKitGTK and
// Chromium, in the same run: the canvas's own encoder on the page's thread,
// stage by stage (image decode, drawing, encoding, the request text the bridge
// sends), against renderPng; the time each takes, the longest the page's
// thread did not answer meanwhile, and whether both give the same pixels.
// The request text for the core is timed apart: both ways send the same.
import { loadavg } from "node:os";
import { median, ms, withBenchPage } from "../lib/benchPage.mjs";
import { withWebKitPage } from "../lib/webkitPage.mjs";

const ENGINES = (process.env.ENGINES ?? "webkit,chromium").split(",").filter(Boolean);
const RUNS = Number(process.env.RUNS ?? 5);
/** Ways of drawing the strips measured beside the export's: [willReadFrequently, overlap rows]. */
const VARIANTS = JSON.parse(process.env.VARIANTS ?? "[[false, 16]]");
/**
 * Idle time before each measured run: a run leaves up to a whole picture's
 * pixels (177 MB) as garbage, and collecting it inside the next run's time
 * made whichever way ran second look seconds slower.
 */
const SETTLE_MS = 2_000;
const settle = () => new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
/** The whole run in one browser may not take longer than this. */
const BROWSER_LIMIT_MS = 10 * 60_000;

const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");
const spread = (xs) => `${ms(median(xs))} (${ms(Math.min(...xs))}–${ms(Math.max(...xs))})`;

async function run(label, { page, version, errors }) {
  console.log(`png ${label}: ${version}, ${RUNS} runs each way, load average ${load()}`);
  const earlier = [];
  const now = [];
  // Alternating, so both ways see the same load.
  for (let i = 0; i < RUNS; i++) {
    await settle();
    earlier.push(await page.evaluate(() => window.bench.earlier()));
    await settle();
    now.push(await page.evaluate(() => window.bench.now().catch((e) => ({ error: String(e.message) }))));
    if (now.at(-1).error) throw new Error(now.at(-1).error);
  }
  const first = earlier[0];
  const stage = (name) => spread(earlier.map((r) => r.t[name]));
  const of = (runs, key) => spread(runs.map((r) => r[key]));
  console.log(
    `png ${label}: ${first.width} × ${first.height}; canvas encoder on the page's thread (before): ` +
      `whole ${of(earlier, "ms")}, longest pause of the page ${of(earlier, "stallMs")}, ${first.size} bytes; ` +
      `stages: decode ${stage("decode")}, draw ${stage("draw")}, encode ${stage("encode")}, ` +
      `request text for write_bytes ${stage("transfer")} (${first.requestChars} chars)`,
  );
  console.log(
    `png ${label}: renderPng, strips drawn on the page and encoded in a worker (after): whole ${of(now, "ms")}, ` +
      `longest pause of the page ${of(now, "stallMs")}, ${now[0].size} bytes; load ${load()}`,
  );
  let same = await page.evaluate(() => window.bench.same());
  console.log(
    `png ${label}: renderPng against the canvas encoder: same size: ${same.sameSize}, differing pixel bytes: ${same.differing} (largest difference ${same.largest}, ${same.nearEdge} within 2 rows of a strip's edge)`,
  );
  await settle();
  const w = await page.evaluate(() => window.bench.whole());
  console.log(
    `png ${label}: for comparison on the page's thread, the whole canvas: drawing ${ms(w.draw)}, ` +
      `reading it back ${ms(w["read pixels"])}, encoding it with PngStream ${ms(w["PngStream encode"])}`,
  );
  // The export's strips on the page's thread, for the figures of each stage.
  for (const [willRead, overlap] of VARIANTS) {
    const name = `strips willReadFrequently=${willRead} overlap=${overlap}`;
    await settle();
    const r = await page.evaluate(([w, o]) => window.bench.strips(w, o), [willRead, overlap]);
    same = await page.evaluate(() => window.bench.same());
    console.log(
      `png ${label}: candidate ${name}: whole ${ms(r.ms)}, longest pause ${ms(r.stallMs)}, stages ${JSON.stringify(r.t)}, ` +
        `same size: ${same.sameSize}, differing pixel bytes: ${same.differing} (largest difference ${same.largest}, ${same.nearEdge} within 2 rows of a strip's edge)`,
    );
  }
  if (errors.length) {
    console.error(`png: page errors: ${errors.join("; ")}`);
    process.exitCode = 1;
  }
}

const options = { name: "png", args: [], limitMs: BROWSER_LIMIT_MS };
for (const engine of ENGINES) {
  try {
    if (engine === "webkit") await withWebKitPage(options, (p) => run("WebKitGTK", p));
    else await withBenchPage(options, (p) => run("Chromium", p));
  } catch (error) {
    console.error(`png benchmark in ${engine} failed: ${error?.stack ?? error}`);
    process.exitCode = 1;
  }
}
