import { beforeEach, describe, expect, it } from "vitest";
import { defaultSidecar } from "../dbml/sidecar";
import { createAssistantSession } from "./assistant";
import type { AssistantEvent, AssistantSession } from "./session";
import { defaultAiSettings } from "./settings";
import { openAiError, openAiStream, type FakeReply } from "./testing/fakeProviders";
import { startFakeProviders } from "./testing/providerTestSetup";
import { createAiWorkspace } from "./workspace";

const SHOP = "Table orders {\n  id bigint [pk]\n}\n";
const { server, keys } = startFakeProviders();
const settings = { ...defaultAiSettings, provider: "openai" as const, model: "gpt-5" };

beforeEach(() => {
  keys.set("openai", "sk-openai-key");
});

function session(): AssistantSession {
  const ws = createAiWorkspace(SHOP, defaultSidecar(), { dialect: "postgres", lint: { naming: "off", disable: [] } });
  return createAssistantSession(ws, settings);
}

async function turn(s: AssistantSession, text = "add customers") {
  const events: AssistantEvent[] = [];
  const outcome = await s
    .run(
      { text, images: [], selectedTable: null, signal: new AbortController().signal, onEvent: (e) => events.push(e) },
      settings,
    )
    .then(
      (proposal) => ({ proposal, error: null as unknown }),
      (error: unknown) => ({ proposal: null, error }),
    );
  return { ...outcome, events, types: events.map((e) => e.type) };
}

type Item = {
  type?: string;
  role?: string;
  call_id?: string;
  output?: string;
  content?: { type: string; text?: string }[];
};
const inputOf = (i: number) => server.requests[i].body.input as Item[];

const addTable = JSON.stringify({ ops: [{ type: "addTable", name: "customers" }] });

