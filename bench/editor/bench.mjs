// Source editor benchmark in a real browser engine (headless Chromium):
// keystroke-to-repaint time while typing in a 5,000-line document, with the
// editor bound to the document store as in the app.
import { median, ms, pct, withBenchPage } from "../lib/benchPage.mjs";

const LINES = 5000;
const KEYS = Number(process.env.KEYS ?? 300);
/** Typed keys before timing starts (the first edit turns the document stale). */
const WARM_UP = 20;
/** The whole run in the browser may not take longer than this. */
const BROWSER_LIMIT_MS = 5 * 60_000;
const TARGET_MS = 16;

try {
  await withBenchPage(
    {
      name: "editor",
      plugins: [],
      args: [
        // frames are timed as they come, not at the display's rate
        "--disable-frame-rate-limit",
        "--disable-gpu-vsync",
      ],
      limitMs: BROWSER_LIMIT_MS,
    },
    async ({ page, version, errors }) => {
      const opened = await page.evaluate((n) => window.bench.open(n), LINES);
      console.log(`editor: headless Chromium ${version}, ${opened.lines} lines, ${opened.tables} tables`);

      /** Presses each key once, waiting for its frame before the next. */
      async function typeKeys(keys) {
        for (const key of keys) {
          const before = await page.evaluate(() => window.bench.count());
          await page.keyboard.press(key);
          await page.waitForFunction((n) => window.bench.count() > n, before);
        }
      }

      const letters = (n) => Array.from({ length: n }, (_, i) => (i % 2 ? "Backspace" : "x"));
      const lineBreaks = (n) => Array.from({ length: n }, (_, i) => (i % 2 ? "Backspace" : "Enter"));
      /** In the middle of the document: a column name gains a letter and loses it again; then line breaks come and go. */
      async function measure() {
        const line = Math.floor(LINES / 2) + 2;
        const name = await page.evaluate((l) => window.bench.place(l), line);
        await typeKeys(letters(WARM_UP));
        await page.evaluate(() => window.bench.take());
        await typeKeys(letters(KEYS));
        const typing = await page.evaluate(() => window.bench.take());
        await typeKeys(lineBreaks(Math.round(KEYS / 3)));
        const breaks = await page.evaluate(() => window.bench.take());
        return { line, name: name.trim(), typing, breaks };
      }

      const dbml = await measure();
      const bound = await page.evaluate(() => [window.bench.storeLength(), window.bench.editorLength()]);
      if (bound[0] !== bound[1]) throw new Error(`the store holds ${bound[0]} characters, the editor ${bound[1]}`);
      const parses = [];
      for (let i = 0; i < 5; i++) parses.push(await page.evaluate(() => window.bench.parse()));
      await page.evaluate((n) => window.bench.openPlain(n), LINES);
      const plain = await measure();

      const figures = (xs) => `median ${ms(median(xs))}, p95 ${ms(pct(xs, 0.95))}, max ${ms(Math.max(...xs))}`;
      const verdict = (xs) =>
        median(xs) < TARGET_MS ? `median under the ${TARGET_MS} ms target` : `median OVER the ${TARGET_MS} ms target`;
      console.log(
        `editor: keystroke to repaint at line ${dbml.line} ("${dbml.name}"), typing and deleting a letter (${dbml.typing.length} keys):`,
      );
      console.log(`editor:   DBML editor bound to the store: ${figures(dbml.typing)} (${verdict(dbml.typing)})`);
      console.log(`editor:   bare code editor (reference):   ${figures(plain.typing)}`);
      console.log(`editor: keystroke to repaint, adding and joining lines (${dbml.breaks.length} keys):`);
      console.log(`editor:   DBML editor bound to the store: ${figures(dbml.breaks)} (${verdict(dbml.breaks)})`);
      console.log(`editor:   bare code editor (reference):   ${figures(plain.breaks)}`);
      console.log(
        `editor: parse and lint after a pause in typing: median ${ms(median(parses))} over ${parses.length} runs`,
      );
      if (errors.length) {
        console.error(`editor: page errors: ${errors.join("; ")}`);
        process.exitCode = 1;
      }
    },
  );
} catch (error) {
  console.error(`editor benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
}
