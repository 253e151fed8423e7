import { beforeEach, describe, expect, it } from "vitest";
import { defaultAiSettings, type AiSettings } from "../ai/settings";
import { startFakeProviders } from "../ai/testing/providerTestSetup";
import type { ProposedGroup } from "./autoGroup";
import {
  groupProposalSchema,
  groupRefinementPrompt,
  groupRefinementRequest,
  refineGroupsWithAi,
  sanitizeGroupProposal,
} from "./groupRefinement";
import { group, ref, schema, table } from "../diagram/testSchema";

const fk = (from: string, to: string) => ref(`${from}.${to}_id`, "n-1", `${to}.id`);
const proposed = (name: string, tables: string[]): ProposedGroup => ({ name, tables, reason: "" });

// users–orders and products–categories proposed; orders also references products (a border);
// audit is in no proposed group; legacy already belongs to a schema group.
const shop = schema(
  ["users", "orders", "products", "categories", "audit", "legacy"].map((id) => table(id)),
  [fk("orders", "users"), fk("products", "categories"), fk("orders", "products"), fk("legacy", "users")],
  [group("old", ["legacy"])],
);
const groups = [proposed("orders", ["orders", "users"]), proposed("products", ["products", "categories"])];

describe("groupRefinementRequest", () => {
  it("offers unplaced tables every group and border tables their own and their neighbours' groups", () => {
    expect(groupRefinementRequest(shop, groups).candidates).toEqual([
      { table: "orders", groups: ["orders", "products"] },
      { table: "products", groups: ["orders", "products"] },
      { table: "audit", groups: ["orders", "products"] },
    ]);
  });

  it("counts tables of schema groups as candidates only when regrouping all", () => {
    const all = groupRefinementRequest(shop, groups, { mode: "all" }).candidates.map((c) => c.table);
    expect(all).toContain("legacy");
  });

  it("lists the whole schema with null for missing notes", () => {
    const request = groupRefinementRequest(shop, groups);
    expect(request.tables[0]).toEqual({ name: "users", columns: [{ name: "id", note: null }], note: null });
    expect(request.refs).toHaveLength(4);
    expect(request.refs[0]).toEqual({ from: expect.any(Object), to: expect.any(Object) });
  });

  it("has no candidates when no group touches another and every table is placed", () => {
    const s = schema([table("a"), table("b")], [fk("a", "b")]);
    expect(groupRefinementRequest(s, [proposed("a", ["a", "b"])]).candidates).toEqual([]);
  });
});

describe("sanitizeGroupProposal", () => {
  it.each([
    ["not an object", "nonsense", { groups: [], moves: [] }],
    ["a rename to the group's own name passes", { groups: [{ group: "orders", name: "orders" }] }, null],
    [
      "two renames to one name: the second is dropped",
      {
        groups: [
          { group: "orders", name: "sales" },
          { group: "products", name: "sales" },
        ],
      },
      { groups: [{ group: "orders", name: "sales" }], moves: [] },
    ],
    [
      "a rename to an existing schema group's name is dropped",
      { groups: [{ group: "orders", name: "old" }] },
      { groups: [], moves: [] },
    ],
    [
      "a rename to another proposed name is dropped",
      { groups: [{ group: "orders", name: "products" }] },
      { groups: [], moves: [] },
    ],
    [
      "invalid and overlong names and unknown groups are dropped",
      {
        groups: [
          { group: "orders", name: "1st" },
          { group: "orders", name: "x".repeat(65) },
          { group: "nope", name: "fine" },
          { group: "products", name: 7 },
          { group: "orders", name: "x".repeat(64) },
        ],
      },
      { groups: [{ group: "orders", name: "x".repeat(64) }], moves: [] },
    ],
    [
      "moves: non-candidates, disallowed targets and repeats are dropped, null passes",
      {
        moves: [
          { table: "users", group: "products" },
          { table: "audit", group: "nowhere" },
          { table: "orders", group: null },
          { table: "orders", group: "products" },
          { table: "legacy", group: "orders" },
          { table: "audit", group: "products" },
          "junk",
        ],
      },
      {
        groups: [],
        moves: [
          { table: "orders", group: null },
          { table: "audit", group: "products" },
        ],
      },
    ],
  ])("%s", (_, answer, expected) => {
    const result = sanitizeGroupProposal(shop, groups, answer);
    expect(result).toEqual(expected ?? { groups: (answer as { groups: unknown }).groups, moves: [] });
  });
});

