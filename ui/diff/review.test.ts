import { describe, expect, it } from "vitest";
import { renameChoices } from "./renames";
import { buildDiffReview } from "./review";
import type { DiffReview } from "./review";
import { schemaOf } from "./testing";

function highlightsOf(review: DiffReview) {
  return Object.fromEntries(
    [...review.highlights].map(([id, h]) => [id, { action: h.action, columns: Object.fromEntries(h.columns) }]),
  );
}

describe("buildDiffReview", () => {
  it("gives nothing for identical schemas", () => {
    const s = schemaOf("Table t {\n  id int [pk]\n}");
    const review = buildDiffReview(s, s, "postgres", []);
    expect(review.changes).toEqual([]);
    expect(review.tree).toEqual([]);
    expect(review.highlights.size).toBe(0);
    expect(review.alter).toEqual({ sql: "", warnings: [] });
  });

  it("groups the changes by table and enum, with labels, actions, warnings and highlights", () => {
    const before = schemaOf(
      [
        "Enum mood {\n  sad\n}",
        "Table user {\n  id int [pk]\n  name text\n  nick text\n}",
        "Table gone {\n  id int\n}",
        "Table posts {\n  id int [pk]\n  user_id int\n  indexes {\n    user_id\n  }\n}",
      ].join("\n"),
    );
    const after = schemaOf(
      [
        "Enum mood {\n  sad\n  ok\n}",
        "Table users {\n  id int [pk]\n  name text\n  nickname text\n  feeling mood\n}",
        "Table posts {\n  id int [pk]\n  user_id int\n  checks {\n    `id > 0` [name: 'pos']\n  }\n}",
        "Table tags {\n  id int\n  label text\n}",
        "Ref: posts.user_id > users.id",
      ].join("\n"),
    );
    // The table pair scores 0.59 and the column pair 0.7: both wait for the user, who ticks them.
    const overrides = new Map([
      ['["","user","users"]', true],
      ['["user","nick","nickname"]', true],
    ]);
    const review = buildDiffReview(before, after, "postgres", renameChoices(before, after, overrides));

    expect(
      review.tree.map((g) => ({
        key: g.key,
        tableId: g.tableId,
        label: g.label,
        action: g.action,
        items: g.items.map((i) => i.label),
      })),
    ).toEqual([
      {
        key: "table:users",
        tableId: "users",
        label: "users",
        action: "rename",
        items: ["user → users", "nick → nickname", "feeling"],
      },
      { key: "table:gone", tableId: "gone", label: "gone", action: "drop", items: ["gone"] },
      { key: "table:tags", tableId: "tags", label: "tags", action: "add", items: ["tags"] },
      {
        key: "table:posts",
        tableId: "posts",
        label: "posts",
        action: "alter",
        items: ['[{"column":"user_id"}]', "pos", "posts.user_id → users.id"],
      },
      { key: "enum:mood", tableId: null, label: "Enum: mood", action: "alter", items: ["mood"] },
    ]);
    const gone = review.tree[1].items[0];
    expect(gone.warnings).toEqual(["DROP table may destroy data or constraints."]);

    expect(highlightsOf(review)).toEqual({
      users: { action: "rename", columns: { nickname: "rename", feeling: "add", id: "alter" } },
      tags: { action: "add", columns: { id: "add", label: "add" } },
      posts: { action: "alter", columns: { user_id: "alter" } },
    });
  });

  it("lets the first record of a group fix its action", () => {
    // Table records come first, so the new table's group leads; its reference joins it later.
    const before = schemaOf("Table a {\n  x int\n}");
    const after = schemaOf("Table a {\n  x int\n  y int\n}\nTable b {\n  id int\n  a_x int\n}\nRef: b.a_x > a.x");
    const review = buildDiffReview(before, after, "postgres", []);
    expect(review.tree.map((g) => [g.key, g.action, g.items.length])).toEqual([
      ["table:b", "add", 2],
      ["table:a", "alter", 1],
    ]);
    expect(highlightsOf(review)).toEqual({
      a: { action: "alter", columns: { y: "add", x: "alter" } },
      b: { action: "add", columns: { id: "add", a_x: "add" } },
    });
  });

  it("marks the columns of a changed or dropped enum, by its id or by its name in its schema", () => {
    const doc = (enums: string) =>
      enums +
      "Table s.t {\n  x mood\n  y s.mood\n  z int\n}\nTable t {\n  x mood\n  w s.mood\n}\nTable s.u {\n  v mood\n}";
    const before = schemaOf(doc("Enum mood {\n  a\n}\nEnum s.mood {\n  a\n}\n"));
    const alike = { "s.t": { action: "alter", columns: { x: "alter", y: "alter" } } };
    for (const [enums, marked] of [
      // The changed enum is the document's.
      ["Enum mood {\n  a\n}\nEnum s.mood {\n  a\n  b\n}\n", { t: { action: "alter", columns: { w: "alter" } } }],
      // The dropped enum is no longer the document's: its columns are still found by its names.
      ["Enum mood {\n  a\n}\n", { t: { action: "alter", columns: { w: "alter" } } }],
    ] as const) {
      const review = buildDiffReview(before, schemaOf(doc(enums)), "postgres", []);
      expect(review.tree.map((g) => g.key)).toEqual(["enum:s.mood"]);
      expect(highlightsOf(review)).toEqual({
        ...alike,
        ...marked,
        "s.u": { action: "alter", columns: { v: "alter" } },
      });
    }
  });

  it("throws what the diff throws", () => {
    const a = schemaOf("Table t {\n  x int\n}");
    const b = schemaOf("Table u {\n  x int\n}");
    const bogus = [
      { table: "t", from: "x", to: "y", confidence: 1, key: "k", tier: "automatic" as const, selected: true },
    ];
    expect(() => buildDiffReview(a, b, "postgres", bogus)).toThrow(
      "Rename decision refers to an unmatched table or entity.",
    );
  });
});

describe("what the compared database holds beyond the model", () => {
  it("is listed, and said at the top of a script, since the diff cannot see it", () => {
    const before = schemaOf("Table t {\n  id int [pk]\n  name varchar(9)\n}");
    before.notCarried = [
      { table: "t", kind: "index", name: "t_name", what: "WHERE (name IS NOT NULL)" },
      { table: "t", kind: "table", name: "t", what: "CHARACTER SET latin1\nCOLLATE latin1_swedish_ci" },
    ];
    const after = schemaOf("Table t {\n  id int [pk]\n  name varchar(9)\n  n int\n}");
    const review = buildDiffReview(before, after, "postgres", []);
    expect(review.notCarried).toEqual([
      "t.t_name: WHERE (name IS NOT NULL) is not carried.",
      "t: CHARACTER SET latin1 COLLATE latin1_swedish_ci is not carried.",
    ]);
    const lines = review.alter.sql.split("\n");
    expect(lines.slice(0, 2)).toEqual(
      review.notCarried.map(
        (m) => `-- WARNING: ${m} The diff cannot see a change of it; check what the script does to it.`,
      ),
    );
    expect(lines[2]).toBe("BEGIN;");
    // No script, nothing to say it in; the list stays.
    expect(buildDiffReview(before, before, "postgres", []).alter.sql).toBe("");
  });
});
