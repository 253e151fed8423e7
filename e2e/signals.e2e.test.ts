import { afterEach, describe, expect, it } from "vitest";
import { QuarvelApp } from "./lib/app";
import { pageOf } from "./lib/page";

/** What the core writes when it ends without the page's say. */
const WITHOUT_PAGE = "Quitting without the page's answer: ";
/** Longer than the core gives a page to show it is alive after a signal. */
const PAST_ANSWER_LIMIT_MS = 8_000;
/** Generous: a loaded machine may take a while to tear a web view down. */
const EXIT_LIMIT_MS = 60_000;

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/**
 * Starts a script loop in the page that never yields, and returns once the
 * page no longer answers the driver.
 */
async function hang(app: QuarvelApp): Promise<void> {
  await app.session.execute(`setTimeout(() => { for (;;) {} }, 50); return true`);
  await app.waitFor(
    "the page to stop answering",
    async () => {
      const answered = await Promise.race([
        app.session.execute("return true").then(() => true),
        new Promise<boolean>((r) => setTimeout(() => r(false), 2_000)),
      ]);
      return answered ? undefined : true;
    },
    30_000,
  );
}

describe("TERM and INT go through the close-and-quit handshake", () => {
  let app: QuarvelApp | undefined;
  afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  it("ends at once when the page has nothing unsaved", async () => {
    app = await QuarvelApp.start({ captureStderr: true });
    process.kill(app.pid, "SIGTERM");
    await app.waitForExit(EXIT_LIMIT_MS);
    expect(app.stderr()).not.toContain(WITHOUT_PAGE);
  });

  it("ends without a hung page, and takes the page's process with it", async () => {
    app = await QuarvelApp.start({ captureStderr: true });
    const running = app;
    const helpers = running.children();
    expect(helpers.length).toBeGreaterThan(0);
    await hang(running);
    process.kill(running.pid, "SIGINT");
    await running.waitForExit(EXIT_LIMIT_MS);
    expect(running.stderr()).toContain(`${WITHOUT_PAGE}the page did not answer within 5 seconds`);
    await running.waitFor(
      "the web view's processes to end",
      async () => (helpers.some(alive) ? undefined : true),
      EXIT_LIMIT_MS,
    );
  });

  it("keeps a live page's unsaved-changes dialog, and a second signal ends it", async () => {
    app = await QuarvelApp.start({ captureStderr: true });
    const running = app;
    const page = pageOf(running);
    await page.clickText("Add table");
    await page.waitText(".document-name", "•");

    process.kill(running.pid, "SIGTERM");
    await running.waitFor("the unsaved-changes dialog", async () =>
      (await page.js<boolean>(`return !!document.querySelector("dialog[open] #unsaved-title")`)) ? true : undefined,
    );
    // The dialog waits for the user, past the time a hung page would get.
    await new Promise((r) => setTimeout(r, PAST_ANSWER_LIMIT_MS));
    expect(running.alive()).toBe(true);
    expect(await page.js<boolean>(`return !!document.querySelector("dialog[open] #unsaved-title")`)).toBe(true);
    expect(running.stderr()).not.toContain(WITHOUT_PAGE);

    process.kill(running.pid, "SIGTERM");
    await running.waitForExit(EXIT_LIMIT_MS);
    expect(running.stderr()).toContain(`${WITHOUT_PAGE}a second signal`);
  });
});
