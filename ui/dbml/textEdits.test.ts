import { describe, expect, it } from "vitest";
import { parseDbml } from "./parser";
import {
  appendBlock,
  applyChanges,
  columnSettingTexts,
  editSettings,
  groupMemberSpans,
  indentOf,
  insertLineBefore,
  lineEnding,
  removeRefEdits,
  renameColumnEdits,
  renameTableEdits,
  settingsEntries,
  settingsSpan,
  tokensIn,
  wholeLineSpan,
} from "./textEdits";

/** Span of the first occurrence of `needle` in `text`. */
const spanOf = (text: string, needle: string, from = 0) => {
  const i = text.indexOf(needle, from);
  if (i < 0) throw new Error(`not found: ${needle}`);
  return { from: i, to: i + needle.length };
};

describe("line helpers", () => {
  it("takes CR LF when the text holds a single one anywhere", () => {
    expect(lineEnding("a\nb\nc")).toBe("\n");
    expect(lineEnding("a\nb\r\nc")).toBe("\r\n");
    expect(lineEnding("")).toBe("\n");
  });

  it.each([
    ["  id int\n", "id int", "  id int\n"],
    ["  id int // gone too\nnext", "id int", "  id int // gone too\n"],
    ["  id int \r\nnext", "id int", "  id int \r\n"],
    ["  id int", "id int", "  id int"],
    ["  a int  b int\n", "b int", "b int"],
    ["  id int /* c */\n", "id int", "id int"],
  ])("wholeLineSpan of %j over %j covers %j", (text, needle, expected) => {
    const s = wholeLineSpan(text, spanOf(text, needle));
    expect(text.slice(s.from, s.to)).toBe(expected);
  });

  it("finds the first blank-only indentation, two spaces otherwise", () => {
    const text = "x a\n\tb\n    c";
    expect(indentOf(text, [spanOf(text, "a"), spanOf(text, "b"), spanOf(text, "c")])).toBe("\t");
    expect(indentOf(text, [spanOf(text, "x")])).toBe("  ");
    expect(indentOf(text, [])).toBe("  ");
  });

  it("inserts a line at the line start, or on a line of its own before a shared brace", () => {
    const a = "Table t {\n  id int\n}";
    expect(applyChanges(a, [insertLineBefore(a, a.lastIndexOf("}"), "  x int")])).toBe(
      "Table t {\n  id int\n  x int\n}",
    );
    const b = "Table t {\r\n  id int }";
    expect(applyChanges(b, [insertLineBefore(b, b.lastIndexOf("}"), "  x int")])).toBe(
      "Table t {\r\n  id int \r\n  x int\r\n}",
    );
  });

  it.each([
    ["", "B", "B\n"],
    ["A", "B", "A\n\nB\n"],
    ["A\n", "B", "A\n\nB\n"],
    ["A\r\n", "B1\nB2", "A\r\n\r\nB1\r\nB2\r\n"],
  ])("appendBlock(%j, %j) gives %j", (text, block, expected) => {
    expect(applyChanges(text, [appendBlock(text, block)])).toBe(expected);
  });

  it("lexes a slice on its own at absolute offsets", () => {
    const text = "xx 'a b' [c]\n";
    expect(tokensIn(text, { from: 3, to: 12 }).map((t) => [t.kind, t.value, t.span.from, t.content.from])).toEqual([
      ["string", "a b", 3, 4],
      ["symbol", "[", 9, 9],
      ["word", "c", 10, 10],
      ["symbol", "]", 11, 11],
    ]);
  });
});

