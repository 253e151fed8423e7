import { describe, expect, it } from "vitest";
import type { RenameCandidate } from "./diff";
import { choiceKey, rankRenameChoices, renameChoices, toggleRenameChoice } from "./renames";
import { buildDiffReview } from "./review";
import { schemaOf, summary } from "./testing";

const cand = (table: string, from: string, to: string, confidence: number): RenameCandidate => ({
  table,
  from,
  to,
  confidence,
});

const state = (choices: { key: string; tier: string; selected: boolean }[]) =>
  choices.map((c) => `${c.key} ${c.tier} ${c.selected ? "on" : "off"}`);

describe("rankRenameChoices and toggleRenameChoice", () => {
  const competing = [cand("users", "b", "c", 0.85), cand("users", "a", "c", 0.9)];

  it("selects the best of two candidates for one target; ticking the other deselects it", () => {
    const ranked = rankRenameChoices(competing);
    expect(state(ranked)).toEqual(['["users","a","c"] automatic on', '["users","b","c"] review off']);
    const toggled = toggleRenameChoice(ranked, choiceKey(competing[0]), true);
    expect(state(toggled)).toEqual(['["users","a","c"] automatic off', '["users","b","c"] review on']);
    expect(ranked[0].selected).toBe(true); // the input is left alone
  });

  it("does not let a same-named pair in another table count as a clash", () => {
    const ranked = rankRenameChoices([cand("a", "x", "y", 0.9), cand("b", "x", "y", 0.9)]);
    expect(ranked.map((c) => c.selected)).toEqual([true, true]);
  });

  it("keeps a candidate under 0.5 only while the overrides hold its key", () => {
    const weak = cand("t", "x", "y", 0.45);
    expect(rankRenameChoices([weak])).toEqual([]);
    expect(rankRenameChoices([weak], { [choiceKey(weak)]: false })).toHaveLength(1);
    expect(rankRenameChoices([weak], new Map([[choiceKey(weak), true]]))[0]).toMatchObject({
      tier: "review",
      selected: false,
    });
  });

  it.each([
    [0.8, "automatic"],
    [0.7999, "review"],
    [0.5, "review"],
  ])("a candidate scored %d is %s", (confidence, tier) => {
    expect(rankRenameChoices([cand("t", "x", "y", confidence)])[0].tier).toBe(tier);
  });

  it("returns the same list for an unknown key, and deselects without touching others", () => {
    const ranked = rankRenameChoices(competing);
    expect(toggleRenameChoice(ranked, "nope", true)).toBe(ranked);
    expect(state(toggleRenameChoice(ranked, ranked[0].key, false))).toEqual([
      '["users","a","c"] automatic off',
      '["users","b","c"] review off',
    ]);
  });
});

describe("renameChoices", () => {
  const before = schemaOf("Table user {\n  id int [pk]\n  email varchar(100) [not null]\n  created timestamp\n}");
  const after = schemaOf(
    "Table users {\n  id int [pk]\n  email_address varchar(100) [not null]\n  created_at timestamp\n}",
  );

  it("computes column choices between a renamed table's old and new columns, keyed by the old id", () => {
    // The tables share only id, so the table pair scores 0.7/3 + 0.3*0.8 = 0.473: ticked by the user.
    const tableKey = choiceKey({ table: "", from: "user", to: "users" });
    const choices = renameChoices(before, after, new Map([[tableKey, true]]));
    expect(state(choices)).toEqual([
      `${tableKey} review on`,
      '["user","created","created_at"] automatic on',
      '["user","email","email_address"] review off',
    ]);
    const review = buildDiffReview(before, after, "postgres", choices);
    expect(review.changes.map(summary)).toEqual([
      "table rename user→users",
      "column drop users.email",
      "column rename users.created→created_at",
      "column add users.email_address",
    ]);
  });

  it("ranks the same two schemas tick after tick as it ranks fresh copies", () => {
    // The review is made again at every tick over the same schemas: what it worked out of them must hold.
    const beforeText =
      "Table user {\n  id int\n  created timestamp\n}\nTable t {\n  email text\n}\nTable z {\n  a int\n}";
    const afterText =
      "Table users {\n  id int\n  created_at timestamp\n}\nTable t {\n  mail text\n}\nTable z {\n  a int\n}";
    const [b, a] = [schemaOf(beforeText), schemaOf(afterText)];
    const tableKey = choiceKey({ table: "", from: "user", to: "users" });
    const ticks: Array<Map<string, boolean>> = [
      new Map(),
      new Map([[tableKey, true]]),
      new Map([[tableKey, false]]),
      new Map([[tableKey, true]]),
    ];
    for (const overrides of ticks) {
      const fresh = renameChoices(schemaOf(beforeText), schemaOf(afterText), overrides);
      expect(state(renameChoices(b, a, overrides))).toEqual(state(fresh));
    }
    expect(state(renameChoices(b, a, ticks[1]))).toContain('["user","created","created_at"] automatic on');
  });

  it("applies the user's ticks in the order they were made", () => {
    const tableKey = choiceKey({ table: "", from: "user", to: "users" });
    const emailKey = '["user","email","email_address"]';
    const overrides = new Map([
      [tableKey, true],
      [emailKey, true],
      ['["user","created","created_at"]', false],
    ]);
    const selected = renameChoices(before, after, overrides)
      .filter((c) => c.selected)
      .map((c) => c.key);
    expect(selected).toEqual([tableKey, emailKey]);
  });

  it("lets a judgement-service proposal replace a candidate's score, the first proposal of a key winning", () => {
    const same = schemaOf("Table t {\n  email varchar(100)\n}");
    const renamed = schemaOf("Table t {\n  email_address varchar(100)\n}");
    expect(renameChoices(same, renamed)[0]).toMatchObject({ tier: "review", selected: false });
    const proposals = [cand("t", "email", "email_address", 0.95), cand("t", "email", "email_address", 0.1)];
    expect(renameChoices(same, renamed, undefined, proposals)[0]).toMatchObject({
      confidence: 0.95,
      tier: "automatic",
      selected: true,
    });
  });

  it("selects a table rename with identical columns by itself", () => {
    const a = schemaOf("Table user {\n  id int [pk]\n  name text\n}");
    const b = schemaOf("Table users {\n  id int [pk]\n  name text\n}");
    const choices = renameChoices(a, b);
    expect(state(choices)).toEqual(['["","user","users"] automatic on']);
    expect(choices[0].confidence).toBeCloseTo(0.94, 10);
    expect(buildDiffReview(a, b, "postgres", choices).changes.map(summary)).toEqual(["table rename user→users"]);
  });
});
