// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { defaultSidecar } from "../dbml/sidecar";
import { useDocumentStore } from "../document/documentStore";
import { useTabsStore } from "../document/tabsStore";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore, type FakeCore } from "../platform/fakeCore";
import { AssistantPanel } from "./AssistantPanel";
// Loaded with this file, so that the panel's lazily loaded chat resolves at once
// rather than inside a test's time limit.
import "./AssistantChat";
import { defaultAiSettings, useAiSettingsStore } from "./settings";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DOC = "Table orders {\n  id bigint [pk]\n}\n";
const ADDED = DOC + "\nTable customers {\n  id bigint [pk]\n  email text\n}\n";
const docs = () => useDocumentStore.getState();

let core: FakeCore;
let root: Root;
let host: HTMLElement;
/** What the fake local tool answers next: events to emit, then the edited text or a rejection. */
let tool: { events: unknown[]; text?: string; reject?: string };

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector);
const button = (text: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const valueSetter = (element: HTMLElement) =>
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), "value")!.set!;
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const runs = () => core.calls.filter((c) => c.cmd === "ai_cli_run").map((c) => c.args.request as { prompt: string });

function type(text: string) {
  const field = $<HTMLTextAreaElement>('[aria-label="AI への指示"]')!;
  act(() => {
    valueSetter(field).call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function instruct(text: string) {
  type(text);
  act(() => $<HTMLButtonElement>(".ai-send")!.click());
  await settle();
  await settle();
}

beforeAll(() => {
  core = fakeCore();
});
afterAll(() => bridgeForTests.setTransport(null));

beforeEach(async () => {
  core.calls.length = 0;
  core.reply("plugin:event|listen", null);
  core.reply("ai_cli_cancel", null);
  core.reply("ai_cli_status", {
    node: { available: true, version: "v22.1.0", reason: null },
    "claude-code": { available: true, version: "2.0.0 (Claude Code)", reason: null },
  });
  core.reply("ai_cli_run", (args: Record<string, unknown>) => {
    const { requestId, text } = args.request as { requestId: string; text: string };
    for (const event of tool.events) bridgeForTests.emit(`ai-cli-${requestId}`, event);
    if (tool.reject !== undefined) throw tool.reject;
    return { text: tool.text ?? text, sidecar: { version: 1 }, resumeId: "session-1", output: "" };
  });
  tool = { events: [], text: ADDED };
  useAiSettingsStore.getState().setSettings({ ...defaultAiSettings, provider: "claude-code", model: "" });
  act(() => useTabsStore.getState().open(`/p/shop-${Math.random()}.dbml`, DOC, defaultSidecar()));
  host = document.createElement("div");
  host.innerHTML = '<span id="toolbar-assistant"></span>';
  document.body.append(host);
  root = createRoot(host.appendChild(document.createElement("div")));
  act(() => root.render(<AssistantPanel />));
  // The chat's code loads after the panel's first paint.
  await act(async () => void (await import("./AssistantChat")));
  await settle();
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the AI panel", () => {
  it("opens and closes from its toolbar button, Ctrl+I and the menu", async () => {
    await settle();
    const panel = $(".ai-panel")!;
    const toggle = $<HTMLButtonElement>("#toolbar-assistant .ai-toggle")!;
    expect(toggle.textContent).toBe("アシスタント ⌘I");
    expect(panel.hidden).toBe(true);
    act(() => toggle.click());
    expect(panel.hidden).toBe(false);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    const key = new KeyboardEvent("keydown", { key: "i", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void document.body.dispatchEvent(key));
    expect(key.defaultPrevented).toBe(true);
    expect(panel.hidden).toBe(true);
    act(() => bridgeForTests.emit("menu-action", "toggle-ai"));
    expect(panel.hidden).toBe(false);
  });

  it("shows a proposal as a diff, applies it as one undoable change, and tells the model next time", async () => {
    tool.events = [
      { type: "tool-start", id: "t1", name: "mcp__quarvel__apply_ops" },
      { type: "tool-result", id: "t1", name: "mcp__quarvel__apply_ops", ok: true, content: '{"ok":true}' },
      { type: "text", text: "Added **customers**." },
    ];
    await instruct("add customers");
    expect(runs()[0].prompt).toBe("Selected table: none\nadd customers");
    expect($(".ai-user")!.textContent).toBe("add customers");
    expect($(".ai-tool")!.textContent).toBe("実行: mcp__quarvel__apply_ops");
    expect($(".ai-text.ai-text strong")!.textContent).toBe("customers");
    expect($(".ai-table-status")!.textContent).toBe("追加: customers");
    expect($(".ai-text-diff")!.textContent).toContain("テキスト差分（5 行目から）");
    expect($(".ai-text-diff")!.textContent).toContain("+ Table customers {");
    expect($<HTMLImageElement>(".ai-preview-canvas img")!.src).toMatch(/^data:image\/svg\+xml;charset=utf-8,/);
    expect(docs().text).toBe(DOC);

    act(() => button("承認").click());
    expect(docs().text).toBe(ADDED);
    expect(docs().dirty).toBe(true);
    expect($(".ai-preview")).toBeNull();
    act(() => docs().undo());
    expect(docs().text).toBe(DOC);

    tool.text = undefined;
    await instruct("thanks");
    // The undo happened outside the conversation: the workspace is made from the document again.
    expect(runs()[1].prompt).toBe(
      "[The previous proposal was accepted and applied to the document.]\n" +
        "[The document was edited outside this conversation since your last proposal.]\n" +
        "Selected table: none\nthanks",
    );
  });

  it("refuses a proposal for a document that changed, and rejects it with a note to the model", async () => {
    await instruct("add customers");
    act(() => docs().setText(DOC + "// typed meanwhile\n"));
    act(() => docs().parseText());
    act(() => button("承認").click());
    expect($("[role=alert].ai-error")!.textContent).toContain(
      "本体が変更されています。提案を却下してから再実行してください。",
    );
    expect($(".ai-preview")).not.toBeNull();
    expect(docs().text).toBe(DOC + "// typed meanwhile\n");

    act(() => button("却下").click());
    expect($(".ai-preview")).toBeNull();
    expect($("[role=alert].ai-error")).toBeNull();
    await instruct("again");
    expect(runs()[1].prompt).toBe(
      "[The previous proposal was rejected; the document was not changed.]\nSelected table: none\nagain",
    );
    expect((core.calls.filter((c) => c.cmd === "ai_cli_run")[1].args.request as { text: string }).text).toBe(
      DOC + "// typed meanwhile\n",
    );
  });

  it("ends a failed run with its message and the document as it was", async () => {
    tool = {
      events: [{ type: "text", text: "working" }],
      reject: "ターミナルで claude を起動してログインしてください",
    };
    await instruct("add customers");
    expect($("[role=alert].ai-error")!.textContent).toBe(
      "ターミナルで claude を起動してログインしてください設定を開く",
    );
    expect($(".ai-text.ai-error")!.textContent!.trim()).toBe("ターミナルで claude を起動してログインしてください");
    expect($(".ai-preview")).toBeNull();
    expect(docs().text).toBe(DOC);
    expect(docs().dirty).toBe(false);
  });

  it("leaves no proposal for a run that changes nothing", async () => {
    tool.text = undefined;
    await instruct("just look");
    expect($(".ai-preview")).toBeNull();
    expect($("[role=alert].ai-error")).toBeNull();
  });

  it("renders hostile model text and notes inert", async () => {
    const hostile =
      'Note: <img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>' +
      '[site](https://example.com) ![pic](https://example.com/p.png) <a href="javascript:alert(1)">js</a>';
    tool = {
      events: [{ type: "text", text: hostile }],
      text: ADDED.replace("email text", `email text [note: '${"<script>x</script>"}']`),
    };
    await instruct("show me");
    const block = $(".ai-text")!;
    expect(block.querySelector("img, script")).toBeNull();
    expect([...block.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual(["https://example.com"]);
    // A click may open the link only in a new window, which the app hands to the system browser;
    // one that would move the page itself is suppressed.
    const link = block.querySelector("a")!;
    expect([link.target, link.rel]).toEqual(["_blank", "noopener noreferrer"]);
    const click = () => {
      let prevented = false;
      // Last on the way up: what the panel did, then no navigation of the stand-in's own.
      const last = (e: Event) => {
        prevented = e.defaultPrevented;
        e.preventDefault();
      };
      window.addEventListener("click", last, { once: true });
      act(() => void link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true })));
      return prevented;
    };
    expect(click()).toBe(false);
    link.removeAttribute("target");
    expect(click()).toBe(true);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
    expect($(".ai-preview script, .ai-preview img:not([alt='AI 提案の差分キャンバス'])")).toBeNull();
  });

  it("cannot send while the document has syntax errors", async () => {
    await settle();
    type("add customers");
    expect($<HTMLButtonElement>(".ai-send")!.disabled).toBe(false);
    act(() => docs().setText("Table {"));
    expect($<HTMLButtonElement>(".ai-send")!.disabled).toBe(true);
  });

  it("says no key is set before anything is sent, and stops saying so once one is stored", async () => {
    let stored: string | null = null;
    core.reply("ai_key_get", (args: Record<string, unknown>) => (args.provider === "anthropic" ? stored : "sk-other"));
    core.reply("ai_key_set", (args: Record<string, unknown>) => void (stored = args.key as string));
    core.reply("ai_key_delete", () => void (stored = null));
    core.reply("http_fetch", () => {
      throw { kind: "Io", message: "offline" };
    });
    const alert = () => $(".ai-error")?.textContent ?? null;
    act(() => useAiSettingsStore.getState().setSettings({ ...defaultAiSettings, provider: "anthropic" }));
    act(() => $<HTMLButtonElement>("#toolbar-assistant .ai-toggle")!.click());
    await settle();
    expect(alert()).toBe("API キーを設定してください設定を開く");
    expect(core.calls.filter((c) => c.cmd === "ai_key_get").map((c) => c.args)).toEqual([{ provider: "anthropic" }]);

    // Another provider with a key says nothing; the local tool needs none.
    act(() => useAiSettingsStore.getState().setSettings({ ...defaultAiSettings, provider: "openai" }));
    await settle();
    expect(alert()).toBeNull();
    act(() => useAiSettingsStore.getState().setSettings({ ...defaultAiSettings, provider: "claude-code" }));
    await settle();
    expect(alert()).toBeNull();

    act(() => useAiSettingsStore.getState().setSettings({ ...defaultAiSettings, provider: "anthropic" }));
    await settle();
    expect(alert()).toBe("API キーを設定してください設定を開く");
    const field = $<HTMLInputElement>('[aria-label="AI API キー"]')!;
    act(() => {
      valueSetter(field).call(field, "sk-ant-new");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => button("キーを保存").click());
    await settle();
    expect(stored).toBe("sk-ant-new");
    expect(alert()).toBeNull();
    act(() => button("キーを削除").click());
    await settle();
    expect(alert()).toBe("API キーを設定してください設定を開く");
  });
});
