// Source editor benchmark in a real browser engine (headless Chromium):
// keystroke-to-repaint time while typing in a 5,000-line document, with the
// editor bound to the document store as in the app.
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { build } from "vite";
import { chromium } from "playwright-core";

const ROOT = resolve(import.meta.dirname, "../..");
const LINES = 5000;
const KEYS = Number(process.env.KEYS ?? 300);
/** Typed keys before timing starts (the first edit turns the document stale). */
const WARM_UP = 20;
/** The whole run in the browser may not take longer than this. */
const BROWSER_LIMIT_MS = 5 * 60_000;
const TARGET_MS = 16;
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

const work = mkdtempSync(join(tmpdir(), "quarvel-bench-editor-"));
const dist = join(work, "dist");
let server;
let context;
try {
  await build({
    configFile: false,
    root: join(ROOT, "bench/editor/page"),
    base: "/",
    logLevel: "warn",
    build: { outDir: dist, emptyOutDir: true, target: "es2022", chunkSizeWarningLimit: 8192 },
  });

  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "");
    const file = join(dist, path === "" ? "index.html" : path);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}/`;

  context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 900 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      // frames are timed as they come, not at the display's rate
      "--disable-frame-rate-limit",
      "--disable-gpu-vsync",
    ],
  });
  context.setDefaultTimeout(BROWSER_LIMIT_MS);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => !!window.bench);
  const version = context.browser()?.version() ?? (await page.evaluate(() => navigator.userAgent));

  const opened = await page.evaluate((n) => window.bench.open(n), LINES);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
  const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
  const ms = (x) => `${x.toFixed(1)} ms`;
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
  const verdict = (xs) => (median(xs) < TARGET_MS ? `median under the ${TARGET_MS} ms target` : `median OVER the ${TARGET_MS} ms target`);
  console.log(`editor: keystroke to repaint at line ${dbml.line} ("${dbml.name}"), typing and deleting a letter (${dbml.typing.length} keys):`);
  console.log(`editor:   DBML editor bound to the store: ${figures(dbml.typing)} (${verdict(dbml.typing)})`);
  console.log(`editor:   bare code editor (reference):   ${figures(plain.typing)}`);
  console.log(`editor: keystroke to repaint, adding and joining lines (${dbml.breaks.length} keys):`);
  console.log(`editor:   DBML editor bound to the store: ${figures(dbml.breaks)} (${verdict(dbml.breaks)})`);
  console.log(`editor:   bare code editor (reference):   ${figures(plain.breaks)}`);
  console.log(`editor: parse and lint after a pause in typing: median ${ms(median(parses))} over ${parses.length} runs`);
  if (errors.length) {
    console.error(`editor: page errors: ${errors.join("; ")}`);
    process.exitCode = 1;
  }
} catch (error) {
  console.error(`editor benchmark failed: ${error?.stack ?? error}`);
  process.exitCode = 1;
} finally {
  await context?.close().catch(() => {});
  server?.close();
  rmSync(work, { recursive: true, force: true });
}
