import { describe, expect, it } from "vitest";
import type { EditOp } from "./model";
import { computeOpChanges } from "./ops";
import { parseDbml } from "./parser";
import { applyChanges } from "./textEdits";

/** Applies one operation; the result must parse without errors. */
function edit(text: string, op: EditOp): string {
  const { schema, diagnostics } = parseDbml(text);
  expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  const out = applyChanges(text, computeOpChanges(text, schema, op));
  expect(parseDbml(out).diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  return out;
}

const refuse = (text: string, op: EditOp) => () => computeOpChanges(text, parseDbml(text).schema, op);

const lines = (...l: string[]) => l.join("\n");

const USERS = lines(
  "Table users {",
  "  id int [pk]",
  "  email varchar [not null, unique]",
  "  Note: 'people'",
  "}",
  "",
  "Table orders {",
  "  id int [pk]",
  "  user_id int [ref: > users.id]",
  "}",
  "",
);

describe("computeOpChanges refusals", () => {
  // [operation, message]
  it.each<[EditOp, string]>([
    [{ type: "addColumn", table: "users", column: { name: "x", type: "int [pk]" } }, "Invalid column type"],
    [{ type: "addColumn", table: "users", column: { name: "x", type: "int " } }, "Invalid column type"],
    [{ type: "addColumn", table: "users", column: { name: "x", type: "int // c" } }, "Invalid column type"],
    [
      { type: "updateColumn", table: "users", column: "id", patch: { type: "double precision" } },
      "Invalid column type",
    ],
    [
      {
        type: "addColumn",
        table: "users",
        column: { name: "x", type: "int", default: { kind: "number", value: "1x" } },
      },
      "Invalid default value",
    ],
    [
      { type: "updateColumn", table: "users", column: "id", patch: { default: { kind: "boolean", value: "TRUE" } } },
      "Invalid default value",
    ],
    [
      { type: "updateColumn", table: "users", column: "id", patch: { default: { kind: "null", value: "nil" } } },
      "Invalid default value",
    ],
    [{ type: "updateRef", ref: "x", patch: { onDelete: "CASCADE" } }, "Invalid referential action"],
    [{ type: "addColumn", table: "nope", column: { name: "x", type: "int" } }, "Table not found"],
    [{ type: "deleteTable", table: "Users" }, "Table not found"],
    [{ type: "addTable", name: "users", schema: "public" }, "Table name is already in use or empty"],
    [{ type: "addTable", name: " " }, "Table name is already in use or empty"],
    [{ type: "renameTable", table: "users", name: "" }, "Table name is required"],
    [{ type: "renameTable", table: "users", name: "orders" }, "Table name is already in use"],
    [{ type: "updateColumn", table: "users", column: "nope", patch: { pk: true } }, "Column not found"],
    [{ type: "deleteColumn", table: "users", column: "nope" }, "Column not found"],
    [{ type: "updateColumn", table: "users", column: "id", patch: { name: " " } }, "Column name is required"],
    [{ type: "updateColumn", table: "users", column: "id", patch: { name: "email" } }, "Column name is already in use"],
    [
      { type: "addColumn", table: "users", column: { name: "email", type: "int" } },
      "Column name is already in use or empty",
    ],
    [{ type: "moveColumn", table: "users", column: "id", to: 2 }, "Invalid column position"],
    [{ type: "moveColumn", table: "users", column: "nope", to: 0 }, "Invalid column position"],
    [
      { type: "addRef", from: { table: "orders", columns: ["nope"] }, to: { table: "users", columns: ["id"] } },
      "Reference endpoint not found",
    ],
    [
      { type: "addRef", from: { table: "orders", columns: [] }, to: { table: "users", columns: [] } },
      "Reference endpoint not found",
    ],
    [
      {
        type: "addRef",
        from: { table: "orders", columns: ["id", "user_id"] },
        to: { table: "users", columns: ["id"] },
      },
      "Reference endpoints must have equal column counts",
    ],
    [{ type: "deleteRef", ref: "nope" }, "Reference not found"],
    [{ type: "updateRef", ref: "nope", patch: { cardinality: "1-1" } }, "Reference not found"],
    [{ type: "setGroup", table: "users", group: " " }, "Group name is required"],
    [{ type: "replaceGroups", groups: [{ name: "g", tables: ["nope"] }] }, "Table not found"],
    [{ type: "replaceGroups", groups: [{ name: "g", tables: [], previousName: "nope" }] }, "Invalid inherited group"],
    [{ type: "replaceGroups", groups: [{ name: "g", tables: [], color: "red" }] }, "Use a hex color (#RRGGBB)"],
    [{ type: "setGroupColor", group: "nope", color: null }, "Group not found"],
    [{ type: "setHeaderColor", table: "users", color: "red" }, "Use a hex color (#RRGGBB)"],
    [{ type: "setHeaderColor", table: "users", color: "#abcd" }, "Use a hex color (#RRGGBB)"],
    [{ type: "addIndex", table: "users", index: { parts: [], unique: false, pk: false } }, "Index column not found"],
    [
      { type: "addIndex", table: "users", index: { parts: [{ column: "nope" }], unique: false, pk: false } },
      "Index column not found",
    ],
    [{ type: "deleteIndex", table: "users", index: 0 }, "Index not found"],
  ])("%j is refused with %j", (op, message) => {
    expect(refuse(USERS, op)).toThrow(message);
  });

  it("refuses a replaceGroups that adds a group whose name exists", () => {
    const text = USERS + "TableGroup g {\n  users\n}\n";
    expect(
      refuse(text, {
        type: "replaceGroups",
        groups: [
          { name: "g", tables: [], previousName: "g" },
          { name: "g", tables: [] },
        ],
      }),
    ).toThrow("This edit would produce invalid DBML");
  });

  it("refuses a rename onto another table's alias, with or without schema", () => {
    const text = 'Table s.a {\n}\nTable b as "s.x" {\n}\nTable c as y {\n}';
    expect(refuse(text, { type: "renameTable", table: "s.a", name: "x" })).toThrow("Table name is already in use");
    expect(refuse(text, { type: "renameTable", table: "s.a", name: "y" })).toThrow("Table name is already in use");
  });
});

describe("tables", () => {
  it("appends a table after one empty line, keeping the text's line ending", () => {
    expect(edit("Table a {\n}", { type: "addTable", name: "orders" })).toBe(
      "Table a {\n}\n\nTable orders {\n  id integer [pk]\n}\n",
    );
    expect(edit("Table a {\r\n}\r\n", { type: "addTable", name: "order items", schema: "s" })).toBe(
      'Table a {\r\n}\r\n\r\nTable s."order items" {\r\n  id integer [pk]\r\n}\r\n',
    );
    expect(edit("", { type: "addTable", name: "t", position: [8, 16] })).toBe("Table t {\n  id integer [pk]\n}\n");
  });

  it("deletes a table with the comment lines directly above it, but not a separated comment", () => {
    const text = lines(
      "// about a",
      "",
      "// one",
      "/* two",
      "   lines */",
      "Table b {",
      "  id int",
      "}",
      "Table c {",
      "}",
      "",
    );
    expect(edit(text, { type: "deleteTable", table: "b" })).toBe(lines("// about a", "", "Table c {", "}", ""));
  });

  it("takes the blank lines after a table that begins the text", () => {
    const text = lines("// header", "Table b {", "}", "", "", "Table c {", "}");
    expect(edit(text, { type: "deleteTable", table: "b" })).toBe(lines("Table c {", "}"));
  });

  it("deletes a table's inline refs elsewhere, its standalone refs and its group lines", () => {
    const text = lines(
      "Table users {",
      "  id int [pk]",
      "}",
      "Table orders {",
      "  user_id int [ref: > users.id]",
      "  x int [ref: > users.id, not null]",
      "}",
      "Ref: orders.x - users.id",
      "Ref: orders.user_id - orders.x",
      "TableGroup g {",
      "  public.users // gone",
      "  orders",
      "}",
      "TableGroup h {",
      "  users",
      "}",
    );
    expect(edit(text, { type: "deleteTable", table: "users" })).toBe(
      lines(
        "Table orders {",
        "  user_id int ",
        "  x int [ not null]",
        "}",
        "Ref: orders.user_id - orders.x",
        "TableGroup g {",
        "  orders",
        "}",
        "TableGroup h {",
        "}",
      ),
    );
  });

  it("renames a table everywhere it is named", () => {
    const text = lines(
      "Table users {",
      "  id int",
      "}",
      "Table o {",
      "  u int [ref: > users.id]",
      "}",
      "TableGroup g {",
      "  users",
      "}",
    );
    expect(edit(text, { type: "renameTable", table: "users", name: "people" })).toBe(
      text.replaceAll("users", "people"),
    );
  });

  it("sets, replaces and removes header colours and notes in place", () => {
    const a = "Table t [note: 'h'] { // keep\n  id int\n}";
    expect(edit(a, { type: "setHeaderColor", table: "t", color: "#FFF" })).toBe(
      "Table t [note: 'h', headercolor: #FFF] { // keep\n  id int\n}",
    );
    expect(edit("Table t {\n}", { type: "setHeaderColor", table: "t", color: "#12ab9F" })).toBe(
      "Table t [headercolor: #12ab9F] {\n}",
    );
    // The blank before a removed list stays.
    expect(edit("Table t [headercolor: #fff] {\n}", { type: "setHeaderColor", table: "t", color: null })).toBe(
      "Table t  {\n}",
    );
    // A body note keeps its form; the header note goes.
    const b = "Table t [note: 'old'] {\n  id int [note: 'col']\n  NOTE {\n    'body'\n  }\n}";
    expect(edit(b, { type: "setNote", table: "t", note: "it's new" })).toBe(
      "Table t  {\n  id int [note: 'col']\n  NOTE {\n    'it\\'s new'\n  }\n}",
    );
    expect(edit(b, { type: "setNote", table: "t", note: null })).toBe("Table t  {\n  id int [note: 'col']\n}");
    expect(edit(a, { type: "setNote", table: "t", note: null })).toBe("Table t  { // keep\n  id int\n}");
    expect(edit(a, { type: "setNote", table: "t", note: "x" })).toBe("Table t [note: 'x'] { // keep\n  id int\n}");
    expect(edit("Table t {\n\tid int\n}", { type: "setNote", table: "t", note: "n" })).toBe(
      "Table t {\n\tid int\n\tNote: 'n'\n}",
    );
    expect(edit("Table t {\n}", { type: "setNote", table: "t", note: null })).toBe("Table t {\n}");
    // An odd type argument holding a brace does not hide the body note.
    expect(edit("Table t {\n  c x({)\n  Note: 'a'\n}", { type: "setNote", table: "t", note: "b" })).toBe(
      "Table t {\n  c x({)\n  Note: 'b'\n}",
    );
  });

  it("renames schema-qualified uses of a table aliased by its own name, not the alias uses", () => {
    const text = lines(
      "Table s.users as users {",
      "  id int",
      "}",
      "Ref: s.users.id < users.id",
      "TableGroup g {",
      "  s.users",
      "}",
    );
    expect(edit(text, { type: "renameTable", table: "s.users", name: "people" })).toBe(
      lines(
        "Table s.people as users {",
        "  id int",
        "}",
        "Ref: s.people.id < users.id",
        "TableGroup g {",
        "  s.people",
        "}",
      ),
    );
  });
});

describe("columns", () => {
  it("adds a column after the last column with the columns' indentation", () => {
    const text = lines("Table t {", "\tid int // first", "\tindexes {", "\t\tid", "\t}", "\tNote: 'n'", "}");
    expect(
      edit(text, {
        type: "addColumn",
        table: "t",
        column: {
          name: "full name",
          type: '"double precision"',
          notNull: true,
          note: "x",
          default: { kind: "number", value: "-1.5" },
          pk: false,
        },
      }),
    ).toBe(
      lines(
        "Table t {",
        "\tid int // first",
        '\t"full name" "double precision" [not null, note: \'x\', default: -1.5]',
        "\tindexes {",
        "\t\tid",
        "\t}",
        "\tNote: 'n'",
        "}",
      ),
    );
    expect(edit("Table t {\r\n}\r\n", { type: "addColumn", table: "t", column: { name: "a", type: "int" } })).toBe(
      "Table t {\r\n  a int\r\n}\r\n",
    );
    expect(edit("Table t { id int }", { type: "addColumn", table: "t", column: { name: "a", type: "int" } })).toBe(
      "Table t { id int \n  a int\n}",
    );
  });

  it.each<[string, EditOp["type"] extends string ? Record<string, unknown> : never, string]>([
    ["[not null, unique]", { notNull: false }, "[ unique]"],
    ["[null]", { notNull: true }, "[not null]"],
    ["[pk, not null]", { unique: true }, "[pk, not null, unique]"],
    ["[primary key, note: 'a']", { pk: false, note: null }, ""],
    ["[default: 1]", { default: { kind: "string", value: "x" } }, "[default: 'x']"],
    ["", { increment: true, default: { kind: "expression", value: "now()" } }, " [increment, default: `now()`]"],
  ])("updates the settings %j with %j into %j", (list, patch, expected) => {
    const sep = list ? " " : "";
    const text = `Table t {\n  c int${sep}${list}\n}`;
    expect(edit(text, { type: "updateColumn", table: "t", column: "c", patch })).toBe(
      `Table t {\n  c int${expected === "" ? sep : expected.startsWith(" ") ? "" : sep}${expected}\n}`,
    );
  });

  it("renames a column in indexes and references and leaves expressions alone", () => {
    const text = lines(
      "Table a {",
      "  user_id int [ref: > a.user_id, check: `user_id > 0`]",
      "  indexes {",
      "    (user_id, `lower(user_id)`)",
      "  }",
      "}",
      "Ref: a.user_id > b.x",
      "Table b {",
      "  x int [ref: > a.user_id]",
      "}",
    );
    expect(
      edit(text, {
        type: "updateColumn",
        table: "a",
        column: "user_id",
        patch: { name: "account_id", notNull: true, type: "bigint" },
      }),
    ).toBe(
      lines(
        "Table a {",
        "  account_id bigint [ref: > a.account_id, check: `user_id > 0`, not null]",
        "  indexes {",
        "    (account_id, `lower(user_id)`)",
        "  }",
        "}",
        "Ref: a.account_id > b.x",
        "Table b {",
        "  x int [ref: > a.account_id]",
        "}",
      ),
    );
  });

  it("deletes a column with its comment, its references and its index parts", () => {
    const text = lines(
      "Table t {",
      "  a int",
      "  b int [ref: > u.x] // gone",
      "  c int",
      "  indexes {",
      "    (a, b, c) [unique]",
      "    (b)",
      "    b",
      "    (b, `b + 1`)",
      "  }",
      "}",
      "Table u {",
      "  x int [ref: < t.b]",
      "}",
      "Ref: t.(a, b) > u.(x, x)",
    );
    expect(edit(text, { type: "deleteColumn", table: "t", column: "b" })).toBe(
      lines(
        "Table t {",
        "  a int",
        "  c int",
        "  indexes {",
        "    (a, c) [unique]",
        "    ( `b + 1`)",
        "  }",
        "}",
        "Table u {",
        "  x int ",
        "}",
        "",
      ),
    );
    // A column sharing its line with the brace goes without its line.
    expect(edit("Table t { a int\n  b int }", { type: "deleteColumn", table: "t", column: "b" })).toBe(
      "Table t { a int\n   }",
    );
  });

  it("moves column lines up and down and does nothing for the same position", () => {
    const text = lines("Table t {", "  a int", "  b int // bee", "  c int", "}");
    expect(edit(text, { type: "moveColumn", table: "t", column: "c", to: 0 })).toBe(
      lines("Table t {", "  c int", "  a int", "  b int // bee", "}"),
    );
    expect(edit(text, { type: "moveColumn", table: "t", column: "a", to: 1 })).toBe(
      lines("Table t {", "  b int // bee", "  a int", "  c int", "}"),
    );
    expect(
      computeOpChanges(text, parseDbml(text).schema, { type: "moveColumn", table: "t", column: "b", to: 1 }),
    ).toEqual([]);
  });
});

describe("references", () => {
  const text = lines(
    "Table users {",
    "  id int",
    "}",
    "Table orders {",
    "  user_id int",
    "  x int [not null, ]",
    "  y int []",
    "}",
  );

  it("adds a single-column reference inline on the from column", () => {
    const from = (c: string) => ({ table: "orders", columns: [c] });
    const to = { table: "users", columns: ["id"] };
    expect(edit(text, { type: "addRef", from: from("user_id"), to })).toContain("  user_id int [ref: > users.id]");
    expect(edit(text, { type: "addRef", from: from("x"), to, cardinality: "1-1" })).toContain(
      "  x int [not null, ref: - users.id, ]",
    );
    // y int [] is an array type, not an empty settings list.
    expect(edit(text, { type: "addRef", from: from("y"), to, cardinality: "n-n" })).toContain(
      "  y int [] [ref: <> users.id]",
    );
    const twice = edit(edit(text, { type: "addRef", from: from("user_id"), to }), {
      type: "addRef",
      from: from("user_id"),
      to,
    });
    expect(twice).toContain("  user_id int [ref: > users.id, ref: > users.id]");
  });

  it("appends a composite reference as a standalone line", () => {
    const t = lines("Table a {", "  x int", "  y int", "}", "Table s.b {", "  x int", "  y int", "}");
    expect(
      edit(t, {
        type: "addRef",
        from: { table: "a", columns: ["x", "y"] },
        to: { table: "s.b", columns: ["x", "y"] },
        cardinality: "1-n",
      }),
    ).toBe(t + "\n\nRef: a.(x, y) < s.b.(x, y)\n");
  });

  it("moves an inline reference to a standalone one when it gets an action", () => {
    const t = lines(
      "Table users {",
      "  id int",
      "}",
      "Table orders {",
      "  user_id int [ref: > users.id, not null]",
      "}",
    );
    const ref = parseDbml(t).schema.refs[0].id;
    expect(edit(t, { type: "updateRef", ref, patch: { onDelete: "cascade", cardinality: "1-1" } })).toBe(
      lines(
        "Table users {",
        "  id int",
        "}",
        "Table orders {",
        "  user_id int [ not null]",
        "}",
        "",
        "Ref: orders.user_id - users.id [delete: cascade]",
        "",
      ),
    );
  });

  it("writes an unknown target table so that it reads back when a reference moves out of line", () => {
    const t = lines("Table a {", '  x int [ref: > "b c"."d.e".y]', "}");
    const ref = parseDbml(t).schema.refs[0].id;
    expect(edit(t, { type: "updateRef", ref, patch: { onDelete: "restrict" } })).toBe(
      lines("Table a {", "  x int ", "}", "", 'Ref: a.x > "b c"."d.e".y [delete: restrict]', ""),
    );
  });

  it("updates a standalone reference's operator and actions in place", () => {
    const t = lines(
      "Ref fk: a.x > b.y [delete: cascade] // c",
      "Ref {",
      "  a.x < b.y",
      "}",
      "Table a {",
      "  x int",
      "}",
      "Table b {",
      "  y int",
      "}",
    );
    expect(
      edit(t, { type: "updateRef", ref: "fk:0", patch: { cardinality: "1-1", onDelete: null, onUpdate: "set null" } }),
    ).toBe(t.replace("Ref fk: a.x > b.y [delete: cascade]", "Ref fk: a.x - b.y [update: set null]"));
    const longId = parseDbml(t).schema.refs.find((r) => r.cardinality === "1-n")!.id;
    expect(edit(t, { type: "updateRef", ref: longId, patch: { onUpdate: "restrict" } })).toBe(
      t.replace("a.x < b.y\n", "a.x < b.y [update: restrict]\n"),
    );
  });

  it("deletes a reference by id", () => {
    const t = lines("Table a {", "  x int [pk, ref: > b.y]", "}", "Ref: a.x < b.y", "Table b {", "  y int", "}");
    const [inline, standalone] = parseDbml(t).schema.refs.sort((p, q) => Number(q.inline) - Number(p.inline));
    expect(edit(t, { type: "deleteRef", ref: inline.id })).toBe(t.replace("[pk, ref: > b.y]", "[pk]"));
    expect(edit(t, { type: "deleteRef", ref: standalone.id })).toBe(t.replace("Ref: a.x < b.y\n", ""));
  });
});

describe("groups", () => {
  const text = lines("Table a {", "}", "Table b {", "}", "TableGroup g [note: 'n'] {", "    a // first", "    b", "}");

  it("moves a table between groups and appends a new group when needed", () => {
    expect(edit(text, { type: "setGroup", table: "a", group: "h" })).toBe(
      lines(
        "Table a {",
        "}",
        "Table b {",
        "}",
        "TableGroup g [note: 'n'] {",
        "    b",
        "}",
        "",
        "TableGroup h {",
        "  a",
        "}",
        "",
      ),
    );
    expect(edit(text, { type: "setGroup", table: "a", group: null })).toBe(
      lines("Table a {", "}", "Table b {", "}", "TableGroup g [note: 'n'] {", "    b", "}"),
    );
    expect(edit(text, { type: "setGroup", table: "a", group: "g" })).toBe(text);
    const two = text + "\nTableGroup h {\n}";
    expect(edit(two, { type: "setGroup", table: "b", group: "h" })).toBe(
      lines(
        "Table a {",
        "}",
        "Table b {",
        "}",
        "TableGroup g [note: 'n'] {",
        "    a // first",
        "}",
        "TableGroup h {",
        "  b",
        "}",
      ),
    );
  });

  it("sets and removes a group colour in its header", () => {
    expect(edit(text, { type: "setGroupColor", group: "g", color: "#ABC" })).toContain(
      "TableGroup g [note: 'n', color: #ABC] {",
    );
    const coloured = text.replace("TableGroup g [note: 'n']", "TableGroup g");
    expect(edit(coloured, { type: "setGroupColor", group: "g", color: "#abcdef" })).toContain(
      "TableGroup g [color: #abcdef] {",
    );
  });

  it("replaces groups: renames a continued group, keeps its note, removes and adds members, drops the rest", () => {
    const t = lines(
      "Table a {",
      "}",
      "Table b {",
      "}",
      "Table c {",
      "}",
      "TableGroup sales [color: #fff] {",
      "  a // keep me",
      "  b",
      "  Note: 'kept'",
      "}",
      "",
      "TableGroup old {",
      "  c",
      "}",
    );
    const out = edit(t, {
      type: "replaceGroups",
      groups: [
        { name: "commerce", tables: ["b", "c"], previousName: "sales", color: null },
        { name: "new one", tables: ["a"], color: "#123456", note: "fresh" },
      ],
    });
    expect(out).toBe(
      lines(
        "Table a {",
        "}",
        "Table b {",
        "}",
        "Table c {",
        "}",
        "TableGroup commerce  {",
        "   // keep me",
        "  b",
        "  Note: 'kept'",
        "  c",
        "}",
        "",
        "",
        "",
        'TableGroup "new one" [color: #123456] {',
        "  a",
        "  Note: 'fresh'",
        "}",
        "",
      ),
    );
  });
});

describe("indexes", () => {
  it("adds an index in a new indexes block before the closing brace", () => {
    const t = lines("Table users {", "  email varchar", "  Note: 'n'", "}");
    expect(
      edit(t, {
        type: "addIndex",
        table: "users",
        index: { parts: [{ column: "email" }], unique: true, pk: false, name: "idx_email" },
      }),
    ).toBe(
      lines(
        "Table users {",
        "  email varchar",
        "  Note: 'n'",
        "  indexes {",
        "    email [unique, name: 'idx_email']",
        "  }",
        "}",
      ),
    );
  });

  it("adds to the last indexes block with its indentation, and deletes by position", () => {
    const t = lines(
      "Table t {",
      "  a int",
      "  b int",
      "  indexes {",
      "      a",
      "  }",
      "  indexes {",
      "      (a, b) [pk] // pk",
      "  }",
      "}",
    );
    const added = edit(t, {
      type: "addIndex",
      table: "t",
      index: {
        parts: [{ expression: "lower(a)" }, { column: "b" }],
        unique: false,
        pk: false,
        type: "hash",
        note: "it's",
      },
    });
    expect(added).toBe(
      t.replace("(a, b) [pk] // pk\n", "(a, b) [pk] // pk\n      (`lower(a)`, b) [type: hash, note: 'it\\'s']\n"),
    );
    expect(edit(t, { type: "deleteIndex", table: "t", index: 1 })).toBe(t.replace("      (a, b) [pk] // pk\n", ""));
  });
});
