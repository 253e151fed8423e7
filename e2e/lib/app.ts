// Starts the real app under the display given by the runner (Xvfb) and drives
// its web view through WebKitWebDriver. Each app gets its own driver, its own
// XDG directories and a record of its process id.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import {
  mkdtempSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  existsSync,
  writeFileSync,
  chmodSync,
  rmSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { WebDriverSession } from "./webdriver";

const ROOT = resolve(__dirname, "../..");
const BUILD = resolve(ROOT, process.env.QUARVEL_BUILD ?? "build");
/** How long the app may take to start and show its page. */
const START_TIMEOUT_MS = 30_000;
/**
 * How long a wait for something on the page may last: generous, since a
 * loaded 2-core machine can take many seconds for what is instant otherwise,
 * and a wait ends as soon as its condition holds.
 */
const WAIT_LIMIT_MS = 60_000;
/** How long a native file dialog gets to close after it took the answer. */
const DIALOG_CLOSE_LIMIT_MS = 10_000;

export interface Answer {
  ok: boolean;
  value: unknown;
}

export interface StartOptions {
  env?: Record<string, string>;
  /** Reuse the XDG home of an earlier app (to check what it left behind). */
  home?: string;
  /** The build of the app to run: "quarvel-e2e" admits loopback stand-ins for the AI services. */
  binary?: "quarvel" | "quarvel-e2e";
  /** Keep the app's standard error in `stderr.log` of its home, for `stderr()`. */
  captureStderr?: boolean;
  /** The build directory to run from, where a benchmark compares two builds. */
  build?: string;
}

async function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolvePort(port));
    });
  });
}

/** How long a file dialog is given to take typed keys before the name's file appears. */
const TYPED_KEYS_SETTLE_MS = 1_500;

async function waitFor<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs: number): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`Timed out waiting for ${what}${last ? `: ${String(last)}` : ""}`);
}

export class QuarvelApp {
  private constructor(
    readonly session: WebDriverSession,
    private readonly driver: ChildProcess,
    readonly home: string,
    private readonly pidFile: string,
  ) {}

