import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { defaultSidecar } from "../dbml/sidecar";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore, type FakeCore } from "../platform/fakeCore";
import { createAssistantSession } from "./assistant";
import { CliError, isCliProvider, runCli, type CliReply, type CliRequest } from "./cli";
import type { AssistantEvent } from "./session";
import { defaultAiSettings } from "./settings";
import { createAiWorkspace } from "./workspace";

let core: FakeCore;
beforeAll(() => {
  core = fakeCore();
});
afterAll(() => bridgeForTests.setTransport(null));

const request: CliRequest = { prompt: "p", systemPrompt: "s", text: "", sidecar: {}, refineGroups: true };

/**
 * Scripts the core's side of each run: `script` emits on the run's channel and
 * answers with its return value, or rejects with what it throws.
 */
function coreRun(script: (emit: (payload: unknown) => void) => unknown): FakeCore["calls"] {
  core.calls.length = 0;
  core.reply("plugin:event|listen", null);
  core.reply("ai_cli_cancel", null);
  core.reply("ai_cli_run", (args: Record<string, unknown>) => {
    const { requestId } = args.request as { requestId: string };
    return script((payload) => bridgeForTests.emit(`ai-cli-${requestId}`, payload));
  });
  return core.calls;
}

const runsOf = (calls: FakeCore["calls"]) => calls.filter((c) => c.cmd === "ai_cli_run");

const reply: CliReply = { text: "Table t {\n  id int [pk]\n}\n", sidecar: { version: 1 }, resumeId: "s1", output: "" };

describe("runCli", () => {
  it("is for the claude-code provider only", () => {
    expect(["claude-code", "anthropic", "openai", "codex"].map(isCliProvider)).toEqual([true, false, false, false]);
  });

  it("passes the run's events on, not its ready signal, and answers the reply", async () => {
    const calls = coreRun((emit) => {
      emit({ type: "ready" });
      emit({ type: "text", text: "hello" });
      bridgeForTests.emit("ai-cli-someone-else", { type: "text", text: "not mine" });
      return reply;
    });
    const events: unknown[] = [];
    await expect(runCli(request, new AbortController().signal, (e) => events.push(e))).resolves.toEqual(reply);
    expect(events).toEqual([{ type: "text", text: "hello" }]);
    const sent = runsOf(calls)[0].args.request as Record<string, unknown>;
    expect(sent).toEqual({ ...request, requestId: expect.stringMatching(/^[0-9a-f-]{36}$/) });
  });

  it.each<[string, unknown, string]>([
    [
      "a message string",
      "ターミナルで claude を起動してログインしてください",
      "ターミナルで claude を起動してログインしてください",
    ],
    ["anything else", { kind: "Io", message: "x" }, "ローカル CLI の処理に失敗しました"],
  ])("turns a rejection with %s into a CliError", async (_, rejection, message) => {
    coreRun(() => {
      throw rejection;
    });
    const failure = await runCli(request, new AbortController().signal, () => undefined).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CliError);
    expect((failure as Error).message).toBe(message);
  });

  it("cancels a run whose signal was aborted before it was ready, and fails with the abort reason", async () => {
    const controller = new AbortController();
    const calls = coreRun((emit) => {
      controller.abort("stop");
      emit({ type: "ready" });
      emit({ type: "text", text: "late" });
      throw "中断しました";
    });
    const events: unknown[] = [];
    await expect(runCli(request, controller.signal, (e) => events.push(e))).rejects.toBe("stop");
    expect(events).toEqual([]);
    const runId = (runsOf(calls)[0].args.request as { requestId: string }).requestId;
    expect(calls.filter((c) => c.cmd === "ai_cli_cancel").map((c) => c.args)).toContainEqual({ requestId: runId });
  });

  it("fails at once on an aborted signal without calling the core", async () => {
    const calls = coreRun(() => reply);
    const controller = new AbortController();
    controller.abort("early");
    await expect(runCli(request, controller.signal, () => undefined)).rejects.toBe("early");
    expect(calls).toEqual([]);
  });
});

