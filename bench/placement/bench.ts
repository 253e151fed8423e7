// First placement in a fresh window: the real app started anew each run (its
// own home, so the start-up document is new and unplaced), the time from the
// page's first paint to the frame that first shows its cards, read from the
// page's own timeline. WebKitGTK under the runner's display. With
// BEFORE_BUILD, that build's app runs too, the two taking turns run by run.
import { loadavg } from "node:os";
import { QuarvelApp } from "../../e2e/lib/app";

const RUNS = Number(process.env.RUNS ?? 7);
/** Placing the start-up document's few tables is done long before this. */
const CARDS_LIMIT_MS = 60_000;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const ms = (x: number) => `${x.toFixed(0)} ms`;

interface Timeline {
  paint: number;
  cards: number;
}

interface Build {
  label: string;
  dir?: string;
  afterPaint: number[];
  fromStart: number[];
}

async function measure(build: Build): Promise<void> {
  const app = await QuarvelApp.start({ build: build.dir });
  try {
    const t = await app.waitFor(
      "the first cards",
      () =>
        app.session
          .execute<Timeline | null>(
            `const cards = performance.getEntriesByName("diagram-first-cards")[0];
           const paints = performance.getEntriesByType("paint");
           const paint = (paints.find((p) => p.name === "first-contentful-paint") || paints[0]);
           return cards && paint ? { paint: paint.startTime, cards: cards.startTime } : null;`,
          )
          .then((v) => v ?? undefined),
      CARDS_LIMIT_MS,
    );
    build.afterPaint.push(t.cards - t.paint);
    build.fromStart.push(t.cards);
  } finally {
    await app.stop();
  }
}

async function main() {
  const before = process.env.BEFORE_BUILD;
  const builds: Build[] = [
    ...(before ? [{ label: `before (${before})`, dir: before, afterPaint: [], fromStart: [] }] : []),
    { label: before ? "after" : "this build", afterPaint: [], fromStart: [] },
  ];
  for (let i = 0; i < RUNS; i++) for (const build of builds) await measure(build);
  const load = loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");
  for (const { label, afterPaint, fromStart } of builds)
    console.log(
      `placement ${label}: fresh window, start-up document: cards ${ms(median(afterPaint))} after the first paint ` +
        `(${ms(Math.min(...afterPaint))}–${ms(Math.max(...afterPaint))}; runs in order ${afterPaint.map((x) => x.toFixed(0)).join(", ")}), ` +
        `${ms(median(fromStart))} after the page's start; target 1000 ms after the first paint; median (min–max) of ${RUNS}; load ${load}`,
    );
}

main().catch((error) => {
  console.error(`placement benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
});
