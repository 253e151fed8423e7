// A benchmark page in a real browser engine: builds bench/<name>/page with
// Vite, serves it on loopback and opens it in headless Chromium, with the
// flags a closed network needs. The page announces itself as `window.bench`.
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { build, loadConfigFromFile } from "vite";
import { chromium } from "playwright-core";

/** The tree whose page is built: this one, or BENCH_ROOT (an unpacked earlier revision, for a before/after run). */
const ROOT = resolve(process.env.BENCH_ROOT ?? resolve(import.meta.dirname, "../.."));
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
export const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
export const ms = (x) => `${x.toFixed(1)} ms`;
/** A time in ms with as many decimals as its size deserves. */
export const num = (x) => (x < 10 ? x.toFixed(2) : x < 100 ? x.toFixed(1) : x.toFixed(0));
/** One time, or the median of several with the fastest and the slowest, padded to a column. */
export const fmt = (xs, width = 22) =>
  (xs.length === 1 ? num(xs[0]) : `${num(median(xs))} (${num(Math.min(...xs))}–${num(Math.max(...xs))})`).padStart(
    width,
  );
/** The machine's load averages, for the figures' heading. */
export const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");

/**
 * A tracer of the renderer's main thread: `traced(work)` runs `work` under a
 * trace and answers its result and the main thread's CPU time in ms, which a
 * busy machine inflates much less than wall-clock frames.
 */
export async function mainThreadTracer(context, page) {
  const cdp = await context.newCDPSession(page);
  return async (work) => {
    const events = [];
    const collect = (d) => events.push(...d.value);
    cdp.on("Tracing.dataCollected", collect);
    const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
    await cdp.send("Tracing.start", { categories: "toplevel,devtools.timeline", transferMode: "ReportEvents" });
    const result = await work();
    await cdp.send("Tracing.end");
    await done;
    cdp.off("Tracing.dataCollected", collect);
    const main = new Set(
      events
        .filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
        .map((e) => `${e.pid}:${e.tid}`),
    );
    let cpu = 0;
    for (const e of events) {
      if (
        e.ph === "X" &&
        (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask") &&
        main.has(`${e.pid}:${e.tid}`)
      ) {
        cpu += e.tdur ?? 0;
      }
    }
    return { result, cpuMs: cpu / 1000 };
  };
}

/**
 * The plugins of the tree's own page build that make modules the page's code
 * imports (such as "virtual:start-parse"), which a bench page built from that
 * code needs too; a tree whose build has none answers none.
 */
async function pageModulePlugins(root) {
  const file = join(root, "vite.config.ts");
  if (!existsSync(file)) return [];
  const loaded = await loadConfigFromFile({ command: "build", mode: "production" }, file, root, "silent");
  return (loaded?.config.plugins ?? []).flat().filter((plugin) => plugin?.name?.startsWith("quarvel-"));
}

/**
 * Builds bench/<name>/page of the tree at `root` (this tree, or BENCH_ROOT)
 * and serves it on loopback; answers its address and a function that stops
 * the server and removes the build.
 */
export async function serveBenchPage({ name, plugins = [], root = ROOT }) {
  const work = mkdtempSync(join(tmpdir(), `quarvel-bench-${name}-`));
  const dist = join(work, "dist");
  let server;
  const close = () => {
    server?.close();
    rmSync(work, { recursive: true, force: true });
  };
  try {
    await build({
      configFile: false,
      root: join(root, `bench/${name}/page`),
      base: "/",
      logLevel: "warn",
      plugins: [...(await pageModulePlugins(root)), ...plugins],
      worker: { format: "es" },
      build: { outDir: dist, emptyOutDir: true, target: "es2022", chunkSizeWarningLimit: 8192 },
    });
    server = createServer((req, res) => {
      const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "");
      const file = join(dist, path === "" ? "index.html" : path);
      if (!file.startsWith(dist) || !existsSync(file)) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(readFileSync(file));
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    return { url: `http://127.0.0.1:${server.address().port}/`, work, close };
  } catch (error) {
    close();
    throw error;
  }
}

/**
 * Runs `body({page, context, version, errors})` against the built page and
 * cleans everything up afterwards, also when it throws.
 */
export async function withBenchPage({ name, plugins = [], args = [], limitMs }, body) {
  const served = await serveBenchPage({ name, plugins });
  let context;
  try {
    context = await chromium.launchPersistentContext(join(served.work, "profile"), {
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
        ...args,
      ],
    });
    context.setDefaultTimeout(limitMs);
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(served.url);
    await page.waitForFunction(() => !!window.bench);
    const version = context.browser()?.version() ?? (await page.evaluate(() => navigator.userAgent));
    return await body({ page, context, version, errors });
  } finally {
    await context?.close().catch(() => {});
    served.close();
  }
}
