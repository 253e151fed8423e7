// An idle window in the real app: a generated document is opened, the focus
// is put where a user leaves it (the source editor's text, a text field of the
// inspector, a card of the diagram), and after a short settling time the CPU
// ticks of every process of the app are counted over IDLE_SECONDS in which
// nothing happens. A blinking caret that recomposites the page shows here.
import { mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "../../e2e/lib/app";
import { openGenerated } from "../lib/generatedDocument";
import { pageOf } from "../../e2e/lib/page";

const SIZES = (process.env.SIZES ?? "2,300").split(",").filter(Boolean).map(Number);
const IDLE_SECONDS = Number(process.env.IDLE_SECONDS ?? 10);
/**
 * After the focus moves, before counting: what the move itself set going ends
 * within this (a click on a card keeps the web process busy for a few seconds
 * under software rendering).
 */
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 10_000);
/** The kernel's clock ticks per second (USER_HZ), as /proc counts them. */
const TICKS_PER_SECOND = 100;
/** A document's start (layout, the script engine's compiling) is over when a second costs less than this. */
const QUIET_TICKS = 5;
const QUIET_LIMIT_MS = 180_000;

/** The app's process and every process below it. */
function processTree(root: number): number[] {
  const parents = new Map<number, number>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  return tree;
}

/** User and system ticks of each thread of the processes, by "process/thread" name. */
function ticks(pids: number[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const pid of pids) {
    let threads: string[];
    try {
      threads = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // gone meanwhile
    }
    for (const tid of threads) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const name = `${readFileSync(`/proc/${pid}/comm`, "utf8").trim()}/${stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"))}`;
        out.set(`${name} ${tid}`, Number(fields[11]) + Number(fields[12]));
      } catch {
        // gone meanwhile
      }
    }
  }
  return out;
}

/** The ticks over the idle time, and the threads that took most of them. */
async function idleTicks(app: QuarvelApp): Promise<{ sum: number; top: string }> {
  await new Promise((r) => setTimeout(r, SETTLE_MS));
  const pids = processTree(app.pid);
  const before = ticks(pids);
  await new Promise((r) => setTimeout(r, IDLE_SECONDS * 1000));
  const after = ticks(pids);
  const used = new Map<string, number>();
  for (const [key, t] of after) {
    const name = key.replace(/ \d+$/, "").replace(/\d+$/, "*");
    used.set(name, (used.get(name) ?? 0) + t - (before.get(key) ?? t));
  }
  const sum = [...used.values()].reduce((a, b) => a + b, 0);
  const top = [...used]
    .filter(([, t]) => t > 0)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 3)
    .map(([name, t]) => `${name} ${t}`)
    .join(", ");
  return { sum, top };
}

type Focus = "editor" | "field" | "diagram";

/** Waits, with a card focused, until two seconds in a row cost the app next to nothing. */
async function untilQuiet(app: QuarvelApp): Promise<void> {
  const total = () => [...ticks(processTree(app.pid)).values()].reduce((a, b) => a + b, 0);
  const end = Date.now() + QUIET_LIMIT_MS;
  let quiet = 0;
  let last = total();
  while (quiet < 2 && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 1000));
    const now = total();
    quiet = now - last < QUIET_TICKS ? quiet + 1 : 0;
    last = now;
  }
  if (quiet < 2) console.log(`  (the app did not come to rest within ${QUIET_LIMIT_MS / 1000} s)`);
}

type Reading = Awaited<ReturnType<typeof idleTicks>>;

async function measure(n: number, dir: string, build?: string): Promise<Record<Focus, Reading>> {
  const app = await QuarvelApp.start({ build });
  try {
    const page = pageOf(app);
    await openGenerated(app, n, dir, 300_000);
    const card = await page.middleCard();
    await page.selectCard(card);
    await untilQuiet(app);
    const focused = (selector: string) =>
      app.waitFor(`the focus in ${selector}`, async () =>
        (await page.js<boolean>(`return !!document.activeElement?.closest(arguments[0])`, selector)) ? true : undefined,
      );
    const result = {} as Record<Focus, Reading>;

    await page.js(`document.querySelector(".editor .cm-content").focus()`);
    await focused(".cm-content");
    result.editor = await idleTicks(app);

    await page.js(`document.querySelector(".inspector input:not([type])").focus()`);
    await focused(".inspector");
    result.field = await idleTicks(app);

    const again = await page.middleCard();
    await app.session.click(await app.session.find(`.react-flow__node[data-id="${again}"]`));
    await focused(".react-flow__node");
    result.diagram = await idleTicks(app);
    return result;
  } finally {
    await app.stop();
  }
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), "quarvel-idle-bench-"));
  const builds: [string, string | undefined][] = [["this build", undefined]];
  if (process.env.BEFORE_BUILD) builds.push([`before (${process.env.BEFORE_BUILD})`, process.env.BEFORE_BUILD]);
  console.log(`idle: CPU ticks of every app process over ${IDLE_SECONDS} s (${TICKS_PER_SECOND} a core-second)`);
  for (const n of SIZES) {
    for (const [label, build] of builds) {
      const r = await measure(n, dir, build);
      const cores = (t: number) => (t / TICKS_PER_SECOND / IDLE_SECONDS).toFixed(2);
      console.log(`  ${n} tables, ${label}:`);
      for (const [focus, what] of [
        ["editor", "caret in the editor"],
        ["field", "caret in an inspector field"],
        ["diagram", "a card focused"],
      ] as const)
        console.log(
          `    ${what.padEnd(28)} ${String(r[focus].sum).padStart(5)} ticks (${cores(r[focus].sum)} cores)` +
            (r[focus].top ? `; most in ${r[focus].top}` : ""),
        );
    }
  }
  console.log(
    `load: ${loadavg()
      .map((x) => x.toFixed(1))
      .join(" ")}`,
  );
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
