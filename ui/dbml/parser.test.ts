import { describe, expect, it } from "vitest";
import type { Diagnostic } from "./model";
import { parseDbml, refKey } from "./parser";

const errors = (text: string) => parseDbml(text).diagnostics.filter((d) => d.severity === "error");

/** The diagnostic with the text it points at, for readable expectations. */
const at = (text: string, d: Diagnostic) => [d.code, d.message, d.span ? text.slice(d.span.from, d.span.to) : null];

describe("parseDbml diagnostics", () => {
  // [text, code, message, text under the span]
  it.each([
    ["Table a {\n  id int\nTable b {\n  id int\n}\n", "DBML_SYNTAX", "Expected '}' before next block", "Table"],
    ["Table a {\n  id int\n", "DBML_SYNTAX", "Expected '}' before next block", ""],
    ["Table a {\n  name double precision\n}\n", "DBML_SYNTAX", "Expected end of line", "precision"],
    ["Table a\n{\n  id int\n}\n", "DBML_SYNTAX", "Expected '{'", "\n"],
    ["Table a {\n  id int [pk not null]\n}", "DBML_SYNTAX", "Unsupported setting 'pk not null'", "]"],
    ["Table a {\n  id int [pk: true]\n}", "DBML_SYNTAX", "Expected ']'", ":"],
    ["Table a {\n  id int [note 'x']\n}", "DBML_SYNTAX", "Expected ':'", "'x'"],
    ["Table a {\n  id int [note: x]\n}", "DBML_SYNTAX", "Expected a quoted string", "x"],
    ["Table a {\n  id int [check: 'x']\n}", "DBML_SYNTAX", "Expected a backtick expression", "'x'"],
    ["Table a [headercolor: ] {\n}", "DBML_SYNTAX", "Expected a value", "]"],
    ["Table a {\n  id int [default: - 1]\n}", "DBML_SYNTAX", "Invalid default value", "-"],
    ["Table a {\n  id int [default: 1 2]\n}", "DBML_SYNTAX", "Invalid default value", "1"],
    ["Table a {\n  d decimal(,2)\n}", "DBML_SYNTAX", "Expected type argument", ","],
    ["Table a {\n  d decimal(1,,2)\n}", "DBML_SYNTAX", "Expected type argument", ","],
    ["Table a {\n  d decimal(1\n}", "DBML_SYNTAX", "Unclosed type arguments", "\n"],
    ["Table a {\n  d decimal(a/b)\n}", "DBML_SYNTAX", "Expected type argument", "/"],
    ["Table a {\n  id int [ref: > b]\n}", "DBML_SYNTAX", "Expected table.column", "]"],
    ["Table a {\n  id int [ref: = b.id]\n}", "DBML_SYNTAX", "Expected relationship operator (<, >, -, <>)", "="],
    ["Ref: a > b", "DBML_SYNTAX", "Expected table.column", ">"],
    ["Ref: a.b > c", "DBML_SYNTAX", "Expected table.column", ""],
    ["Ref: s.t.c.d > x.y", "DBML_SYNTAX", "Expected [schema.]table.column", ">"],
    ["Ref: a.b.c.(x) > x.(y)", "DBML_SYNTAX", "Expected [schema.]table.column", ">"],
    ["Ref r a.b > c.d", "DBML_SYNTAX", "Expected ':'", "a"],
    ["Ref {\n  a.b > c.d\n  e.f > g.h\n}", "DBML_SYNTAX", "Expected '}'", "e"],
    ["Ref: a.b > c.d [delete: cascade, pk]", "DBML_SYNTAX", "Unsupported setting 'pk'", "]"],
    ["Project { database_type: oracle }", "DBML_SYNTAX", "Unsupported database type 'oracle'", "oracle"],
    ["Project { database_type: sql server }", "DBML_SYNTAX", "Unsupported database type 'sql'", "sql"],
    ["Project {\n  name: 'x'\n}", "DBML_SYNTAX", "Expected 'database_type'", "name"],
    ["Enum e [note: 'x'] {\n  a\n}", "DBML_SYNTAX", "Expected '{'", "["],
    ["foo bar\n", "DBML_SYNTAX", "Expected a top-level block", "\n"],
    ["foo bar", "DBML_SYNTAX", "Expected a top-level block", ""],
    ["TablePartial p {\n  a int\n", "DBML_SYNTAX", "Unclosed opaque block", ""],
    ["}\nTable a {\n}", "DBML_SYNTAX", "Expected a name", "}"],
    ["Table a { id int } x", "DBML_SYNTAX", "Expected end of line", "x"],
    ["Table a {\n  (x) int\n}", "DBML_SYNTAX", "Expected a name", "("],
    ["Table a {\n  id int\n  indexes {\n    (id\n  }\n}", "DBML_SYNTAX", "Expected ')'", "\n"],
    [
      "Table a {\n  id int\n  indexes {\n    id [increment]\n  }\n}",
      "DBML_SYNTAX",
      "Unsupported setting 'increment'",
      "]",
    ],
    ["Table a {\n  checks {\n    `x > 0` [note: 'n']\n  }\n}", "DBML_SYNTAX", "Unsupported setting 'note'", ":"],
    ["Table a {\n  id int [note: 'unterminated]\n}", "DBML_LEX", "Unterminated quoted value", "'unterminated]"],
    ["Table a { /* open\n}", "DBML_LEX", "Unterminated comment", "/*"],
    [
      "Table users {\n  id int\n}\nTable users {\n  id int\n}",
      "DBML_DUPLICATE",
      "テーブル users が重複しています（1 行目で定義済み）",
      "users",
    ],
    ["Table a {\n  id int\n\n  id text\n}", "DBML_DUPLICATE", "列 id が重複しています（2 行目で定義済み）", "id"],
    [
      "Table users {\n}\nTable orders as users {\n}",
      "DBML_DUPLICATE",
      "エイリアス users が重複しています（1 行目で定義済み）",
      "users",
    ],
    ['Table s.t {\n}\nTable "s".t {\n}', "DBML_DUPLICATE", "テーブル s.t が重複しています（1 行目で定義済み）", "t"],
    ["Enum e {\n  a\n  a\n}", "DBML_DUPLICATE", "Enum の値 a が重複しています（2 行目で定義済み）", "a"],
    ["Enum e {\n}\nEnum public.e {\n}", "DBML_DUPLICATE", "Enum e が重複しています（1 行目で定義済み）", "e"],
    [
      "TableGroup g {\n}\nTableGroup g {\n}",
      "DBML_DUPLICATE",
      "TableGroup g が重複しています（1 行目で定義済み）",
      "g",
    ],
    [
      "Table a {\n  x int\n  indexes {\n    x [name: 'i']\n    x [name: \"i\"]\n  }\n}",
      "DBML_DUPLICATE",
      "インデックス i が重複しています（4 行目で定義済み）",
      "i",
    ],
  ])("%j gives %s %s", (text, code, message, under) => {
    const errs = errors(text);
    expect(errs.map((d) => at(text, d))).toContainEqual([code, message, under]);
    for (const e of errs) expect(e.severity).toBe("error");
  });

  it("finds duplicates among more names than its first guess from the text's length holds", () => {
    // One name per two tokens: more names than a large document declares for its size.
    const values = Array.from({ length: 3000 }, (_, i) => `  v${i}`);
    const enumText = `Enum e {\n${values.join("\n")}\n  v0\n  v2999\n}`;
    expect(errors(enumText).map((d) => at(enumText, d))).toEqual([
      ["DBML_DUPLICATE", "Enum の値 v0 が重複しています（2 行目で定義済み）", "v0"],
      ["DBML_DUPLICATE", "Enum の値 v2999 が重複しています（3001 行目で定義済み）", "v2999"],
    ]);
    // A failed block's names are forgotten; the names after it are kept in their place.
    const tables = Array.from({ length: 400 }, (_, i) => `Table t${i} {\n}`);
    const text = [...tables, "Table bad {\n  x int [nope]\n}", "Table t399 {\n}", "Table bad {\n}"].join("\n");
    expect(errors(text).map((d) => at(text, d))).toEqual([
      ["DBML_SYNTAX", "Unsupported setting 'nope'", "]"],
      ["DBML_DUPLICATE", "テーブル t399 が重複しています（799 行目で定義済み）", "t399"],
    ]);
  });

  it("reports a block once and resumes at the next block; the bad block leaves nothing behind", () => {
    const text = [
      "Table a {",
      "  id int [ref: > b.id]",
      "  name double precision",
      "  x int",
      "}",
      "Table b {",
      "  id int",
      "}",
    ].join("\n");
    const { schema, diagnostics } = parseDbml(text);
    expect(diagnostics.map((d) => d.message)).toEqual(["Expected end of line"]);
    expect(schema.tables.map((t) => t.id)).toEqual(["b"]);
    expect(schema.refs).toEqual([]);
    expect(schema.refSites!.map((s) => text.slice(s.span.from, s.span.to))).toEqual(["b", "id"]);
  });

  it("drops the project of a failed block and keeps the earlier one", () => {
    const { schema } = parseDbml("Project a {\n  database_type: 'MySQL'\n}\nProject b {\n  database_type: x\n}\n");
    expect(schema.project).toEqual({ name: "a", dialect: "mysql" });
    const two = parseDbml(
      "Project a {\n  database_type: 'MySQL'\n  Note: 'n'\n}\nProject {\n  database_type: 'SQL Server'\n}\n",
    );
    expect(two.schema.project).toEqual({ dialect: "mssql" });
  });

  it("keeps opaque blocks as spans with an info diagnostic, nested braces counted", () => {
    const text =
      "TablePartial base {\n  id int [note: '}']\n  x { y }\n}\nTable t {\n  id int\n}\nRecords t(id) {\n  1\n}";
    const { schema, diagnostics } = parseDbml(text);
    expect(diagnostics.map((d) => [d.code, d.severity, d.message])).toEqual([
      ["DBML_OPAQUE", "info", "Preserved unsupported 'TablePartial' block"],
      ["DBML_OPAQUE", "info", "Preserved unsupported 'Records' block"],
    ]);
    expect(schema.opaque!.map((s) => text.slice(s.from, s.to))).toEqual([
      "TablePartial base {\n  id int [note: '}']\n  x { y }\n}",
      "Records t(id) {\n  1\n}",
    ]);
    expect(schema.tables).toHaveLength(1);
  });

  it("keeps a table's partial lines with the table, each with an info diagnostic", () => {
    const text =
      'TablePartial base {\n  id int [pk]\n}\nTable users {\n  ~base\n  name text\n  ~ "audit cols"\n}\nTable b {\n  id int\n}\n';
    const { schema, diagnostics } = parseDbml(text);
    expect(diagnostics.map((d) => [d.code, d.severity, d.message, text.slice(d.span!.from, d.span!.to)])).toEqual([
      ["DBML_OPAQUE", "info", "Preserved unsupported 'TablePartial' block", "TablePartial base {\n  id int [pk]\n}"],
      ["DBML_OPAQUE", "info", "Preserved table partial 'base'", "~base"],
      ["DBML_OPAQUE", "info", "Preserved table partial 'audit cols'", '~ "audit cols"'],
    ]);
    expect(schema.tables.map((t) => t.id)).toEqual(["users", "b"]);
    expect(schema.tables[0].columns.map((c) => c.name)).toEqual(["name"]);
    expect(schema.tables[0].partials).toEqual([
      { name: "base", position: 0 },
      { name: "audit cols", position: 1 },
    ]);
    expect(schema.tables[1].partials).toBeUndefined();
  });

  it.each([
    ["a partial without a name", "Table t {\n  ~\n}\n", "Expected a name"],
    ["a partial with more on its line", "Table t {\n  ~base int\n}\n", "Expected end of line"],
  ])("refuses %s", (_, text, message) => {
    expect(parseDbml(text).diagnostics.map((d) => d.message)).toEqual([message]);
  });

  it("orders diagnostics: lexer, then syntax and opaque in text order, then duplicates", () => {
    const text = "Table a {\n}\nFoo x {\n}\nTable a {\n}\nTable b { c }\n'open\nTable c { x }";
    expect(parseDbml(text).diagnostics.map((d) => d.code)).toEqual([
      "DBML_LEX",
      "DBML_OPAQUE",
      "DBML_SYNTAX",
      "DBML_SYNTAX",
      "DBML_DUPLICATE",
    ]);
  });

  // A column reads its settings list with a loop of its own; a table's
  // header reads the same list through the shared one. Both must take every
  // shape alike: the same note, or the same error at the same place.
  it.each([
    "[]",
    "[note: 'a']",
    "[note: 'a',]",
    "[\n  note: 'a',\n  note: 'b'\n]",
    "[ note: 'a' , ]",
    "[note: 'a' note: 'b']",
    "[note: 'a',,]",
    "[, note: 'a']",
    "[note: 'a'",
    "[note: 'a',\n",
    "[note]",
    "[note: 'a' // c\n]",
  ])("reads the settings list %j in a column as in a table header", (list) => {
    const column = `Table t {\n  c int ${list}\n}\n`;
    const header = `Table t ${list} {\n  c int\n}\n`;
    const fromColumn = parseDbml(column);
    const fromHeader = parseDbml(header);
    const relative = (text: string, ds: Diagnostic[]) =>
      ds.map((d) => [d.message, d.span && d.span.from - text.indexOf("[")]);
    expect(relative(column, fromColumn.diagnostics)).toEqual(relative(header, fromHeader.diagnostics));
    expect(fromColumn.schema.tables[0]?.columns[0]?.note).toBe(fromHeader.schema.tables[0]?.note);
  });

  it("never reports a recovered block's opaque diagnostic", () => {
    const { diagnostics, schema } = parseDbml("Foo x { } y\nTable a {\n}");
    expect(diagnostics.map((d) => d.message)).toEqual(["Expected end of line"]);
    expect(schema.opaque).toEqual([]);
  });
});

