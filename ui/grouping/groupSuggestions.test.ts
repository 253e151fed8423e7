import { describe, expect, it } from "vitest";
import { usePelkStore } from "../ai/pelk/store";
import type { Reply } from "../platform/fakeCore";
import { pelkFakeCore } from "../ai/pelk/testing";
import type { ProposedGroup } from "./autoGroup";
import { masterCandidates, suggestGroups } from "./groupSuggestions";
import { ref, schema, table } from "../diagram/testSchema";

const fake = pelkFakeCore(1);

// countries is referenced by three tables; audit is in no proposed group.
const fk = (from: string, to: string) => ref(`${from}.${to}_id`, "n-1", `${to}.id`);
const shop = schema(
  ["countries", "users", "orders", "shops", "audit"].map((id) => table(id)),
  [fk("users", "countries"), fk("orders", "countries"), fk("shops", "countries"), fk("orders", "users")],
);
const groups: ProposedGroup[] = [
  { name: "sales", tables: ["orders", "users"], reason: "" },
  { name: "geo", tables: ["countries", "shops"], reason: "" },
];
const run = () => suggestGroups(shop, groups, "ungrouped", new AbortController().signal);
const questionsOf = () =>
  fake.core.calls
    .filter((c) => c.cmd === "pelk_judge")
    .flatMap((c) => Object.entries((c.args as { questions: object }).questions));

describe("suggestGroups", () => {
  it("asks each candidate to choose among its groups and each much-referenced table whether it is a master", async () => {
    fake.core.reply("pelk_judge", { answers: {} });
    await run();
    expect(masterCandidates(shop)).toEqual(["countries"]);
    const kinds = questionsOf().map(([, q]) => (q as { type: string }).type);
    expect(kinds.filter((k) => k === "choice").length).toBeGreaterThan(0);
    expect(kinds[kinds.length - 1]).toBe("noul");
    const audit = questionsOf().find(([, q]) => JSON.stringify(q).includes('"g1":"geo"'));
    expect((audit![1] as { criteria: object }).criteria).toEqual({ none: "No group", g0: "sales", g1: "geo" });
  });

  // candidates in schema order: countries, users and orders on the border, audit in no group; then the master question
  it.each<[string, Reply, unknown[]]>([
    [
      "a choice of none gives group null; a master answer below 0.7 gives nothing",
      { answers: { "0": { type: "choice", choice: "none", confidence: 0.4 }, "4": { type: "noul", noul: 0.65 } } },
      [{ table: "countries", group: null, confidence: 0.4 }],
    ],
    [
      "a chosen group whatever its confidence, and a master at 0.7",
      { answers: { "3": { type: "choice", choice: "g1", confidence: 0.1 }, "4": { type: "noul", noul: 0.7 } } },
      [
        { table: "audit", group: "geo", confidence: 0.1 },
        { table: "countries", master: true, confidence: 0.7 },
      ],
    ],
    ["an option that was not offered", { answers: { "1": { type: "choice", choice: "g9", confidence: 1 } } }, []],
    ["an answer of the wrong type", { answers: { "1": { type: "noul", noul: 1 }, "4": { type: "choice" } } }, []],
  ])("%s", async (_, reply, expected) => {
    fake.core.reply("pelk_judge", reply);
    expect(await run()).toEqual(expected);
  });

  it("answers nothing when the service's settings change during the run", async () => {
    fake.core.reply("pelk_judge", () => {
      usePelkStore.setState({ revision: 2 });
      return { answers: { "0": { type: "choice", choice: "g0", confidence: 1 } } };
    });
    expect(await run()).toEqual([]);
  });
});
