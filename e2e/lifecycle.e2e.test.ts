import { afterEach, describe, expect, it } from "vitest";
import { QuarvelApp } from "./lib/app";
import { pressKeys, requestClose, windowOf } from "./lib/x11";

/**
 * Records every event the core sends and answers none of the lifecycle's
 * questions: a page that refuses to let the window close or the app quit.
 */
async function refuseLifecycle(app: QuarvelApp): Promise<void> {
  await app.session.execute(
    `const q = window.__QUARVEL__;
     window.__e2eEvents = [];
     const previous = q.event;
     q.event = (name, payload) => {
       window.__e2eEvents.push({ name, payload });
       if (name === "menu-action" && (payload === "close" || payload === "quit")) return;
       previous(name, payload);
     };
     // Ask for the event, where the host only sends what the page listens to.
     document.dispatchEvent(new CustomEvent("quarvel-call", {
       detail: JSON.stringify({ id: 9e8, cmd: "plugin:event|listen", args: { event: "menu-action" } }) }));`,
  );
}

async function menuActions(app: QuarvelApp): Promise<string[]> {
  return (await app.events()).filter((e) => e.name === "menu-action").map((e) => String(e.payload));
}

/**
 * Sends a command without waiting for its answer: one that ends the app may
 * end it before the driver's own call returns.
 */
async function fire(app: QuarvelApp, cmd: string, args: Record<string, unknown>): Promise<void> {
  await app.session
    .execute(
      `const [cmd, args] = arguments;
       setTimeout(() => document.dispatchEvent(new CustomEvent("quarvel-call", { detail: JSON.stringify({ id: 8e8, cmd, args }) })), 100);`,
      cmd,
      args,
    )
    .catch(() => undefined);
}

describe("closing and quitting wait for the page", () => {
  let app: QuarvelApp | undefined;
  afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  it("keeps the window open while the page refuses, and closes it on finish_lifecycle", async () => {
    app = await QuarvelApp.start();
    await refuseLifecycle(app);
    const running = app;

    // The window's close request, as the title bar's close button sends it.
    const window = windowOf(running.pid);
    requestClose(window);
    await running.waitFor("the close question", async () =>
      (await menuActions(running)).includes("close") ? true : undefined,
    );
    await new Promise((r) => setTimeout(r, 500));
    expect(running.alive()).toBe(true);
    expect(await running.session.execute("return document.title")).toBe("Quarvel");

    // Asked again on the next try; an unknown answer changes nothing.
    requestClose(window);
    await running.waitFor("the second question", async () =>
      (await menuActions(running)).filter((a) => a === "close").length >= 2 ? true : undefined,
    );
    expect(await running.invoke("finish_lifecycle", { action: "restart" })).toEqual({
      ok: false,
      value: "Unknown lifecycle action",
    });
    expect(running.alive()).toBe(true);

    await fire(running, "finish_lifecycle", { action: "close" });
    await running.waitForExit();
    expect(running.alive()).toBe(false);
  });

  it("holds Quit from the menu's shortcut until the page answers", async () => {
    app = await QuarvelApp.start();
    await refuseLifecycle(app);
    const running = app;
    pressKeys(windowOf(running.pid), "ctrl+q");
    await running.waitFor("the quit question", async () =>
      (await menuActions(running)).includes("quit") ? true : undefined,
    );
    await new Promise((r) => setTimeout(r, 500));
    expect(running.alive()).toBe(true);

    await fire(running, "finish_lifecycle", { action: "quit" });
    await running.waitForExit();
  });

  it("gives a key to the page first and to the menu only when the page leaves it", async () => {
    app = await QuarvelApp.start();
    await refuseLifecycle(app);
    const running = app;
    // The page's own shortcut handling is kept out of the way; Ctrl+2 is
    // taken by the page (default prevented), Ctrl+1 is left alone.
    await running.session.execute(
      `window.__e2eKeys = [];
       window.addEventListener("keydown", (e) => {
         if (!e.ctrlKey) return;
         window.__e2eKeys.push(e.key);
         e.stopImmediatePropagation();
         if (e.key === "2") e.preventDefault();
       }, true);`,
    );
    // Real key presses: WebDriver's own keys go to the page directly, past
    // the window where the menu's shortcuts live.
    const window = windowOf(running.pid);
    pressKeys(window, "ctrl+1");
    await running.waitFor("the menu's action", async () =>
      (await menuActions(running)).includes("tab-diagram") ? true : undefined,
    );
    pressKeys(window, "ctrl+2");
    await running.waitFor("the second key in the page", async () =>
      (await running.session.execute<string[]>("return window.__e2eKeys")).includes("2") ? true : undefined,
    );
    // The menu would act right after the page: a moment for it to show if it did.
    await new Promise((r) => setTimeout(r, 700));

    // The menu bar sits above the page, which keeps the window's configured size.
    expect(await running.session.execute("return [innerWidth, innerHeight]")).toEqual([800, 600]);
    const keys = await running.session.execute<string[]>("return window.__e2eKeys.filter((k) => k !== 'Control')");
    expect(keys).toEqual(["1", "2"]); // each key reached the page once
    const actions = await menuActions(running);
    expect(actions.filter((a) => a === "tab-diagram")).toHaveLength(1); // and the menu acted once
    expect(actions).not.toContain("tab-doc");
  });
});