describe("parseDbml schema", () => {
  it("builds tables, columns, types and settings", () => {
    const text = [
      "Table public.users as U [headercolor: #4779AD, note: 'header'] {",
      "  id int [pk, increment]",
      "  \"first name\" \"double precision\" [not null, null, unique, note: 'n', default: 'O\\'Brien']",
      "  tags varchar(20)[] [default: `now()`, check: `len(tags) > 0`]",
      "  amount decimal(10, 2) [default: -1.5e3, primary key]",
      "  ok bool [default: TRUE]",
      "  gone text [default: NULL]",
      "  note text",
      "  Note: 'body note'",
      "}",
    ].join("\n");
    const { schema, diagnostics } = parseDbml(text);
    expect(diagnostics).toEqual([]);
    const [t] = schema.tables;
    expect(t).toMatchObject({
      id: "users",
      schema: "public",
      name: "users",
      alias: "U",
      headerColor: "#4779AD",
      note: "body note",
    });
    const cols = t.columns.map(({ src, ...c }) => c);
    expect(cols).toEqual([
      {
        name: "id",
        type: { raw: "int", base: "int", args: [], array: false },
        pk: true,
        notNull: false,
        unique: false,
        increment: true,
      },
      {
        name: "first name",
        type: { raw: '"double precision"', base: "double precision", args: [], array: false },
        pk: false,
        notNull: false,
        unique: true,
        increment: false,
        note: "n",
        default: { kind: "string", value: "O'Brien" },
      },
      {
        name: "tags",
        type: { raw: "varchar(20)[]", base: "varchar", args: ["20"], array: true },
        pk: false,
        notNull: false,
        unique: false,
        increment: false,
        default: { kind: "expression", value: "now()" },
        check: "len(tags) > 0",
      },
      {
        name: "amount",
        type: { raw: "decimal(10, 2)", base: "decimal", args: ["10", "2"], array: false },
        pk: true,
        notNull: false,
        unique: false,
        increment: false,
        default: { kind: "number", value: "-1.5e3" },
      },
      {
        name: "ok",
        type: { raw: "bool", base: "bool", args: [], array: false },
        pk: false,
        notNull: false,
        unique: false,
        increment: false,
        default: { kind: "boolean", value: "true" },
      },
      {
        name: "gone",
        type: { raw: "text", base: "text", args: [], array: false },
        pk: false,
        notNull: false,
        unique: false,
        increment: false,
        default: { kind: "null", value: "null" },
      },
      {
        name: "note",
        type: { raw: "text", base: "text", args: [], array: false },
        pk: false,
        notNull: false,
        unique: false,
        increment: false,
      },
    ]);
    // Optional column keys follow the order the settings were written.
    expect(Object.keys(t.columns[1])).toEqual([
      "name",
      "type",
      "pk",
      "notNull",
      "unique",
      "increment",
      "note",
      "default",
      "src",
    ]);
  });

  it.each([
    ["1", "number", "1"],
    ["-1", "number", "-1"],
    ["+1.", "number", "+1."],
    ["1.5", "number", "1.5"],
    ["1e-5", "number", "1e-5"],
    [".5", "number", ".5"],
    ["'now()'", "string", "now()"],
    ["`now()`", "expression", "now()"],
    ["False", "boolean", "false"],
    ["null", "null", "null"],
  ])("reads default: %s as %s", (src, kind, value) => {
    const { schema, diagnostics } = parseDbml(`Table t {\n  c int [default: ${src}]\n}`);
    expect(diagnostics).toEqual([]);
    expect(schema.tables[0].columns[0].default).toEqual({ kind, value });
  });

  it.each([
    ["varchar()", "varchar", [], false],
    ["decimal(10,)", "decimal", ["10"], false],
    ["decimal( 10 , 2 )", "decimal", ["10", "2"], false],
    ["f(g(1, 2), 3)", "f", ["g(1, 2)", "3"], false],
    ["int []", "int", [], true],
    ["int[][]", "int", [], true],
    ["pg.catalog.text", "pg.catalog.text", [], false],
    ['"my type"(1)', "my type", ["1"], false],
  ])("reads the type %s", (raw, base, args, array) => {
    const { schema, diagnostics } = parseDbml(`Table t {\n  c ${raw}\n}`);
    expect(diagnostics).toEqual([]);
    expect(schema.tables[0].columns[0].type).toEqual({ raw, base, args, array });
  });

  it("reads every column's own type where a table repeats types and varies them slightly", () => {
    const types = [
      "int",
      "int[]",
      '"int"',
      "s.int",
      "int(1)",
      "decimal(10,2)",
      "decimal(10, 2)",
      "decimal(10,3)",
      "decimal(10,2)[]",
      '"decimal"(10,2)',
    ];
    const alone = types.map((raw) => parseDbml(`Table t {\n  c ${raw}\n}`).schema.tables[0].columns[0].type);
    const all = [...types, ...types].map((raw, i) => `  c${i} ${raw}`).join("\n");
    const { schema, diagnostics } = parseDbml(`Table t {\n${all}\n}\nTable u {\n${all}\n}`);
    expect(diagnostics).toEqual([]);
    for (const table of schema.tables) expect(table.columns.map((c) => c.type)).toEqual([...alone, ...alone]);
  });

  it("keeps each column's default apart where the same text comes as different kinds", () => {
    const sources = ["'1'", "`1`", "1", "1.0", "'true'", "true", "TRUE", "'null'", "null", "`null`", "''"];
    const alone = sources.map(
      (src) => parseDbml(`Table t {\n  c int [default: ${src}]\n}`).schema.tables[0].columns[0],
    );
    const all = [...sources, ...sources].map((src, i) => `  c${i} int [default: ${src}]`).join("\n");
    const { schema, diagnostics } = parseDbml(`Table t {\n${all}\n}`);
    expect(diagnostics).toEqual([]);
    expect(schema.tables[0].columns.map((c) => c.default)).toEqual([...alone, ...alone].map((c) => c.default));
  });

  it("accepts blank lines and a trailing comma inside settings lists", () => {
    const { schema, diagnostics } = parseDbml("Table t {\n  c int [\n    pk,\n\n    not null,\n  ]\n  d int [ ]\n}");
    expect(diagnostics).toEqual([]);
    expect(schema.tables[0].columns[0]).toMatchObject({ pk: true, notNull: true });
  });

  it.each([
    ["int", [], {}],
    ["int [note: 'n']", ["note"], { note: "n" }],
    ["int [default: 1, not null]", ["default"], { default: { kind: "number", value: "1" }, notNull: true }],
    ["int [check: `c > 0`]", ["check"], { check: "c > 0" }],
    [
      "int [default: 2, note: 'a', check: `c > 0`, note: 'b', null]",
      ["default", "note", "check"],
      { default: { kind: "number", value: "2" }, note: "b", check: "c > 0", notNull: false },
    ],
    ["int [check: `c > 1`, default: `now()`, pk]", ["check", "default"], { check: "c > 1", pk: true }],
  ])("keeps a column's valued settings in the order given, the last value of each: %s", (type, order, fields) => {
    const { schema, diagnostics } = parseDbml(`Table t {\n  c ${type}\n}`);
    expect(diagnostics).toEqual([]);
    const column = schema.tables[0].columns[0];
    expect(Object.keys(column)).toEqual(["name", "type", "pk", "notNull", "unique", "increment", ...order, "src"]);
    expect(column).toMatchObject(fields);
  });

  it("records source spans of tables, columns, indexes, checks and refs", () => {
    const text = [
      'Table "order items" {',
      "  id int [pk] // trailing",
      "  x int",
      "  indexes {",
      "    id",
      "  }",
      "  indexes {",
      "    (id, `x + 1`) [unique, name: 'ix', type: hash, note: 'n']",
      "  }",
      "  checks {",
      "    `x > 0` [name: 'pos']",
      "  }",
      "}",
      "Ref fk {",
      '  "order items".x > other.id [delete: set null, update: NO ACTION]',
      "}",
    ].join("\n");
    const { schema, diagnostics } = parseDbml(text);
    expect(diagnostics).toEqual([]);
    const s = (sp: { from: number; to: number } | undefined) => (sp ? text.slice(sp.from, sp.to) : undefined);
    const t = schema.tables[0];
    expect(s(t.src!.block)).toMatch(/^Table "order items" \{[\s\S]*\}$/);
    expect(s(t.src!.block)!.endsWith("  }\n}")).toBe(true);
    expect(s(t.src!.name)).toBe("order items");
    expect(text[t.src!.body.from - 1]).toBe("{");
    expect(text[t.src!.body.to]).toBe("}");
    expect(s(t.src!.indexesBlock)).toBe(
      "indexes {\n    (id, `x + 1`) [unique, name: 'ix', type: hash, note: 'n']\n  }",
    );
    expect(s(t.columns[0].src!.line)).toBe("id int [pk]");
    expect(s(t.columns[0].src!.settings)).toBe("[pk]");
    expect(s(t.columns[0].src!.type)).toBe("int");
    expect(t.indexes.map((i) => s(i.src!.line))).toEqual([
      "id",
      "(id, `x + 1`) [unique, name: 'ix', type: hash, note: 'n']",
    ]);
    expect(t.indexes[1]).toMatchObject({
      parts: [{ column: "id" }, { expression: "x + 1" }],
      unique: true,
      pk: false,
      name: "ix",
      type: "hash",
      note: "n",
    });
    expect(t.checks.map(({ src, ...c }) => c)).toEqual([{ name: "pos", expression: "x > 0" }]);
    expect(s(t.checks[0].src!.line)).toBe("`x > 0` [name: 'pos']");
    const [r] = schema.refs;
    expect(r).toMatchObject({
      id: "fk:0",
      name: "fk",
      from: { table: "order items", columns: ["x"] },
      to: { table: "other", columns: ["id"] },
      cardinality: "n-1",
      inline: false,
      onDelete: "set null",
      onUpdate: "NO ACTION",
    });
    expect(s(r.src!.span)).toMatch(/^Ref fk \{[\s\S]*\}$/);
  });

  it("records name sites in text order with aliases resolved", () => {
    const text = [
      "Table auth.users as u {",
      "  id int",
      "  boss int [ref: > u.id]",
      "  indexes {",
      "    (id, `lower(x)`)",
      "  }",
      "}",
      "Ref: public.orders.(a, b) < u.(id, boss)",
      "TableGroup g {",
      "  u",
      "  auth.users",
      "}",
    ].join("\n");
    const { schema, diagnostics } = parseDbml(text);
    expect(diagnostics).toEqual([]);
    expect(schema.refSites!.map((r) => [text.slice(r.span.from, r.span.to), r.table, r.column ?? null])).toEqual([
      ["users", "auth.users", null],
      ["u", "auth.users", null],
      ["id", "auth.users", "id"],
      ["boss", "auth.users", "boss"],
      ["u", "auth.users", null],
      ["id", "auth.users", "id"],
      ["id", "auth.users", "id"],
      ["orders", "orders", null],
      ["a", "orders", "a"],
      ["b", "orders", "b"],
      ["u", "auth.users", null],
      ["id", "auth.users", "id"],
      ["boss", "auth.users", "boss"],
      ["u", "auth.users", null],
      ["users", "auth.users", null],
    ]);
    expect(schema.groups[0].tables).toEqual(["auth.users", "auth.users"]);
    expect(schema.refs.map((r) => [r.from.table, r.to.table])).toEqual([
      ["auth.users", "auth.users"],
      ["orders", "auth.users"],
    ]);
  });

  it("gives references their ids and sorts them", () => {
    const text = [
      "Table a {",
      "  x int [ref: > b.y, ref: > b.y]",
      "}",
      "Ref fk: a.x - b.y",
      'Ref fk: a.x <> b."y\\"q"',
    ].join("\n");
    const { schema } = parseDbml(text);
    expect(schema.refs.map((r) => r.id)).toEqual([
      '[{"table":"a","columns":["x"]},"n-1",{"table":"b","columns":["y"]},true]:0',
      '[{"table":"a","columns":["x"]},"n-1",{"table":"b","columns":["y"]},true]:1',
      "fk:0",
      "fk:1",
    ]);
    expect(schema.refs[3].to.columns).toEqual(['y"q']);
  });

  it("numbers a key's references in text order and sorts by the whole id, not by key then number", () => {
    // Twelve of one key: ":10" and ":11" sort before ":2". Names that are
    // prefixes of others, or hold a colon or a digit after the prefix, sort
    // by their ids, which differ from their keys' order.
    const text = [
      "Table a {\n  x int\n}",
      "Table b {\n  y int\n}",
      ...Array.from({ length: 12 }, (_, i) => `Ref fk: a.x > b.y [delete: ${i % 2 ? "cascade" : "restrict"}]`),
      "Ref fk1: a.x > b.y",
      'Ref "fk:1": a.x > b.y',
      'Ref "fk:0": a.x > b.y',
      "Ref fk_: a.x > b.y",
      "Ref fk1: a.x - b.y",
      "Ref: a.x > b.y",
      "Ref: a.x > b.y",
      "Ref: a.x < b.y",
    ].join("\n");
    const { schema, diagnostics } = parseDbml(text);
    expect(diagnostics).toEqual([]);
    // The rule itself, spelled out: count each key in text order, then sort by id.
    const counts = new Map<string, number>();
    const expected = schema.refs
      .slice()
      .sort((p, q) => p.src!.span.from - q.src!.span.from)
      .map((r) => {
        const key = r.name ?? r.id.slice(0, r.id.lastIndexOf(":"));
        const n = counts.get(key) ?? 0;
        counts.set(key, n + 1);
        return { id: `${key}:${n}`, from: r.src!.span.from };
      })
      .sort((p, q) => (p.id < q.id ? -1 : 1));
    expect(schema.refs.map((r) => ({ id: r.id, from: r.src!.span.from }))).toEqual(expected);
    expect(schema.refs.filter((r) => r.name === "fk").map((r) => r.id)).toEqual(
      ["0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"].map((n) => `fk:${n}`),
    );
    // The restricting ones came at even places: fk:0, fk:2, ... fk:10.
    const restricting = schema.refs.filter((r) => r.name === "fk" && r.onDelete === "restrict").map((r) => r.id);
    expect(restricting).toEqual(["fk:0", "fk:10", "fk:2", "fk:4", "fk:6", "fk:8"]);
    expect(schema.refs.map((r) => r.id)).toEqual([
      '[{"table":"a","columns":["x"]},"1-n",{"table":"b","columns":["y"]},false]:0',
      '[{"table":"a","columns":["x"]},"n-1",{"table":"b","columns":["y"]},false]:0',
      '[{"table":"a","columns":["x"]},"n-1",{"table":"b","columns":["y"]},false]:1',
      "fk1:0",
      "fk1:1",
      "fk:0",
      "fk:0:0",
      "fk:1",
      "fk:10",
      "fk:11",
      "fk:1:0",
      ...[2, 3, 4, 5, 6, 7, 8, 9].map((n) => `fk:${n}`),
      "fk_:0",
    ]);
  });

  it.each([
    ["plain names", "a", "x", "s.b", "y"],
    ["a quote in one name", "a", 'x"', "b", "y"],
    ["a backslash in another", "a", "x", "b\\", "y"],
    ["a control character", "a\u0007", "x", "b", "y"],
    ["an empty name and a line separator, which stays as it is", "a", "", "b", "\u2028"],
  ])("keys a one-column reference as compact JSON: %s", (_, fromTable, fromColumn, toTable, toColumn) => {
    for (const columns of [1, 2]) {
      const from = { table: fromTable, columns: [fromColumn, "c2"].slice(0, columns) };
      const to = { table: toTable, columns: [toColumn, "d2"].slice(0, columns) };
      for (const inline of [true, false]) {
        expect(refKey({ from, to, cardinality: "n-1", inline })).toBe(JSON.stringify([from, "n-1", to, inline]));
      }
    }
  });

  it("keys references by their tables' ids, aliases resolved, and past blocks dropped with their references", () => {
    // Keys made while the blocks are read name an alias until the last block is read.
    const withAliases = [
      "Table s.a as A {",
      "  x int [ref: > B.y]",
      "}",
      "Table b as B {",
      "  y int [ref: - A.x]",
      "  z int [ref: < b.y]",
      "}",
      "Table bad {",
      "  q int [ref: > A.x]",
      "  oops",
      "}",
      "Ref: A.x < B.y",
      "Ref named: A.x < B.y [delete: cascade]",
      "Ref: A.(x, x) <> B.(y, z)",
      "Ref: s.a.x < b.y",
    ].join("\n");
    const withNames = withAliases.replace(/\bA\.|\bB\./g, (m) => (m === "A." ? "s.a." : "b."));
    const aliased = parseDbml(withAliases);
    const named = parseDbml(withNames);
    expect(aliased.diagnostics.map((d) => d.code)).toEqual(["DBML_SYNTAX"]);
    const ids = aliased.schema.refs.map((r) => r.id);
    expect(ids).toEqual(named.schema.refs.map((r) => r.id));
    expect(ids).toEqual(expect.arrayContaining(["named:0"]));
    expect(ids.filter((id) => id.includes('"A"') || id.includes('"B"'))).toEqual([]);
    // The two standalone one-column references of s.a.x < b.y share a key.
    const lt = '[{"table":"s.a","columns":["x"]},"1-n",{"table":"b","columns":["y"]},false]';
    expect(ids.filter((id) => id.startsWith(lt))).toEqual([`${lt}:0`, `${lt}:1`]);
    expect(aliased.schema.refs.map((r) => r.id)).toEqual([...ids].sort());
    expect(aliased.schema.refs).toHaveLength(7);
    for (const r of aliased.schema.refs) expect(r.id).toMatch(new RegExp(`^${escapeRegExp(refKey(r))}:\\d+$`));
  });

  it("escapes control characters in reference keys as compact JSON does", () => {
    const { schema } = parseDbml('Ref: "a\\n\u0001\u2028".x > b."\\\\y\\"\u001f"');
    expect(schema.refs[0].id).toBe(
      '[{"table":"a\\n\\u0001\u2028","columns":["x"]},"n-1",{"table":"b","columns":["\\\\y\\"\\u001f"]},false]:0',
    );
  });

  it("treats names as data: __proto__, constructor and toString work everywhere", () => {
    const text = [
      "Table __proto__ as constructor {",
      "  toString int [ref: > hasOwnProperty.valueOf]",
      "  __proto__ int",
      "}",
      "Table hasOwnProperty {",
      "  valueOf int",
      "}",
      "Enum __proto__ {",
      "  constructor",
      "}",
      "TableGroup toString {",
      "  constructor",
      "}",
    ].join("\n");
    const { schema, diagnostics } = parseDbml(text);
    expect(diagnostics).toEqual([]);
    expect(schema.tables.map((t) => t.id)).toEqual(["__proto__", "hasOwnProperty"]);
    expect(schema.groups[0].tables).toEqual(["__proto__"]);
    expect(schema.refs[0].to).toEqual({ table: "hasOwnProperty", columns: ["valueOf"] });
    const dup = parseDbml("Table __proto__ {\n}\nTable __proto__ {\n}");
    expect(dup.diagnostics.map((d) => d.message)).toEqual(["テーブル __proto__ が重複しています（1 行目で定義済み）"]);
  });

  it("reads keywords in any letter case and lets words like note and table be names", () => {
    const text =
      "TABLE table {\n  note varchar [NOT NULL]\n  NOTE { 'n' }\n}\nref: table.note - table.note\nTABLEGROUP Ref {\n  table\n}";
    const { schema, diagnostics } = parseDbml(text);
    expect(diagnostics).toEqual([]);
    expect(schema.tables[0]).toMatchObject({ id: "table", note: "n" });
    expect(schema.tables[0].columns[0]).toMatchObject({ name: "note", notNull: true });
    expect(schema.groups[0]).toMatchObject({ name: "Ref", tables: ["table"] });
    expect(schema.refs).toHaveLength(1);
  });

  it("handles a schema received without parsed-text keys", () => {
    const { schema } = parseDbml("");
    expect(schema).toEqual({ tables: [], refs: [], enums: [], groups: [], refSites: [], opaque: [] });
  });
});

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