describe("the OpenAI agent loop", () => {
  it("streams, runs the function calls, sends their outputs back and ends with a proposal", async () => {
    server.script(
      openAiStream({
        items: [
          { type: "reasoning", summary: "Plan." },
          { type: "function_call", call_id: "call_1", name: "apply_ops", arguments: addTable },
        ],
        usage: { input_tokens: 50, output_tokens: 10, cached_tokens: 4, cache_write_tokens: 6 },
      }),
      openAiStream({ items: [{ type: "message", text: "Added." }], usage: { input_tokens: 5, output_tokens: 1 } }),
    );
    const { proposal, types, events } = await turn(session());
    expect(types).toEqual([
      "attempt-start",
      "thinking",
      "tool-start",
      "usage",
      "tool-result",
      "attempt-start",
      "text",
      "usage",
    ]);
    expect(events.at(-1)).toEqual({ type: "usage", usage: { input: 55, output: 11, cacheRead: 4, cacheCreation: 6 } });
    expect(proposal!.after.text).toContain("Table customers {");

    const [req1, req2] = server.requests;
    expect(req1.path).toBe("/v1/responses");
    expect(req1.headers.authorization).toBe("Bearer sk-openai-key");
    expect(req1.body).toMatchObject({
      model: "gpt-5",
      tool_choice: "auto",
      stream: true,
      store: false,
      include: ["reasoning.encrypted_content"],
      reasoning: { summary: "auto" },
    });
    expect((req1.body.instructions as string).startsWith("You are the schema design assistant")).toBe(true);
    expect(inputOf(0)[0].content![0].text).toMatch(/^Schema overview: .*\nSelected table: none\nadd customers$/);
    expect(inputOf(1).map((i) => i.type ?? i.role)).toEqual([
      "user",
      "reasoning",
      "function_call",
      "function_call_output",
    ]);
    expect(inputOf(1)[3]).toMatchObject({ call_id: "call_1" });
    expect(JSON.parse(inputOf(1)[3].output!)).toMatchObject({ ok: true });
    expect(req2.body.input).toHaveLength(4);
  });

  it("asks again without the reasoning summary when the model refuses it, and never sends it again", async () => {
    const done = openAiStream({ items: [{ type: "message", text: "ok" }] });
    server.script(
      openAiError(400, "invalid_request_error", { code: "unsupported_parameter", param: "reasoning.summary" }),
      done,
      done,
    );
    const s = session();
    const first = await turn(s);
    expect(first.error).toBeNull();
    expect(first.events).toContainEqual({
      type: "notice",
      text: "このモデルは reasoning 要約に対応していないため、要約なしで継続します",
    });
    await turn(s, "again");
    expect(server.requests.map((r) => "reasoning" in r.body)).toEqual([true, false, false]);
  });

  it.each<[string, FakeReply, string]>([
    ["a rate limit", openAiError(429, "rate_limit_exceeded"), "利用上限に達しました。時間をおいて再試行してください。"],
    [
      "a refused key",
      openAiError(401, "invalid_api_key"),
      "OpenAI がこの API キーを無効と判断しました。Console でキーを確認してください",
    ],
    [
      "another bad request",
      openAiError(400, "invalid_request_error", { code: "unsupported_parameter", param: "tools" }),
      "API エラー (400)",
    ],
    [
      "a stream without its end",
      openAiStream({ items: [{ type: "message", text: "half" }], unfinished: true }),
      "AI の処理に失敗しました。API キー・接続・モデル設定を確認してください。",
    ],
    [
      "a failed response",
      {
        kind: "sse",
        events: [
          {
            event: "response.failed",
            data: { type: "response.failed", sequence_number: 0, response: { id: "r", status: "failed", output: [] } },
          },
        ],
      },
      "AI の処理に失敗しました。API キー・接続・モデル設定を確認してください。",
    ],
    [
      "an item of an unknown kind",
      openAiStream({ items: [{ type: "web_search_call", status: "completed" }] }),
      "AI の処理に失敗しました。API キー・接続・モデル設定を確認してください。",
    ],
    ["a lost connection", { kind: "hang-up" }, "API エラー (接続失敗)"],
  ])("ends a run on %s with its message and no proposal", async (_, reply, text) => {
    server.script(reply);
    const { error, proposal, events } = await turn(session());
    expect(error).toBeTruthy();
    expect(proposal).toBeNull();
    expect(server.requests).toHaveLength(1);
    expect(events.at(-1)).toEqual({ type: "error", text });
  });

  it("fails at once without a stored key: no request, no attempt, no notice", async () => {
    keys.delete("openai");
    server.script();
    const { error, events } = await turn(session());
    expect(server.requests).toHaveLength(0);
    expect((error as Error).message).toBe("API キーを設定してください");
    expect(events).toEqual([
      { type: "error", text: "AI の処理に失敗しました。API キー・接続・モデル設定を確認してください。" },
    ]);
  });

  it("runs no call of an incomplete answer and owes the model an output for it next time", async () => {
    server.script(
      openAiStream({
        items: [{ type: "function_call", call_id: "c9", name: "apply_ops", arguments: addTable }],
        status: "incomplete",
      }),
      openAiStream({ items: [{ type: "message", text: "fine" }] }),
    );
    const s = session();
    const first = await turn(s);
    expect(first.events).toContainEqual({ type: "notice", text: "応答が途中で終了したため、ツールは実行していません" });
    expect(first.proposal!.after).toEqual(first.proposal!.before);
    expect(s.reusable).toBe(true);
    await turn(s, "next");
    const input = inputOf(1);
    expect(input.slice(-2).map((i) => i.type ?? i.role)).toEqual(["function_call_output", "user"]);
    expect(input.at(-2)).toMatchObject({
      call_id: "c9",
      output: "Not executed: the previous response stopped before safe tool execution.",
    });
    expect(input.at(-1)!.content![0].text).toBe("Selected table: none\nnext");
  });

  it("ends on a refusal part with a notice", async () => {
    server.script(openAiStream({ items: [{ type: "message", refusal: "I can't help with that." }] }));
    const { events, error } = await turn(session());
    expect(error).toBeNull();
    expect(events).toContainEqual({ type: "notice", text: "リクエストが拒否されました" });
  });

  it("answers arguments that are not JSON as INVALID_JSON without running them", async () => {
    server.script(
      openAiStream({ items: [{ type: "function_call", call_id: "c1", name: "apply_ops", arguments: "{not json" }] }),
      openAiStream({ items: [{ type: "message", text: "sorry" }] }),
    );
    const { events, proposal } = await turn(session());
    expect(events.find((e) => e.type === "tool-result")).toMatchObject({
      ok: false,
      content: JSON.stringify({ INVALID_JSON: JSON.stringify("{not json") }),
    });
    expect(proposal!.after).toEqual(proposal!.before);
  });
});
