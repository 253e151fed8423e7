import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "./lib/app";

describe("the command bridge in the real app", () => {
  let app: QuarvelApp;
  beforeAll(async () => {
    app = await QuarvelApp.start();
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("loads the compiled-in page from the app's own scheme", async () => {
    expect(await app.session.execute("return location.href")).toBe("quarvel://app/index.html");
    expect(await app.session.execute("return document.title")).toBe("Quarvel");
    expect(await app.session.execute("return document.querySelector('.brand').textContent")).toBe("Quarvel");
  });

  it("round-trips a command and every rejection form", async () => {
    const dir = mkdtempSync(join(tmpdir(), "quarvel-bridge-"));
    writeFileSync(join(dir, "hello.txt"), "héllo\n");
    expect(await app.invoke("read_text", { path: join(dir, "hello.txt") })).toEqual({ ok: true, value: "héllo\n" });
    expect(await app.invoke("no_such_command")).toEqual({ ok: false, value: "Command no_such_command not found" });
    expect(await app.invoke("read_text", {})).toEqual({
      ok: false,
      value: "invalid args `path` for command `read_text`: command read_text missing required key path",
    });
    expect(await app.invoke("read_text", { path: join(dir, "missing.txt") })).toEqual({
      ok: false,
      value: { kind: "NotFound", message: "No such file or directory (os error 2)" },
    });
  });

  it("routes the updater's framework calls to the core", async () => {
    expect(await app.invoke("plugin:resources|close", { rid: 99 })).toEqual({
      ok: false,
      value: "No resource with id 99",
    });
    expect(await app.invoke("plugin:updater|download_and_install", { rid: 99, onEvent: "progress" })).toEqual({
      ok: false,
      value: "No update with resource id 99",
    });
    expect(await app.invoke("plugin:updater|check", { timeout: 0 })).toEqual({
      ok: false,
      value:
        "invalid args `timeout` for command `plugin:updater|check`: invalid value: integer `0`, expected a positive number of milliseconds",
    });
  });

  it("keeps the command channel away from the page's own scripts and frames", async () => {
    expect(
      await app.session.execute(
        "return typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quarvel)",
      ),
    ).toBe("undefined");
    // A frame inside the page gets no channel: a call dispatched on its own
    // document is never answered.
    const reached = await app.session.executeAsync<string>(
      `const done = arguments[0];
       const frame = document.createElement("iframe");
       frame.src = "quarvel://app/index.html";
       frame.onload = () => {
         const w = frame.contentWindow;
         if (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.quarvel) return done("handler visible");
         let answered = false;
         w.__QUARVEL__ = { answer: () => { answered = true; }, event: () => {} };
         w.document.dispatchEvent(new w.CustomEvent("quarvel-call", { detail: JSON.stringify({ id: 1, cmd: "read_text", args: { path: "/etc/hostname" } }) }));
         setTimeout(() => { frame.remove(); done(answered ? "answered" : "no"); }, 1000);
       };
       document.body.appendChild(frame);`,
    );
    expect(reached).toBe("no");
  });

  it("refuses to navigate the window away from the app", async () => {
    await app.session.execute("location.href = 'https://example.invalid/'; return null");
    await new Promise((r) => setTimeout(r, 500));
    expect(await app.session.execute("return location.href")).toBe("quarvel://app/index.html");
  });
});
