import { describe, expect, it } from "vitest";
import { parseDbml } from "../../dbml";
import { pelkFakeCore } from "./testing";
import { judgeRenameCandidates, judgeRenames } from "./renames";
import { usePelkStore } from "./store";

const fake = pelkFakeCore(1);

type Sent = { state: Record<string, { candidate: { table: string; from: string; to: string } }>; questions: object };
const candidatesAsked = () =>
  fake.core.calls
    .filter((c) => c.cmd === "pelk_judge")
    .map((c) => Object.keys((c.args as Sent).questions).map((k) => (c.args as Sent).state[k]?.candidate ?? k));
/** Yes with the given probability to every question. */
const yes = (p: number) => (args: Record<string, unknown>) => ({
  answers: Object.fromEntries(Object.keys(args.questions as object).map((k) => [k, { type: "noul", noul: p }])),
});

const before = parseDbml("Table clients {\n  id integer\n  mail integer\n}\n").schema;
const after = parseDbml("Table customers {\n  id integer\n  email integer\n}\n").schema;

describe("rename judgements", () => {
  it("replaces a candidate's confidence with the judged probability, and keeps it when unanswered", async () => {
    fake.core.reply("pelk_judge", { answers: { "0": { type: "noul", noul: 0.93 } } });
    const candidates = [
      { table: "", from: "clients", to: "customers", confidence: 0.2 },
      { table: "", from: "x", to: "y", confidence: 0.4 },
    ];
    const judged = await judgeRenameCandidates(before, after, candidates, new AbortController().signal);
    expect(judged.map((c) => c.confidence)).toEqual([0.93, 0.4]);
  });

  it("judges the columns of a table it takes as renamed, under the table's old id", async () => {
    fake.core.reply("pelk_judge", yes(0.9));
    const judged = await judgeRenames(before, after, undefined, new AbortController().signal);
    expect(judged).toEqual([
      { table: "", from: "clients", to: "customers", confidence: 0.9 },
      { table: "clients", from: "mail", to: "email", confidence: 0.9 },
    ]);
    // the second request asked about the column within the renamed table
    expect(candidatesAsked()[1]).toEqual([{ table: "customers", from: "mail", to: "email" }]);
  });

  it("judges no columns when the table rename is judged unlikely", async () => {
    fake.core.reply("pelk_judge", yes(0.1));
    const judged = await judgeRenames(before, after, undefined, new AbortController().signal);
    expect(judged).toEqual([{ table: "", from: "clients", to: "customers", confidence: 0.1 }]);
    expect(candidatesAsked()).toHaveLength(1);
  });

  it("answers nothing once the service's settings changed during the run", async () => {
    fake.core.reply("pelk_judge", (args: Record<string, unknown>) => {
      usePelkStore.setState({ revision: 2 });
      return yes(0.9)(args);
    });
    expect(await judgeRenames(before, after, undefined, new AbortController().signal)).toEqual([]);
  });
});