  static async start(options: StartOptions = {}): Promise<QuarvelApp> {
    const home = options.home ?? mkdtempSync(join(tmpdir(), "quarvel-e2e-"));
    for (const dir of ["config", "data", "cache"]) mkdirSync(join(home, dir), { recursive: true });
    const pidFile = join(home, "app.pid");
    const launcher = join(home, "launch.sh");
    // The driver starts this script, which records the app's pid and becomes the app.
    writeFileSync(
      launcher,
      `#!/bin/sh\necho $$ > '${pidFile}'\nexec '${join(options.build ?? BUILD, options.binary ?? "quarvel")}' "$@"` +
        (options.captureStderr ? ` 2>'${join(home, "stderr.log")}'\n` : "\n"),
    );
    chmodSync(launcher, 0o755);
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: join(home, "config"),
        XDG_DATA_HOME: join(home, "data"),
        XDG_CACHE_HOME: join(home, "cache"),
        ...options.env,
      },
      stdio: ["ignore", "ignore", "inherit"],
    });
    const base = `http://127.0.0.1:${port}`;
    await waitFor("the driver", async () => ((await fetch(`${base}/status`)).ok ? true : undefined), START_TIMEOUT_MS);
    const session = await WebDriverSession.create(base, {
      alwaysMatch: { "webkitgtk:browserOptions": { binary: launcher, args: ["--automation"] } },
    });
    const app = new QuarvelApp(session, driver, home, pidFile);
    await waitFor(
      "the page",
      async () =>
        (await session.execute<boolean>("return !!(window.__QUARVEL__ && document.querySelector('.app'))"))
          ? true
          : undefined,
      START_TIMEOUT_MS,
    );
    return app;
  }

  get pid(): number {
    return Number(readFileSync(this.pidFile, "utf8").trim());
  }

  /** What the app wrote to standard error, when started with `captureStderr`. */
  stderr(): string {
    const file = join(this.home, "stderr.log");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  }

  /** The process ids of the app's direct children (the web view's helper processes). */
  children(): number[] {
    const parent = this.pid;
    return readdirSync("/proc")
      .filter((name) => /^\d+$/.test(name))
      .filter((name) => {
        try {
          // pid (comm) state ppid …; the name may hold spaces and parentheses.
          const stat = readFileSync(`/proc/${name}/stat`, "utf8");
          return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === parent;
        } catch {
          return false;
        }
      })
      .map(Number);
  }

  /**
   * The resident memory, in bytes, of the app's web processes (WebKit's page
   * process under the app), read from /proc as the system sees it.
   */
  webProcessMemory(): number {
    let total = 0;
    for (const pid of this.children()) {
      try {
        if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProc")) continue;
        const kb = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
        if (kb) total += Number(kb[1]) * 1024;
      } catch {
        // gone meanwhile
      }
    }
    return total;
  }

  /** Whether the app's process still runs. */
  alive(): boolean {
    try {
      process.kill(this.pid, 0);
      return existsSync(`/proc/${this.pid}`) && !readFileSync(`/proc/${this.pid}/stat`, "utf8").includes(") Z ");
    } catch {
      return false;
    }
  }

  /** Calls a command through the page's real bridge and returns the answer as the page got it. */
  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<Answer> {
    return this.session.executeAsync<Answer>(
      `const [cmd, args, done] = arguments;
       const q = window.__QUARVEL__;
       const id = 2e9 + Math.floor(Math.random() * 1e6);
       const previous = q.answer;
       q.answer = (i, ok, value) => {
         if (i !== id) return previous(i, ok, value);
         q.answer = previous;
         done({ ok, value });
       };
       document.dispatchEvent(new CustomEvent("quarvel-call", { detail: JSON.stringify({ id, cmd, args }) }));`,
      cmd,
      args,
    );
  }

  /** Starts recording the named events the core sends to the page. */
  async recordEvents(): Promise<void> {
    await this.session.execute(
      `const q = window.__QUARVEL__;
       if (window.__e2eEvents) return;
       window.__e2eEvents = [];
       const previous = q.event;
       q.event = (name, payload) => { window.__e2eEvents.push({ name, payload }); previous(name, payload); };`,
    );
  }

  events(): Promise<{ name: string; payload: unknown }[]> {
    return this.session.execute(`return window.__e2eEvents || []`);
  }

  waitFor<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs = WAIT_LIMIT_MS): Promise<T> {
    return waitFor(what, probe, timeoutMs);
  }

  async waitForExit(timeoutMs = WAIT_LIMIT_MS): Promise<void> {
    await waitFor("the app to exit", async () => (this.alive() ? undefined : true), timeoutMs);
  }

  /**
   * Answers the native file dialog that the app shows next: types the path
   * into it, or cancels it when the path is null. GTK's dialogs run inside the
   * app's own process, so xdotool reaches them on the test display.
   */
  async answerFileDialog(
    path: string | null,
    title: "Save" | "Open",
    options: {
      /**
       * A file written just before the name is confirmed and taken away again
       * if the dialog stays: GTK completes a typed name that starts an
       * existing file's name, so the file must not be there while typing.
       */
      existsOnConfirm?: { path: string; text: string };
    } = {},
  ): Promise<void> {
    const find = (): string | undefined => {
      try {
        const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`])
          .toString()
          .trim();
        return ids ? ids.split("\n")[0] : undefined;
      } catch {
        return undefined;
      }
    };
    const window = await waitFor(`the ${title} dialog`, async () => find(), WAIT_LIMIT_MS);
    // A loaded machine may show the window before it takes typing: try again
    // until the dialog has gone.
    for (let attempt = 0; attempt < 4; attempt++) {
      await new Promise((r) => setTimeout(r, 500 + attempt * 500));
      try {
        execFileSync("xdotool", ["windowactivate", "--sync", window]);
      } catch {
        execFileSync("xdotool", ["windowfocus", "--sync", window]);
      }
      if (path === null) {
        execFileSync("xdotool", ["key", "Escape"]);
      } else {
        // Save dialogs focus the name field; open dialogs take a typed location.
        execFileSync("xdotool", ["key", title === "Save" ? "ctrl+a" : "ctrl+l"]);
        execFileSync("xdotool", ["type", "--delay", "5", path]);
        if (options.existsOnConfirm) {
          // GTK handles the typed keys in its own time; the file appears after the last.
          await new Promise((r) => setTimeout(r, TYPED_KEYS_SETTLE_MS));
          writeFileSync(options.existsOnConfirm.path, options.existsOnConfirm.text);
        }
        execFileSync("xdotool", ["key", "Return"]);
      }
      const gone = await waitFor(
        `the ${title} dialog to close`,
        async () => (find() === window ? undefined : true),
        DIALOG_CLOSE_LIMIT_MS,
      ).catch(() => false);
      if (gone) return;
      if (options.existsOnConfirm) rmSync(options.existsOnConfirm.path, { force: true });
    }
    throw new Error(`The ${title} dialog did not take the answer`);
  }

  async stop(): Promise<void> {
    try {
      if (this.alive()) process.kill(this.pid, "SIGKILL");
    } catch {
      // already gone
    }
    this.driver.kill("SIGTERM");
    await new Promise((r) => setTimeout(r, 50));
  }
}
