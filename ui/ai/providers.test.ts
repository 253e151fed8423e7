import { beforeAll, describe, expect, it } from "vitest";
import { defaultSidecar } from "../dbml/sidecar";
import { checkProviderKey, keyPrefixWarning, listOpenAiModels, normalizeKey, type ApiProvider } from "./providers";
import { setJudgementLintSource } from "./judgementLintSource";
import { callAssistantTool } from "./session";
import { defaultAiSettings, useAiSettingsStore } from "./settings";
import { anthropicError, openAiError, type FakeReply } from "./testing/fakeProviders";
import { startFakeProviders } from "./testing/providerTestSetup";
import { createAiWorkspace } from "./workspace";

const { server, keys } = startFakeProviders();

beforeAll(() => {
  keys.set("anthropic", "sk-ant-k");
  keys.set("openai", "sk-o");
});

const models = (ids: string[]): FakeReply => ({
  kind: "json",
  status: 200,
  body: {
    data: ids.map((id) => ({ id, type: "model", object: "model", created: 0, owned_by: "x" })),
    has_more: false,
    first_id: ids[0] ?? null,
    last_id: ids.at(-1) ?? null,
  },
});

describe("checking a key", () => {
  it.each<[ApiProvider, FakeReply, string]>([
    ["anthropic", models(["a", "b", "c"]), "接続できました（利用可能なモデル 3 件）"],
    ["openai", models(["x"]), "接続できました（利用可能なモデル 1 件）"],
    [
      "anthropic",
      anthropicError(400, "invalid_request_error"),
      "このキーはワークスペースに紐づいていません。Console でワークスペース用のキーを作成してください",
    ],
    [
      "openai",
      openAiError(401, "invalid_api_key"),
      "OpenAI がこの API キーを無効と判断しました。Console でキーを確認してください",
    ],
    ["anthropic", anthropicError(403, "permission_error"), "このキーにはモデル一覧の権限がありません"],
    ["openai", openAiError(429, "rate_limit_exceeded"), "確認できませんでした（混雑・接続の問題）。キーは保存済みです"],
    ["anthropic", anthropicError(500, "api_error"), "確認できませんでした（混雑・接続の問題）。キーは保存済みです"],
    ["openai", { kind: "hang-up" }, "確認できませんでした（混雑・接続の問題）。キーは保存済みです"],
    ["anthropic", anthropicError(404, "not_found_error"), "API エラー (404)"],
  ])("%s answering %j reads %s", async (provider, reply, text) => {
    server.script(reply);
    await expect(checkProviderKey(provider, new AbortController().signal)).resolves.toBe(text);
    expect(server.requests.map((r) => r.path)).toEqual(["/v1/models"]);
  });

  it("does not follow a redirect", async () => {
    server.script({ kind: "redirect", location: `${server.base}/elsewhere` }, models(["never"]));
    const text = await checkProviderKey("openai", new AbortController().signal);
    expect(text).toBe("確認できませんでした（混雑・接続の問題）。キーは保存済みです");
    expect(server.requests.map((r) => r.path)).toEqual(["/v1/models"]);
  });

  it("asks for a key when none is stored, without a request", async () => {
    keys.delete("openai");
    server.script();
    await expect(checkProviderKey("openai", new AbortController().signal)).resolves.toBe(
      "AI の処理に失敗しました。API キー・接続・モデル設定を確認してください。",
    );
    expect(server.requests).toEqual([]);
    keys.set("openai", "sk-o");
  });

  it("lists the OpenAI models of the first page, sorted", async () => {
    server.script(models(["gpt-5", "gpt-4.1", "o3"]));
    await expect(listOpenAiModels(new AbortController().signal)).resolves.toEqual(["gpt-4.1", "gpt-5", "o3"]);
  });
});

describe("key text", () => {
  it.each<[ApiProvider, string, string]>([
    ["anthropic", "sk-ant-abc", ""],
    ["anthropic", "  sk-ant-abc\r\n", ""],
    [
      "anthropic",
      "sk-proj-abc",
      "Anthropic の API キーではない可能性があります（Anthropic のキーは sk-ant- で始まります）",
    ],
    ["openai", "sk-proj-abc", ""],
    ["openai", "key", "OpenAI の API キーではない可能性があります（OpenAI のキーは sk- で始まります）"],
    ["openai", " \n ", ""],
  ])("%s key %j warns %j", (provider, key, warning) => {
    expect(keyPrefixWarning(provider, key)).toBe(warning);
  });

  it("drops line breaks anywhere and blanks at the ends", () => {
    expect(normalizeKey(" sk-ant-\r\nabc\n ")).toBe("sk-ant-abc");
  });
});

describe("settings", () => {
  it("stores defaults in place of codex, and takes updater functions", () => {
    const { setSettings } = useAiSettingsStore.getState();
    setSettings((s) => ({ ...s, provider: "openai", model: "gpt-5", effort: "low" }));
    expect(useAiSettingsStore.getState().settings).toEqual({ provider: "openai", model: "gpt-5", effort: "low" });
    setSettings({ provider: "codex", model: "x", effort: "max" });
    expect(useAiSettingsStore.getState().settings).toEqual(defaultAiSettings);
  });
});

describe("run_lint with the judgement service", () => {
  const text = "Table people {\n  id int [pk]\n  email text\n}\n";
  const pii = {
    code: "QVL011",
    severity: "warning" as const,
    message: "people.email: pii-column",
    table: "people",
    column: "email",
  };
  const ws = createAiWorkspace(text, defaultSidecar(), { dialect: "postgres", lint: { naming: "off", disable: [] } });
  const lintItems = () => JSON.parse(callAssistantTool(ws, "run_lint", {}).content).items as { code: string }[];

  it.each<[string, object | null, string[]]>([
    ["the service off", null, []],
    ["the document as the workspace", { stale: false, text, lint: { naming: "off", disable: [] } }, ["QVL011"]],
    ["a stale document", { stale: true, text, lint: { naming: "off", disable: [] } }, []],
    ["another text", { stale: false, text: text + "\n", lint: { naming: "off", disable: [] } }, []],
    ["other lint settings", { stale: false, text, lint: { naming: "snake_case", disable: [] } }, []],
  ])("adds the document's semantic diagnostics only with %s", (_, state, codes) => {
    setJudgementLintSource(() => (state ? ({ ...state, semanticDiagnostics: [pii] } as never) : null));
    expect(lintItems().map((d) => d.code)).toEqual(codes);
    setJudgementLintSource(() => null);
  });
});