describe("settings lists", () => {
  const edit = (list: string, patch: [string, string | null][], filter?: (k: string) => boolean) => {
    const text = `c int ${list}`;
    const span = settingsSpan(text, { from: 0, to: text.length })!;
    const changes = editSettings(text, span, span.to, new Map(patch), filter ? (e) => filter(e.key) : undefined);
    return applyChanges(text, changes).slice(6);
  };

  it("cuts entries at top-level commas and normalises keys", () => {
    const text = "[pk, Primary Key, null, note: 'a, b', default: `f(1, 2)`, ref: > t.(a, b), ]";
    const entries = settingsEntries(text, { from: 0, to: text.length });
    expect(entries.map((e) => e.key)).toEqual(["pk", "pk", "not null", "note", "default", "ref"]);
    expect(entries[1].raw).toBe(" Primary Key");
    expect(text.slice(entries[5].core.from, entries[5].core.to)).toBe("ref: > t.(a, b)");
  });

  it("finds the first balanced list, or none", () => {
    const text = "x [a [b] c] [d]";
    expect(settingsSpan(text, { from: 0, to: text.length })).toEqual({ from: 2, to: 11 });
    expect(settingsSpan("x [a", { from: 0, to: 4 })).toBeNull();
    expect(settingsSpan("x y", { from: 0, to: 3 })).toBeNull();
  });

  it.each([
    ["[pk, not null]", [["pk", null]], "[ not null]"],
    ["[pk, not null, unique]", [["not null", null]], "[pk, unique]"],
    ["[pk]", [["unique", "unique"]], "[pk, unique]"],
    ["[pk, ]", [["increment", "increment"]], "[pk, increment, ]"],
    ["[null]", [["not null", "not null"]], "[not null]"],
    ["[primary key]", [["pk", null]], ""],
    ["[ pk ]", [["pk", "pk"]], "[ pk ]"],
    ["[note: 'a']", [["note", "note: 'b'"]], "[note: 'b']"],
    ["[]", [["pk", "pk"]], "[pk]"],
    // A kept entry keeps its own line breaks; the new one follows them.
    ["[pk,\n  note: 'x'\n]", [["unique", "unique"]], "[pk,\n  note: 'x'\n, unique]"],
  ] as [string, [string, string | null][], string][])("edits %j with %j into %j", (list, patch, expected) => {
    expect(edit(list, patch)).toBe(expected);
  });

  it("creates a list where there is none and drops filtered entries", () => {
    const text = "c int";
    expect(
      editSettings(
        text,
        null,
        5,
        new Map([
          ["pk", "pk"],
          ["unique", null],
          ["note", "note: 'x'"],
        ]),
      ),
    ).toEqual([{ from: 5, to: 5, insert: " [pk, note: 'x']" }]);
    expect(editSettings(text, null, 5, new Map([["pk", null]]))).toEqual([]);
    expect(edit("[ref: > a.b, pk, ref: > c.d]", [], (k) => k === "ref")).toBe("[ pk]");
  });

  it("turns a column patch into settings texts in a fixed order", () => {
    expect([
      ...columnSettingTexts({ default: { kind: "string", value: "it's" }, note: null, increment: false, pk: true }),
    ]).toEqual([
      ["pk", "pk"],
      ["increment", null],
      ["note", null],
      ["default", "default: 'it\\'s'"],
    ]);
    expect(
      columnSettingTexts({ notNull: true, unique: true, default: { kind: "expression", value: "now()" }, note: "n" }),
    ).toEqual(
      new Map([
        ["not null", "not null"],
        ["unique", "unique"],
        ["note", "note: 'n'"],
        ["default", "default: `now()`"],
      ]),
    );
  });
});