describe("the local-tool session", () => {
  const DOC = "Table orders {\n  id bigint [pk]\n}\n";
  const workspace = () =>
    createAiWorkspace(DOC, defaultSidecar(), { dialect: "postgres", lint: { naming: "off", disable: [] } });
  const edited = DOC + "\nTable customers {\n  id bigint [pk]\n}\n";

  async function run(session: ReturnType<typeof createAssistantSession>, text: string) {
    const events: AssistantEvent[] = [];
    const outcome = await session
      .run(
        {
          text,
          images: [{ id: "i", mediaType: "image/png", data: "AA==" }],
          selectedTable: "orders",
          signal: new AbortController().signal,
          onEvent: (e) => events.push(e),
        },
        { ...defaultAiSettings, provider: "claude-code" },
      )
      .then(
        (proposal) => ({ proposal, error: null as unknown }),
        (error: unknown) => ({ proposal: null, error }),
      );
    return { ...outcome, events };
  }

  it("chains runs: each sends the previous result and resumes the tool's session, until a rebase", async () => {
    const answers: unknown[] = [
      { text: edited, sidecar: { tables: { orders: [0, 0] } }, resumeId: "sess-1", output: "done" },
      "ローカル CLI の処理に失敗しました。設定を確認してください",
      { text: edited, sidecar: {}, resumeId: "sess-2", output: "" },
      { text: DOC, sidecar: {}, resumeId: "sess-3", output: "" },
    ];
    const calls = coreRun((emit) => {
      emit({ type: "tool-start", id: "t", name: "mcp__quarvel__apply_ops" });
      const next = answers.shift();
      if (typeof next === "string") throw next;
      return next;
    });
    const sent = (i: number) => runsOf(calls)[i].args.request as Record<string, unknown>;
    const session = createAssistantSession(workspace(), { ...defaultAiSettings, provider: "claude-code" });
    expect(session.reusable).toBe(true);

    const first = await run(session, "add customers");
    expect(first.events.map((e) => e.type)).toEqual(["attempt-start", "tool-start"]);
    expect(first.proposal).toEqual({
      before: { text: DOC, sidecar: defaultSidecar() },
      after: { text: edited, sidecar: { ...defaultSidecar(), tables: expect.objectContaining({ orders: [0, 0] }) } },
    });
    expect(sent(0)).toMatchObject({
      prompt: "Selected table: orders\nadd customers",
      text: DOC,
      resumeId: null,
      refineGroups: false,
    });
    expect(sent(0).systemPrompt).toMatch(/^You are the schema design assistant/);

    const failed = await run(session, "and more");
    expect(failed.error).toBeInstanceOf(CliError);
    expect(failed.events.map((e) => e.type)).toEqual(["attempt-start", "tool-start", "discard", "error"]);
    expect(failed.events.at(-1)).toEqual({
      type: "error",
      text: "ローカル CLI の処理に失敗しました。設定を確認してください",
    });
    expect(sent(1)).toMatchObject({ text: edited, resumeId: "sess-1" });

    // A failure forgets the tool's session; the result to send stays.
    await run(session, "retry");
    expect(sent(2)).toMatchObject({ text: edited, resumeId: null });

    session.rebase(workspace(), "The previous proposal was rejected; the document was not changed.");
    const rebased = await run(session, "once more");
    expect(sent(3)).toMatchObject({
      text: DOC,
      resumeId: "sess-2",
      prompt: "[The previous proposal was rejected; the document was not changed.]\nSelected table: orders\nonce more",
    });
    expect(rebased.proposal!.after.text).toBe(DOC);
  });

  it("fails a reply that does not parse, with the document untouched", async () => {
    coreRun(() => ({ text: "Table {", sidecar: {}, resumeId: null, output: "" }));
    const session = createAssistantSession(workspace(), { ...defaultAiSettings, provider: "claude-code" });
    const { error, events } = await run(session, "break it");
    expect((error as Error).message).toBe("Cannot create a workspace from invalid DBML");
    expect(events.slice(-2).map((e) => e.type)).toEqual(["discard", "error"]);
  });
});