describe("refineGroupsWithAi", () => {
  const { server, keys, core } = startFakeProviders();
  const anthropic: AiSettings = { ...defaultAiSettings, provider: "anthropic", model: "claude-test" };
  const openai: AiSettings = { ...defaultAiSettings, provider: "openai", model: "gpt-test" };
  const answer = { groups: [{ group: "orders", name: "sales" }], moves: [{ table: "audit", group: null }] };
  const message = (content: unknown[], stop = "tool_use") => ({
    kind: "json" as const,
    status: 200,
    body: {
      id: "msg_1",
      type: "message",
      role: "assistant",
      model: "claude-test",
      content,
      stop_reason: stop,
      stop_sequence: null,
      usage: { input_tokens: 1, output_tokens: 1 },
    },
  });
  const response = (output: unknown[], status = "completed") => ({
    kind: "json" as const,
    status: 200,
    body: { id: "resp_1", object: "response", created_at: 0, model: "gpt-test", status, output },
  });
  const run = (settings: AiSettings) =>
    refineGroupsWithAi(shop, groups, settings, new AbortController().signal).then(
      (value) => ({ value, error: null as string | null }),
      (error: Error) => ({ value: undefined, error: error.message }),
    );

  beforeEach(() => {
    keys.clear();
    keys.set("anthropic", "sk-ant-test");
    keys.set("openai", "sk-test");
    server.script();
  });

  it("sends the request to the Messages API with the submit tool and keeps the valid part of its input", async () => {
    server.script(
      message([
        { type: "text", text: "Here you go" },
        {
          type: "tool_use",
          id: "t1",
          name: "submit_groups",
          input: { ...answer, moves: [...answer.moves, { table: "users", group: "products" }] },
        },
      ]),
    );
    expect(await run(anthropic)).toEqual({ value: answer, error: null });
    const sent = server.requests[0];
    expect(sent.path).toBe("/v1/messages");
    expect(sent.headers["x-api-key"]).toBe("sk-ant-test");
    expect(sent.body).toMatchObject({
      model: "claude-test",
      max_tokens: 4096,
      system: groupRefinementPrompt,
      tools: [{ name: "submit_groups", input_schema: groupProposalSchema, strict: true }],
      tool_choice: { type: "auto" },
    });
    const request = JSON.parse((sent.body.messages as { content: string }[])[0].content);
    expect(request.candidates.map((c: { table: string }) => c.table)).toEqual(["orders", "products", "audit"]);
  });

  it("sends the request to the Responses API and parses the function call's arguments", async () => {
    server.script(
      response([
        {
          type: "function_call",
          id: "fc1",
          call_id: "c1",
          name: "submit_groups",
          arguments: JSON.stringify(answer),
          status: "completed",
        },
      ]),
    );
    expect(await run(openai)).toEqual({ value: answer, error: null });
    expect(server.requests[0].path).toBe("/v1/responses");
    expect(server.requests[0].body).toMatchObject({
      model: "gpt-test",
      instructions: groupRefinementPrompt,
      store: false,
      tool_choice: "auto",
      tools: [{ type: "function", name: "submit_groups", parameters: groupProposalSchema, strict: true }],
    });
  });

  it.each([
    [
      "a Messages answer that did not end in the tool",
      anthropic,
      message([{ type: "text", text: "hm" }], "end_turn"),
      "No group proposal",
    ],
    ["an incomplete response", openai, response([], "incomplete"), "No group proposal"],
    [
      "a tool input with nothing valid",
      anthropic,
      message([
        { type: "tool_use", id: "t", name: "submit_groups", input: { groups: [{ group: "x", name: "y" }], moves: [] } },
      ]),
      "No valid group proposal",
    ],
    [
      "a tool call under another name",
      anthropic,
      message([{ type: "tool_use", id: "t", name: "other", input: answer }]),
      "No valid group proposal",
    ],
    [
      "an API failure",
      anthropic,
      {
        kind: "json" as const,
        status: 400,
        body: { type: "error", error: { type: "invalid_request_error", message: "bad" } },
      },
      "bad",
    ],
  ])("fails on %s", async (_, settings, reply, text) => {
    server.script(reply);
    const outcome = await run(settings);
    expect(outcome.value).toBeUndefined();
    expect(outcome.error).toContain(text);
  });

  it.each([
    ["no key is stored", anthropic, () => keys.clear()],
    ["the model is blank", { ...openai, model: " " }, () => undefined],
  ])("asks nothing when %s", async (_, settings, arrange) => {
    arrange();
    expect(await run(settings)).toEqual({ value: null, error: null });
    expect(server.requests).toEqual([]);
  });

  it("asks nothing when there are no proposed groups", async () => {
    const value = await refineGroupsWithAi(shop, [], anthropic, new AbortController().signal);
    expect(value).toBeNull();
    expect(server.requests).toEqual([]);
  });

  describe("through the local tool", () => {
    const cli: AiSettings = { ...defaultAiSettings, provider: "claude-code", model: "" };
    const status = (available: boolean) => ({
      node: { available: true, version: "v22.1.0", reason: null },
      "claude-code": { available, version: available ? "2.0.0" : null, reason: available ? null : "not found" },
    });

    it("runs the tool with the prompt and schema and no tools, and reads its final text", async () => {
      core().reply("ai_cli_status", status(true));
      core().reply("ai_cli_run", { text: "", sidecar: null, resumeId: null, output: JSON.stringify(answer) });
      core().calls.length = 0;
      expect(await run(cli)).toEqual({ value: answer, error: null });
      const request = core().calls.find((c) => c.cmd === "ai_cli_run")!.args.request as Record<string, unknown>;
      expect(request).toMatchObject({
        text: "",
        resumeId: null,
        refineGroups: true,
        systemPrompt: `${groupRefinementPrompt}\nJSON schema: ${JSON.stringify(groupProposalSchema)}`,
      });
      expect(JSON.parse(request.prompt as string).groups).toHaveLength(2);
    });

    it("answers none when the tool is not available, and fails on text that is not JSON", async () => {
      core().reply("ai_cli_status", status(false));
      expect(await run(cli)).toEqual({ value: null, error: null });
      core().reply("ai_cli_status", status(true));
      core().reply("ai_cli_run", { text: "", sidecar: null, resumeId: null, output: "Sure! Here are groups" });
      expect((await run(cli)).error).not.toBeNull();
    });

    it("rejects with the abort reason once aborted, whatever the tool answers later", async () => {
      core().reply("ai_cli_status", status(true));
      core().reply("ai_cli_cancel", null);
      let answerRun: (value: unknown) => void = () => undefined;
      core().reply("ai_cli_run", () => new Promise((resolve) => (answerRun = resolve)));
      const controller = new AbortController();
      const pending = refineGroupsWithAi(shop, groups, cli, controller.signal);
      await new Promise((r) => setTimeout(r, 0));
      controller.abort(new Error("closed"));
      answerRun({ text: "", sidecar: null, resumeId: null, output: JSON.stringify(answer) });
      await expect(pending).rejects.toThrow("closed");
    });
  });
});
