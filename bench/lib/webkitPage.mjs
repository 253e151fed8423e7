// A benchmark page in WebKitGTK, the engine the app runs: the page of
// bench/<name>/page in MiniBrowser, driven through WebKitWebDriver, with the
// same `page.evaluate` and main-thread CPU tracer as the Chromium harness.
// Needs a display (the run scripts start Xvfb).
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:net";
import { serveBenchPage } from "./benchPage.mjs";

const BROWSER = process.env.WEBKIT_BROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
/** How often a running page call is asked whether it has ended. */
const POLL_MS = 50;
/** How long the driver and the browser may take to come up. */
const START_LIMIT_MS = 60_000;

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function call(base, method, path, body) {
  let response;
  try {
    response = await fetch(base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch (error) {
    // fetch's own message is only "fetch failed"; the reason is its cause.
    throw new Error(`WebDriver ${method} ${path} got no answer: ${error.cause?.message ?? error.message}`, {
      cause: error,
    });
  }
  const { value } = await response.json();
  if (!response.ok) throw new Error(`WebDriver ${path}: ${value?.error}: ${value?.message}`);
  return value;
}

/** Processes whose parent is `pid`, read from /proc. */
function children(pid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid)
        out.push({ pid: Number(entry), name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** CPU time in ms used so far by a process's main thread. */
function mainThreadCpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const ticks = Number(fields[11]) + Number(fields[12]);
  return (ticks * 1000) / 100;
}

/** The web process under the driver (driver -> browser -> WebKitWebProcess), other than `old`. */
function webProcessOf(driverPid, old = null) {
  for (const browser of children(driverPid)) {
    const web = children(browser.pid).find((c) => c.name.startsWith("WebKitWebProc") && c.pid !== old);
    if (web) return web.pid;
  }
  return null;
}

/**
 * Why a web process stopped answering, when it is the memory-mapping limit:
 * WebKit's allocator then retries a failing madvise while holding its heap's
 * lock, and the page's thread waits on that lock for good.
 */
function mappingLimitReached(pid) {
  try {
    const limit = Number(readFileSync("/proc/sys/vm/max_map_count", "utf8"));
    const count = readFileSync(`/proc/${pid}/maps`, "utf8").split("\n").length - 1;
    return count >= limit
      ? `the web process holds ${count} memory mappings, the kernel's limit (vm.max_map_count), where WebKit's allocator stalls the page`
      : null;
  } catch {
    return null;
  }
}

/**
 * Runs `body({page, version, errors, traced})` against the built page in
 * WebKitGTK and cleans up afterwards. `page.pressKey(key)` types a key.
 * `page.reopen()` ends the browser and opens the page in a new one, so that
 * what one part of a run left in the web process's heap cannot hold up the
 * next; with `roots` (trees whose page is built, undefined for this one),
 * `page.reopen(i)` opens the page of `roots[i]`, and the first is opened
 * first. `traced(work)` answers the result of `work` and the web process's
 * main-thread CPU time meanwhile (10 ms ticks).
 */
export async function withWebKitPage({ name, plugins = [], limitMs, roots = [undefined] }, body) {
  const pages = [];
  try {
    for (const root of roots) pages.push(await serveBenchPage({ name, plugins, root }));
  } catch (error) {
    for (const p of pages) p.close();
    throw error;
  }
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "ignore", "inherit"] });
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  try {
    const end = Date.now() + START_LIMIT_MS;
    while (
      !(await fetch(`${base}/status`).then(
        (r) => r.ok,
        () => false,
      ))
    ) {
      if (Date.now() > end) throw new Error("WebKitWebDriver did not start");
      await new Promise((r) => setTimeout(r, 100));
    }
    let calls = 0;
    const page = {
      /** Runs `fn(arg)` in the page and answers what its promise settles to. */
      async evaluate(fn, arg) {
        // Started by one call and read back by polling, as JSON text. The
        // driver now and then fails to read a script's result while the page
        // is busy; every call here can be repeated without running the work twice.
        const id = `c${++calls}`;
        const run = (script, args) => call(session, "POST", "/execute/sync", { script, args });
        const end = Date.now() + limitMs;
        const retrying = async (work) => {
          for (;;) {
            try {
              return await work();
            } catch (error) {
              if (!/parse script result/.test(String(error)) || Date.now() > end) throw error;
              await new Promise((r) => setTimeout(r, POLL_MS));
            }
          }
        };
        await retrying(() =>
          run(
            `const [arg, id] = arguments;
            const calls = (window.__benchCalls ??= {});
            if (id in calls) return null;
            calls[id] = null;
            Promise.resolve().then(() => (${fn.toString()})(arg)).then(
              (value) => { calls[id] = JSON.stringify({ value: value === undefined ? null : value }); },
              (error) => { calls[id] = JSON.stringify({ error: String(error && error.stack || error) }); });
            return null;`,
            [arg ?? null, id],
          ),
        );
        for (;;) {
          const text = await retrying(() => run(`return window.__benchCalls[arguments[0]];`, [id]));
          if (text !== null) {
            const answer = JSON.parse(text);
            if (answer.error) throw new Error(answer.error);
            return answer.value;
          }
          if (Date.now() > end) throw new Error("the page did not answer in time");
          await new Promise((r) => setTimeout(r, POLL_MS));
        }
      },
    };
    /**
     * Presses and releases `key` as a user's key press reaches the page;
     * answers the milliseconds until the page had handled it.
     */
    page.pressKey = async (key) => {
      const t0 = performance.now();
      const down = [
        { type: "keyDown", value: key },
        { type: "keyUp", value: key },
      ];
      await call(session, "POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: down }] });
      return performance.now() - t0;
    };
    let webProcess = null;
    const open = async (index = 0) => {
      const created = await call(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: BROWSER, args: ["--automation"] } } },
      });
      session = `${base}/session/${created.sessionId}`;
      await call(session, "POST", "/timeouts", { script: limitMs, pageLoad: START_LIMIT_MS });
      await call(session, "POST", "/window/rect", { width: 1280, height: 900 }).catch(() => {});
      await call(session, "POST", "/url", { url: pages[index].url });
      const start = Date.now() + START_LIMIT_MS;
      while (!(await page.evaluate(() => !!window.bench))) {
        if (Date.now() > start) throw new Error("the bench page did not load");
        await new Promise((r) => setTimeout(r, 100));
      }
      webProcess = webProcessOf(driver.pid, webProcess);
    };
    page.reopen = async (index = 0) => {
      await call(session, "DELETE", "");
      session = null;
      await open(index);
    };
    await open();
    const version = await page.evaluate(() => navigator.userAgent);
    const traced = async (work) => {
      const pid = webProcess;
      const before = pid ? mainThreadCpuMs(pid) : NaN;
      const result = await work();
      return { result, cpuMs: pid ? mainThreadCpuMs(pid) - before : NaN };
    };
    try {
      return await body({ page, version, errors: [], traced });
    } catch (error) {
      const why = webProcess && mappingLimitReached(webProcess);
      throw why ? new Error(`${error.message}; ${why}`, { cause: error }) : error;
    }
  } finally {
    if (session) await fetch(session, { method: "DELETE" }).catch(() => {});
    driver.kill("SIGTERM");
    for (const p of pages) p.close();
  }
}
