import fc from "fast-check";
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Schema, Table } from "./model";
import { parseDbml } from "./parser";
import { dbmlName, printColumnType, printDbml, printQualifiedName, quoteDbml } from "./printer";
import { anyText, modelOf, schemaArb } from "./schemaArbitraries";

// More runs for a local bug hunt: DBML_PROPERTY_RUNS=20000 npx vitest run ui/dbml
const PROPERTY_RUNS = Number(process.env.DBML_PROPERTY_RUNS) || 400;

const fixture = (name: string) => readFileSync(new URL(`./fixtures/dbml/${name}`, import.meta.url), "utf8");

const table = (name: string, extra: Partial<Table> = {}): Table => ({
  id: name,
  schema: null,
  name,
  columns: [],
  indexes: [],
  checks: [],
  ...extra,
});
const col = (name: string, raw = "integer") => ({
  name,
  type: { raw, base: raw, args: [], array: false },
  pk: false,
  notNull: false,
  unique: false,
  increment: false,
});
const schemaOf = (tables: Table[], rest: Partial<Schema> = {}): Schema => ({
  tables,
  refs: [],
  enums: [],
  groups: [],
  ...rest,
});

describe("quoting", () => {
  it.each([
    ["O'Brien", "'", "'O\\'Brien'"],
    ["a\nb", "'", "'a\\nb'"],
    ["a\\b\r\t", "'", "'a\\\\b\\r\\t'"],
    ['say "x"', '"', '"say \\"x\\""'],
    ["`x`", "`", "`\\`x\\``"],
  ])("quoteDbml(%j, %j) is %j", (text, q, expected) => {
    expect(quoteDbml(text, q)).toBe(expected);
  });

  it("reads every quoted text back exactly", () => {
    fc.assert(
      fc.property(anyText, fc.constantFrom("'", '"', "`"), (text, q) => {
        const r = parseDbml(
          `Table t {\n  c int [note: ${quoteDbml(text)}, check: ${quoteDbml(text, "`")}]\n}\nTable ${quoteDbml(text, '"')} {\n}`,
        );
        void q;
        expect(r.diagnostics.filter((d) => d.code !== "DBML_DUPLICATE")).toEqual([]);
        expect(r.schema.tables[0].columns[0].note).toBe(text);
        expect(r.schema.tables[0].columns[0].check).toBe(text);
        expect(r.schema.tables[1].name).toBe(text);
      }),
    );
  });

  it.each([
    ["users", "users"],
    ["table", "table"],
    ["first name", '"first name"'],
    ["1st", '"1st"'],
    ["a-b", '"a-b"'],
    ["a.b", '"a.b"'],
    ["名前", '"名前"'],
    ["$x", '"$x"'],
    ["x$1", "x$1"],
    ["", '""'],
  ])("dbmlName(%j) is %s", (name, expected) => {
    expect(dbmlName(name)).toBe(expected);
  });

  it("qualifies names with their schema, public included", () => {
    expect(printQualifiedName(null, "users")).toBe("users");
    expect(printQualifiedName("public", "users")).toBe("public.users");
    expect(printQualifiedName("my schema", "t")).toBe('"my schema".t');
  });

  it.each([
    [{ raw: "varchar(255)", base: "varchar", args: ["255"], array: false }, "varchar(255)"],
    [{ raw: '"double precision"', base: "double precision", args: [], array: false }, '"double precision"'],
    [
      { raw: "character varying(255)", base: "character varying", args: ["255"], array: false },
      '"character varying"(255)',
    ],
    [
      { raw: "character varying(255)[]", base: "character varying", args: ["255"], array: true },
      '"character varying"(255)[]',
    ],
    [{ raw: "int4", base: "int4", args: [], array: false }, "int4"],
    [{ raw: "ñ(1)", base: "ñ", args: ["1"], array: false }, "ñ(1)"],
    // A raw text that would not read back keeps its meaning as one quoted name.
    [
      { raw: "timestamp(3) without time zone", base: "timestamp", args: ["3"], array: false },
      '"timestamp(3) without time zone"',
    ],
    [{ raw: "decimal(10,2) unsigned", base: "decimal", args: ["10", "2"], array: false }, '"decimal(10,2) unsigned"'],
    [{ raw: "", base: "", args: [], array: false }, '""'],
  ])("printColumnType(%j) is %s", (type, expected) => {
    expect(printColumnType(type)).toBe(expected);
    const back = parseDbml(`Table t {\n  c ${expected}\n}`);
    expect(back.diagnostics).toEqual([]);
  });
});

