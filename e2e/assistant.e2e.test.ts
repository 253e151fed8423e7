// The AI assistant in the real app: the Anthropic client in the page streams
// from a stand-in for the API on loopback HTTPS (with a certificate for the
// real host, signed by a CA of the test's own), reached through the core's
// fetch proxy exactly as in use; the key comes from a private keyring.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { anthropicStream, FakeProviderServer } from "../ui/ai/testing/fakeProviders";
import { QuarvelApp } from "./lib/app";
import { TestServers } from "./lib/servers";

const KEY = "sk-ant-e2e-0123456789";
const NOTE = `<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script> audit`;
const REPLY =
  'Added **audit_log**. <img src=x onerror="window.__pwned=3"><script>window.__pwned=4</script>' +
  "[docs](https://example.com)";

/** A CA and a certificate for the provider's host, made with openssl in the test's directory. */
function makeCertificates(dir: string): { ca: string; cert: string; key: string } {
  // Each command's words; a subject is one word of its own.
  const run = (command: string, subject?: string) =>
    execFileSync("openssl", [...command.split(" "), ...(subject ? ["-subj", subject] : [])], {
      cwd: dir,
      stdio: "ignore",
    });
  run("req -x509 -newkey rsa:2048 -nodes -days 2 -keyout ca.key -out ca.crt", "/CN=Quarvel e2e CA");
  run("req -newkey rsa:2048 -nodes -keyout server.key -out server.csr", "/CN=api.anthropic.com");
  writeFileSync(join(dir, "ext.cnf"), "subjectAltName=DNS:api.anthropic.com\n");
  run("x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out server.crt");
  return {
    ca: join(dir, "ca.crt"),
    cert: readFileSync(join(dir, "server.crt"), "utf8"),
    key: readFileSync(join(dir, "server.key"), "utf8"),
  };
}

/** The resources of the build under test, as the app finds them beside itself. */
const RESOURCES = resolve(__dirname, "..", process.env.QUARVEL_BUILD ?? "build", "resources");

/**
 * The app's home with a stand-in for the system browser: the desktop's
 * default handler of web and mail addresses, which writes each address it is
 * given to browser.log.
 */
function homeWithBrowser(dir: string): { home: string; opened: () => string[] } {
  const home = join(dir, "home");
  const log = join(home, "browser.log");
  mkdirSync(join(home, "data", "applications"), { recursive: true });
  mkdirSync(join(home, "config"), { recursive: true });
  const browser = join(home, "browser.sh");
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(browser, 0o755);
  const schemes = ["http", "https", "mailto"].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    join(home, "data", "applications", "quarvel-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nNoDisplay=true\nMimeType=${schemes.join(";")};\n`,
  );
  writeFileSync(
    join(home, "config", "mimeapps.list"),
    `[Default Applications]\n${schemes.map((s) => `${s}=quarvel-test-browser.desktop`).join("\n")}\n`,
  );
  return { home, opened: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []) };
}

