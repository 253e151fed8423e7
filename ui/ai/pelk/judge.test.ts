import { describe, expect, it } from "vitest";
import type { Reply } from "../../platform/fakeCore";
import { pelkFakeCore } from "./testing";
import { JUDGE_FAILED, judgeQuestions, schemaSlice, yesNoQuestion, type PelkItem } from "./judge";
import { usePelkStore } from "./store";
import { parseDbml } from "../../dbml";

const fake = pelkFakeCore(5);

const item = (state: unknown = { s: 1 }, text = "q"): PelkItem => ({ state, question: yesNoQuestion(text) });
const yes = (p: number) => ({ type: "noul", noul: p });
const sent = () =>
  fake.core.calls.filter((c) => c.cmd === "pelk_judge").map((c) => c.args as { state: object; questions: object });
const sizes = () => sent().map((r) => Object.keys(r.questions).length);
const tooLarge = { kind: "Io", message: "max_tokens_exceeded" };
/** Answers every question of a request yes with 0.9. */
const allYes = (args: Record<string, unknown>) => ({
  answers: Object.fromEntries(Object.keys(args.questions as object).map((k) => [k, yes(0.9)])),
  usage: { input_tokens: 1, output_tokens: 1 },
});

describe("judgeQuestions batching", () => {
  it("sends 120 questions on one state as 50, 50 and 20, the state once each", async () => {
    fake.core.reply("pelk_judge", allYes);
    const answers = await judgeQuestions(
      Array.from({ length: 120 }, () => item()),
      new AbortController().signal,
    );
    expect(sizes()).toEqual([50, 50, 20]);
    expect(sent().map((r) => Object.keys(r.state))).toEqual([["0"], ["50"], ["100"]]);
    expect(answers.size).toBe(120);
    const first = sent()[1].questions as Record<string, { instructions: string; type: string; criteria: unknown }>;
    expect(first["51"]).toEqual({
      type: "noul",
      instructions: 'Use state["50"]. q',
      criteria: { true: "Yes", false: "No" },
    });
  });

  it("starts a new request when the estimated tokens would pass the limit, and never sends an item too large alone", async () => {
    fake.core.reply("pelk_judge", allYes);
    const big = (n: number) => ({ text: "x".repeat(n) });
    // about 9,000 tokens each: two fit, the third starts a new request; the huge one is skipped
    const items = [item(big(16_000), "a"), item(big(16_001), "b"), item(big(50_000), "huge"), item(big(16_002), "c")];
    const answers = await judgeQuestions(items, new AbortController().signal);
    expect(sent().map((r) => Object.keys(r.questions))).toEqual([["0", "1"], ["3"]]);
    expect([...answers.keys()].sort()).toEqual([0, 1, 3]);
  });

  it("sends distinct states each once under their first item", async () => {
    fake.core.reply("pelk_judge", allYes);
    await judgeQuestions([item({ a: 1 }), item({ b: 2 }), item({ a: 1 })], new AbortController().signal);
    const [request] = sent();
    expect(Object.keys(request.state)).toEqual(["0", "1"]);
    expect((request.questions as Record<string, { instructions: string }>)["2"].instructions).toBe('Use state["0"]. q');
  });
});

describe("judgeQuestions on scripted answers", () => {
  const cases: {
    name: string;
    items: number;
    replies: Reply[];
    answered: number[];
    requests: number[];
    error?: string;
  }[] = [
    {
      name: "answers missing, null or not objects stay unanswered",
      items: 4,
      replies: [{ answers: { "0": yes(0.5), "1": null, "2": "yes", "9": yes(1) }, usage: {} }],
      answered: [0],
      requests: [4],
    },
    { name: "a response without answers", items: 2, replies: [{}], answered: [], requests: [2] },
    {
      name: "seven rejected as too large go again as four and three",
      items: 7,
      replies: [() => Promise.reject(tooLarge), allYes],
      answered: [0, 1, 2, 3, 4, 5, 6],
      requests: [7, 4, 3],
    },
    {
      name: "a single question rejected as too large is dropped silently",
      items: 1,
      replies: [() => Promise.reject(tooLarge)],
      answered: [],
      requests: [1],
    },
    {
      name: "a failing request sets the error and the next request is still sent",
      items: 60,
      replies: [() => Promise.reject({ kind: "Io", message: "Pelk が混雑しています" }), allYes],
      answered: Array.from({ length: 10 }, (_, i) => 50 + i),
      requests: [50, 10],
      error: JUDGE_FAILED,
    },
  ];
  it.each(cases)("$name", async ({ items, replies, answered, requests, error }) => {
    fake.core.reply("pelk_judge", ...replies);
    const answers = await judgeQuestions(
      Array.from({ length: items }, () => item()),
      new AbortController().signal,
    );
    expect([...answers.keys()].sort((a, b) => a - b)).toEqual(answered);
    expect(sizes()).toEqual(requests);
    expect(usePelkStore.getState().error).toBe(error ?? "");
  });
});

describe("judgeQuestions consent and liveness", () => {
  it.each([
    ["the service is off", { enabled: false }],
    ["no key is stored", { hasKey: false }],
  ])("sends nothing while %s", async (_, state) => {
    usePelkStore.setState(state);
    fake.core.reply("pelk_judge", allYes);
    expect((await judgeQuestions([item()], new AbortController().signal)).size).toBe(0);
    expect(sent()).toEqual([]);
  });

  it.each([
    ["the revision moves", () => usePelkStore.setState({ revision: 6 })],
    ["the service is switched off", () => usePelkStore.getState().setEnabled(false)],
    ["the signal is aborted", (c: AbortController) => c.abort()],
  ])("drops late answers and sends no more requests once %s", async (_, stop) => {
    const controller = new AbortController();
    fake.core.reply("pelk_judge", (args: Record<string, unknown>) => {
      stop(controller);
      return allYes(args);
    });
    const answers = await judgeQuestions(
      Array.from({ length: 60 }, () => item()),
      controller.signal,
    );
    expect(answers.size).toBe(0);
    expect(sizes()).toEqual([50]);
  });

  it("ignores a rejection that arrives after the judgement stopped", async () => {
    fake.core.reply("pelk_judge", () => {
      usePelkStore.setState({ revision: 9 });
      return Promise.reject({ kind: "Io", message: "Pelk に接続できません" });
    });
    await judgeQuestions([item()], new AbortController().signal);
    expect(usePelkStore.getState().error).toBe("");
  });
});

describe("schemaSlice", () => {
  it("takes the tables, their ref neighbours in schema order and the refs among them", () => {
    const s = parseDbml(`Table a [note: 'A'] {
  id integer
}
Table b {
  id integer
  a_id integer [ref: > a.id, note: 'points at a']
}
Table c {
  id integer
  b_id integer [ref: > b.id]
}
Table d {
  id integer
}
`).schema;
    const slice = schemaSlice(s, ["b"]);
    expect(slice.tables.map((t) => t.name)).toEqual(["a", "b", "c"]);
    expect(slice.tables[0]).toEqual({ name: "a", note: "A", columns: [{ name: "id", type: "integer" }] });
    expect(slice.tables[1].columns[1]).toEqual({ name: "a_id", type: "integer", note: "points at a" });
    expect(slice.refs).toEqual([
      { from: { table: "b", columns: ["a_id"] }, to: { table: "a", columns: ["id"] }, cardinality: "n-1" },
      { from: { table: "c", columns: ["b_id"] }, to: { table: "b", columns: ["id"] }, cardinality: "n-1" },
    ]);
  });
});