describe("renames", () => {
  const doc = [
    'Table "order items" {',
    "  id int",
    "}",
    "Table auth.users as u {",
    "  id int [pk]",
    "  boss int [ref: > u.id, ref: > auth.users.id]",
    "}",
    'Ref: "order items".id > auth.users.id',
    'Ref: "order items".id > u.id',
    "TableGroup g {",
    "  auth.users",
    "  u",
    "}",
  ].join("\n");
  const { schema } = parseDbml(doc);

  it("replaces only the text inside quotes for a quoted name", () => {
    const r = renameTableEdits(doc, schema, "order items", "line_items");
    expect(applyChanges(doc, r.changes)).toBe(doc.replaceAll('"order items"', '"line_items"'));
    expect(r.sidecarKeyRename).toEqual(["order items", "line_items"]);
  });

  it("renames every use of the table's own name and leaves the alias and its uses alone", () => {
    const r = renameTableEdits(doc, schema, "auth.users", "user accounts");
    const out = applyChanges(doc, r.changes);
    expect(out).toBe(doc.replaceAll("auth.users", 'auth."user accounts"'));
    expect(out).toContain("ref: > u.id");
    expect(r.sidecarKeyRename).toEqual(["auth.users", "auth.user accounts"]);
    expect(parseDbml(out).diagnostics).toEqual([]);
  });

  it.each([
    ["nope", "x", "Table name is required"],
    ["auth.users", "  ", "Table name is required"],
    ["auth.users", "u", "Table name is already in use"],
    ["order items", "auth.users", "Table name is already in use"],
    ["order items", "users", null],
  ])("renameTableEdits(%j, %j) fails with %j", (id, name, message) => {
    if (message === null) {
      // users without a schema is a different id from auth.users.
      expect(() => renameTableEdits(doc, schema, id, name)).not.toThrow();
    } else {
      expect(() => renameTableEdits(doc, schema, id, name)).toThrow(message);
    }
  });

  it("gives no changes for an unchanged name", () => {
    expect(renameTableEdits(doc, schema, "auth.users", "users")).toEqual({ changes: [], sidecarKeyRename: null });
  });

  it("renames a column at its declaration, index parts and every reference naming it", () => {
    const text = [
      "Table a {",
      "  user_id int [ref: > a.user_id, check: `user_id > 0`]",
      "  x int [default: `user_id`]",
      "  indexes {",
      "    (user_id, `user_id + 1`)",
      "  }",
      "}",
      'Ref: a."user_id" > a.x',
    ].join("\n");
    const s = parseDbml(text).schema;
    const out = applyChanges(text, renameColumnEdits(text, s, "a", "user_id", "account id").changes);
    expect(out).toBe(
      [
        "Table a {",
        '  "account id" int [ref: > a."account id", check: `user_id > 0`]',
        "  x int [default: `user_id`]",
        "  indexes {",
        '    ("account id", `user_id + 1`)',
        "  }",
        "}",
        'Ref: a."account id" > a.x',
      ].join("\n"),
    );
    expect(() => renameColumnEdits(text, s, "a", "user_id", "x")).toThrow("Column name is already in use");
    expect(() => renameColumnEdits(text, s, "a", "user_id", "")).toThrow("Column name is required");
    expect(renameColumnEdits(text, s, "a", "user_id", "user_id").changes).toEqual([]);
  });
});

describe("removeRefEdits and groupMemberSpans", () => {
  it("removes only the listed references' entries and lines", () => {
    const text = [
      "Table a {",
      "  x int [ref: > b.y, pk, ref: > c.z]",
      "  y int [ref: > b.y]",
      "}",
      "Ref: a.x > b.y // comment goes too",
      "Ref {",
      "  a.y > c.z",
      "}",
      "Ref: a.y < c.z",
    ].join("\n");
    const { schema } = parseDbml(text);
    const gone = schema.refs.filter((r) => r.to.table === "b" || (!r.inline && r.cardinality === "n-1"));
    const out = applyChanges(text, removeRefEdits(text, schema, gone));
    expect(out).toBe(["Table a {", "  x int [ pk, ref: > c.z]", "  y int ", "}", "Ref: a.y < c.z"].join("\n"));
  });

  it("drops changes inside a protected span", () => {
    const text = "Table a {\n  x int [ref: > b.y]\n}\nTable b {\n  y int [ref: > a.x]\n}";
    const { schema } = parseDbml(text);
    const a = schema.tables[0].src!.block;
    expect(removeRefEdits(text, schema, schema.refs, a).map((c) => text.slice(c.from, c.to))).toEqual([
      " [ref: > a.x]".trim(),
    ]);
  });

  it("spans group members with their schema qualifier, or just the member when keeping a comment", () => {
    const text = "TableGroup g {\n  s.t\n  s.t // why\n  other\n}";
    const { schema } = parseDbml(text);
    const block = schema.groups[0].src!.block;
    expect(groupMemberSpans(text, schema, "s.t", block).map((s) => text.slice(s.from, s.to))).toEqual([
      "  s.t\n",
      "  s.t // why\n",
    ]);
    expect(groupMemberSpans(text, schema, "s.t", block, true).map((s) => text.slice(s.from, s.to))).toEqual([
      "  s.t\n",
      "s.t",
    ]);
  });
});
