import { readFileSync, readdirSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { QuarvelApp } from "./lib/app";

interface Child {
  pid: number;
  zombie: boolean;
}

/** The processes whose parent is `pid` (the web view's helpers). */
function childrenOf(pid: number): Child[] {
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .flatMap((entry) => {
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
        const [state, parent] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        return Number(parent) === pid ? [{ pid: Number(entry), zombie: state === "Z" }] : [];
      } catch {
        return [];
      }
    });
}

describe("restarting the app", () => {
  let app: QuarvelApp | undefined;
  afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  it("replaces the running app with a fresh one in the same process, leaving nothing behind", async () => {
    app = await QuarvelApp.start();
    const running = app;
    const pid = running.pid;
    const before = childrenOf(pid).map((c) => c.pid);
    expect(before.length).toBeGreaterThan(0);
    // Sent without waiting: the call is never answered, the page goes away.
    await running.session
      .execute(
        `setTimeout(() => document.dispatchEvent(new CustomEvent("quarvel-call", {
           detail: JSON.stringify({ id: 8e8, cmd: "plugin:process|restart", args: {} }) })), 100);`,
      )
      .catch(() => undefined);
    // The old web view's helpers are gone and reaped; the new app has its own.
    await running.waitFor(
      "the restarted app's web view",
      async () => {
        const now = childrenOf(pid);
        return now.length > 0 && now.every((c) => !before.includes(c.pid) && !c.zombie) ? true : undefined;
      },
      30_000,
    );
    expect(running.alive()).toBe(true);
    expect(readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(1, -1)).toEqual(["--automation"]);
  });
});