describe("printDbml", () => {
  it("prints an empty schema as the empty string", () => {
    expect(printDbml(schemaOf([]))).toBe("");
  });

  it("prints a table with a primary key column as three lines", () => {
    const t = table("users", { columns: [{ ...col("id"), pk: true, notNull: true }] });
    expect(printDbml(schemaOf([t]))).toBe("Table users {\n  id integer [pk, not null]\n}\n");
  });

  it("escapes defaults and notes, quotes names that need it and keeps keywords bare", () => {
    const t = table("people", {
      columns: [
        { ...col("first name", "text"), default: { kind: "string", value: "O'Brien" }, note: "two\nlines" },
        col("Table", "text"),
      ],
    });
    expect(printDbml(schemaOf([t]))).toBe(
      "Table people {\n  \"first name\" text [default: 'O\\'Brien', note: 'two\\nlines']\n  Table text\n}\n",
    );
  });

  it("prints public tables and references to them with their schema", () => {
    const s = schemaOf(
      [table("users", { schema: "public", columns: [col("id")] }), table("orders", { columns: [col("user_id")] })],
      {
        refs: [
          {
            id: "r",
            from: { table: "orders", columns: ["user_id"] },
            to: { table: "users", columns: ["id"] },
            cardinality: "n-1",
            inline: false,
          },
        ],
      },
    );
    expect(printDbml(s)).toBe(
      "Table public.users {\n  id integer\n}\n\nTable orders {\n  user_id integer\n}\n\nRef: orders.user_id > public.users.id\n",
    );
  });

  it("prints inline references on their column and standalone ones after all tables", () => {
    const s = schemaOf([table("a", { columns: [col("id"), col("b_id")] }), table("b", { columns: [col("id")] })], {
      refs: [
        {
          id: "1",
          from: { table: "a", columns: ["b_id"] },
          to: { table: "b", columns: ["id"] },
          cardinality: "n-1",
          inline: true,
        },
        {
          id: "2",
          name: "named",
          from: { table: "b", columns: ["id"] },
          to: { table: "a", columns: ["id"] },
          cardinality: "1-1",
          inline: false,
          onDelete: "cascade",
        },
        // its source column does not exist: not printed
        {
          id: "3",
          from: { table: "a", columns: ["nope"] },
          to: { table: "b", columns: ["id"] },
          cardinality: "n-1",
          inline: true,
        },
      ],
      groups: [{ name: "g", tables: ["a", "b"], color: "#abc", note: "n" }],
    });
    expect(printDbml(s)).toBe(
      [
        "Table a {",
        "  id integer",
        "  b_id integer [ref: > b.id]",
        "}",
        "",
        "Table b {",
        "  id integer",
        "}",
        "",
        "Ref named: b.id - a.id [delete: cascade]",
        "",
        "TableGroup g [color: #abc] {",
        "  a",
        "  b",
        "  Note: 'n'",
        "}",
        "",
      ].join("\n"),
    );
  });

  it("prints project, enums, indexes, checks and notes in their places", () => {
    const s = schemaOf(
      [
        table("t", {
          alias: "tt",
          headerColor: "#FFF",
          note: "table note",
          columns: [{ ...col("e", "status"), default: { kind: "expression", value: "now()" }, check: "e <> ''" }],
          indexes: [
            { parts: [{ column: "e" }], unique: true, pk: false, name: "idx_e", type: "btree", note: "n" },
            { parts: [{ column: "e" }, { expression: "lower(e)" }], unique: false, pk: true },
          ],
          checks: [{ expression: "e is not null" }, { name: "c1", expression: "1 = 1" }],
        }),
      ],
      {
        enums: [
          { id: "s.status", schema: "s", name: "status", values: [{ name: "on", note: "it's on" }, { name: "off" }] },
        ],
        project: { name: "p", dialect: "mysql", note: "hi" },
      },
    );
    expect(printDbml(s)).toBe(
      [
        "Project p {",
        "  database_type: 'MySQL'",
        "  Note: 'hi'",
        "}",
        "",
        "Enum s.status {",
        "  on [note: 'it\\'s on']",
        "  off",
        "}",
        "",
        "Table t as tt [headercolor: #FFF] {",
        "  e status [default: `now()`, check: `e <> ''`]",
        "  indexes {",
        "    e [unique, name: 'idx_e', type: btree, note: 'n']",
        "    (e, `lower(e)`) [pk]",
        "  }",
        "  checks {",
        "    `e is not null`",
        "    `1 = 1` [name: 'c1']",
        "  }",
        "  Note: 'table note'",
        "}",
        "",
      ].join("\n"),
    );
  });

  it("quotes colours and actions that would not read back as written", () => {
    const s = schemaOf([table("t", { headerColor: "light blue", columns: [col("id")] })], {
      refs: [
        {
          id: "fk:0",
          name: "fk",
          from: { table: "t", columns: ["id"] },
          to: { table: "t", columns: ["id"] },
          cardinality: "n-1",
          inline: false,
          onDelete: "set  null",
          onUpdate: "no action",
        },
      ],
      groups: [{ name: "g", tables: [], color: "#a, b" }],
    });
    const text = printDbml(s);
    expect(text).toContain("Table t [headercolor: 'light blue'] {");
    expect(text).toContain("Ref fk: t.id > t.id [delete: 'set  null', update: no action]");
    expect(text).toContain("TableGroup g [color: '#a, b'] {");
    expect(modelOf(parseDbml(text).schema)).toEqual(s);
  });

  it("prints ids of unknown tables so that they read back as the same id", () => {
    const s = schemaOf([], {
      refs: [
        {
          id: "r",
          from: { table: "a.b.c", columns: ["x"] },
          to: { table: "public.x", columns: ["y"] },
          cardinality: "n-1",
          inline: false,
        },
      ],
    });
    const text = printDbml(s);
    expect(text).toBe('Ref: a."b.c".x > "public.x".y\n');
    expect(parseDbml(text).schema.refs[0]).toMatchObject({ from: { table: "a.b.c" }, to: { table: "public.x" } });
  });

  it("copies opaque blocks byte for byte at the end, and only from the parsed schema", () => {
    const partial = "TablePartial base {\r\n  id int [pk] // kept\r\n  x { nested }\r\n}";
    const text = `${partial}\r\nTable t {\r\n  id int\r\n}\r\n`;
    const { schema } = parseDbml(text);
    expect(printDbml(schema)).toBe(`Table t {\n  id int\n}\n\n${partial}\n`);
    expect(() => printDbml({ ...schema })).toThrow("Printing opaque spans requires the original parsed Schema");
    expect(() => printDbml({ ...schema, opaque: [] })).not.toThrow();
  });

  it("prints code points read from \\u escapes so that they read back the same", () => {
    const text = "Table t {\n  c int [note: 'caf\\u00e9 \\u0027q\\u0027 \\u005c \\u000a \\uD83D\\uDE00']\n}\n";
    const { schema } = parseDbml(text);
    expect(schema.tables[0].columns[0].note).toBe("café 'q' \\ \n 😀");
    const printed = printDbml(schema);
    expect(printed).toBe("Table t {\n  c int [note: 'café \\'q\\' \\\\ \\n 😀']\n}\n");
    expect(modelOf(parseDbml(printed).schema)).toEqual(modelOf(schema));
  });

  it("prints a table's partial lines where they stood among its columns", () => {
    const text = 'Table t {\n  ~base\n  a int\n  ~"audit cols"\n  b int\n  ~tail\n}\n';
    expect(printDbml(parseDbml(text).schema)).toBe(text);
    const built = table("u", { columns: [col("a")], partials: [{ name: "late", position: 5 }] });
    expect(printDbml({ tables: [built], refs: [], enums: [], groups: [] })).toBe(
      "Table u {\n  a integer\n  ~late\n}\n",
    );
  });

  it("keeps ten and more references of one name in their number order", () => {
    const text = Array.from({ length: 12 }, (_, i) => `Ref fk: a.x${i} > b.y`).join("\n");
    const { schema } = parseDbml(text);
    expect(schema.refs.map((r) => r.id).slice(0, 4)).toEqual(["fk:0", "fk:1", "fk:10", "fk:11"]);
    expect(modelOf(parseDbml(printDbml(schema)).schema)).toEqual(modelOf(schema));
  });

  it("reads back every generated schema as an equal schema, without diagnostics", () => {
    fc.assert(
      fc.property(schemaArb, (s) => {
        const text = printDbml(s);
        const back = parseDbml(text);
        expect(back.diagnostics).toEqual([]);
        expect(modelOf(back.schema)).toEqual(s);
      }),
      { numRuns: PROPERTY_RUNS },
    );
  }, 120_000);

  it.each(["shop.dbml", "edge-names.dbml"])("round-trips the fixture %s", (name) => {
    const text = fixture(name);
    const first = parseDbml(text);
    expect(first.diagnostics.filter((d) => d.severity === "error")).toEqual([]);
    const printed = printDbml(first.schema);
    const second = parseDbml(printed);
    expect(second.diagnostics.filter((d) => d.severity === "error")).toEqual([]);
    expect(modelOf(second.schema)).toEqual(modelOf(first.schema));
    const opaqueText = (r: typeof first, src: string) => r.schema.opaque!.map((s) => src.slice(s.from, s.to));
    expect(opaqueText(second, printed)).toEqual(opaqueText(first, text));
    // Printing is a fixed point after one pass.
    expect(printDbml(second.schema)).toBe(printed);
  });
});