describe("the AI assistant in the app", () => {
  let app: QuarvelApp;
  let dir: string;
  let servers: TestServers;
  let browser: ReturnType<typeof homeWithBrowser>;
  const provider = new FakeProviderServer();
  const js = <T>(script: string, ...args: unknown[]) => app.session.execute<T>(script, ...args);
  const clickText = (text: string) =>
    js<boolean>(
      `const b = [...document.querySelectorAll(".ai-panel button")].find((b) => b.textContent.trim() === arguments[0]); b?.click(); return !!b;`,
      text,
    );
  const tableNames = () =>
    js<string[]>(`return [...document.querySelectorAll(".table-node .table-name")].map((n) => n.textContent).sort()`);
  const editorText = () =>
    js<string>(`return [...document.querySelectorAll(".editor .cm-line")].map((l) => l.textContent).join("\\n")`);

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "quarvel-assistant-"));
    const tls = makeCertificates(dir);
    await provider.start({ cert: tls.cert, key: tls.key });
    servers = TestServers.start("keyring");
    browser = homeWithBrowser(dir);
    app = await QuarvelApp.start({
      home: browser.home,
      binary: "quarvel-e2e",
      env: {
        DBUS_SESSION_BUS_ADDRESS: servers.env.DBUS_SESSION_BUS_ADDRESS,
        QUARVEL_TEST_PROVIDERS: `api.anthropic.com=${provider.port}`,
        QUARVEL_TEST_CA_FILE: tls.ca,
      },
    });
    expect(await app.invoke("ai_key_set", { provider: "anthropic", key: KEY })).toEqual({ ok: true, value: null });
  });
  afterAll(async () => {
    await app?.stop();
    await provider.stop();
    servers?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("adds a table through a streamed proposal, shown as a diff, accepted, then undone; hostile text stays inert", async () => {
    // The start document's cards appear once it is first placed.
    const before = await app.waitFor("the first cards", async () => {
      const names = await tableNames();
      return names.length ? names : undefined;
    });
    provider.script(
      anthropicStream({
        blocks: [
          {
            type: "tool_use",
            id: "tu_1",
            name: "apply_ops",
            input: {
              ops: [
                { type: "addTable", name: "audit_log" },
                { type: "addColumn", table: "audit_log", column: { name: "action", type: "text", notNull: true } },
                { type: "setNote", table: "audit_log", note: NOTE },
              ],
            },
          },
        ],
        stopReason: "tool_use",
        usage: { input_tokens: 120, output_tokens: 30 },
      }),
      anthropicStream({ blocks: [{ type: "text", text: REPLY }], usage: { input_tokens: 10, output_tokens: 5 } }),
    );

    await js(`document.querySelector("#toolbar-assistant .ai-toggle").click()`);
    // The chat loads with the panel's first showing: wait for its field too.
    await app.waitFor("the AI panel", async () =>
      (await js<boolean>(
        `return !document.querySelector(".ai-panel").hidden && !!document.querySelector('.ai-panel [aria-label="AI への指示"]')`,
      ))
        ? true
        : undefined,
    );
    // React owns the field's value: set it the way typing does.
    await js(
      `const f = document.querySelector('.ai-panel [aria-label="AI への指示"]');
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(f, arguments[0]);
       f.dispatchEvent(new Event("input", { bubbles: true }));`,
      "add an audit_log table",
    );
    await app.waitFor("the send button", async () =>
      (await js<boolean>(`return !document.querySelector(".ai-panel .ai-send").disabled`)) ? true : undefined,
    );
    await js(`document.querySelector(".ai-panel .ai-send").click()`);

    const preview = await app.waitFor(
      "the proposal",
      async () => {
        const error = await js<string | null>(
          `return document.querySelector(".ai-panel .ai-error[role=alert]")?.textContent ?? null`,
        );
        if (error) throw new Error(`The turn failed: ${error}`);
        return (
          (await js<string | null>(`return document.querySelector(".ai-preview")?.textContent ?? null`)) ?? undefined
        );
      },
      60_000,
    );
    // Both model requests went through the core to the stand-in, with the stored key.
    expect(provider.requests.map((r) => [r.method, r.path, r.headers.host, r.headers["x-api-key"]])).toEqual([
      ["POST", "/v1/messages", "api.anthropic.com", KEY],
      ["POST", "/v1/messages", "api.anthropic.com", KEY],
    ]);
    expect(provider.requests[0].body.stream).toBe(true);

    // The proposal as a diff; the document is not touched yet.
    expect(preview).toContain("追加: audit_log");
    const added = await js<string[]>(
      `return [...document.querySelectorAll(".ai-text-diff .ai-line-added")].map((l) => l.textContent)`,
    );
    expect(added.join("")).toContain("Table audit_log {");
    expect(await tableNames()).toEqual(before);

    // The model's reply: Markdown kept, its HTML and script dropped, its link one for a new window.
    const reply = await js<{ strong: string | null; injected: number; links: (string | null)[][] }>(
      `const block = [...document.querySelectorAll(".ai-panel .ai-text")].at(-1);
       return { strong: block.querySelector("strong")?.textContent ?? null,
                injected: block.querySelectorAll("img, script").length,
                links: [...block.querySelectorAll("a")].map((a) => ["href", "target", "rel"].map((n) => a.getAttribute(n))) };`,
    );
    expect(reply).toEqual({
      strong: "audit_log",
      injected: 0,
      links: [["https://example.com", "_blank", "noopener noreferrer"]],
    });
    // A click on it opens the system browser, and the page stays where it is.
    const page = await js<string>(`return location.href`);
    await app.session.click(await app.session.find(".ai-panel .ai-text a"));
    expect(await app.waitFor("the system browser", async () => browser.opened()[0])).toBe("https://example.com/");
    expect(await js<string>(`return location.href`)).toBe(page);
    expect(browser.opened()).toHaveLength(1);

    expect(await clickText("承認")).toBe(true);
    // The canvas draws only the cards in view, and the open panel narrows it.
    await app.waitFor("the new table in the diagram", async () => {
      await js(`window.__QUARVEL__.event("menu-action", "zoom-to-fit")`);
      return (await tableNames()).includes("audit_log") ? true : undefined;
    });
    expect(await editorText()).toContain("Table audit_log {");
    expect(await js<boolean>(`return !!document.querySelector(".ai-preview")`)).toBe(false);
    // The hostile note is shown as text: the card carries it as its title and nothing ran.
    const card = await js<{ title: string | null; injected: number }>(
      `const node = document.querySelector('.react-flow__node[data-id="audit_log"]');
       return { title: node.querySelector(".table-header").getAttribute("title"),
                injected: node.querySelectorAll("img, script").length };`,
    );
    expect(card).toEqual({ title: NOTE, injected: 0 });

    await js(`window.__QUARVEL__.event("menu-action", "undo")`);
    await app.waitFor("the table to go again", async () =>
      (await tableNames()).includes("audit_log") ? undefined : true,
    );
    expect(await tableNames()).toEqual(before);
    expect(await editorText()).not.toContain("audit_log");
    expect(await js<unknown>(`return window.__pwned ?? null`)).toBeNull();
  });

  it("shows the two Claude Code commands for the plugin folder and the server script the build ships", async () => {
    const plugin = realpathSync(join(RESOURCES, "claude-code"));
    const server = realpathSync(join(RESOURCES, "mcp", "server.js"));
    expect(existsSync(join(plugin, ".claude-plugin", "plugin.json"))).toBe(true);
    await js(`window.__QUARVEL__.event("menu-action", "claude-code-integration")`);
    const commands = await app.waitFor("the two commands", async () => {
      const found = await js<string[]>(
        `return [...document.querySelectorAll("dialog[open] .integration-command")].map((p) => p.textContent)`,
      );
      return found.length === 2 ? found : undefined;
    });
    expect(commands).toEqual([`claude --plugin-dir "${plugin}"`, `claude mcp add quarvel -- node "${server}"`]);
    expect(
      await js<string | null>(`return document.querySelector("dialog[open] [role=alert]")?.textContent ?? null`),
    ).toBeNull();
    await js(`document.querySelector("dialog[open] .modal-close").click()`);
  });

  it("keeps the page from reaching any other host through the proxy", async () => {
    const answer = await app.invoke("http_fetch", {
      requestId: "e2e-elsewhere",
      method: "GET",
      url: `https://127.0.0.1:${provider.port}/v1/models`,
      headers: [],
    });
    expect(answer).toEqual({ ok: false, value: `Requests to https://127.0.0.1 are not allowed` });
  });

  it("says no key is set before anything is sent, and stops once one is stored", async () => {
    const alert = () =>
      js<string | null>(`return document.querySelector(".ai-panel .ai-error[role=alert] span")?.textContent ?? null`);
    const choose = (label: string, value: string) =>
      js(
        `const s = document.querySelector(".ai-panel select[aria-label='" + arguments[0] + "']");
         s.value = arguments[1];
         s.dispatchEvent(new Event("change", { bubbles: true }));`,
        label,
        value,
      );
    if (await js<boolean>(`return document.querySelector(".ai-panel").hidden`))
      await js(`document.querySelector("#toolbar-assistant .ai-toggle").click()`);
    await js(`document.querySelector(".ai-settings").open = true`);
    // No OpenAI key is stored: the panel says so before a message is sent.
    await choose("AI プロバイダ", "openai");
    expect(await app.waitFor("the missing key's notice", async () => (await alert()) ?? undefined)).toBe(
      "API キーを設定してください",
    );
    expect(await js<number>(`return document.querySelectorAll(".ai-panel .ai-turn").length`)).toBe(0);

    // A key typed and saved in the settings: nothing is missing any more.
    const field = await app.session.find('.ai-panel input[aria-label="AI API キー"]');
    await app.session.click(field);
    for (const ch of "sk-e2e-openai") await app.session.keys(ch);
    expect(await clickText("キーを保存")).toBe(true);
    await app.waitFor("the notice to go", async () => ((await alert()) === null ? true : undefined));
    expect(await app.invoke("ai_key_get", { provider: "openai" })).toEqual({ ok: true, value: "sk-e2e-openai" });
    await choose("AI プロバイダ", "anthropic");
  });
});
