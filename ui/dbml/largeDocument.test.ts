import { describe, expect, it } from "vitest";
import { lexDbml, lexStream } from "./lexer";
import { parseDbml } from "./parser";

const TABLES = 2000;

/**
 * A document of many tables, each with its own name and the same column
 * names, one reference per table and a group; late in it a broken block, an
 * unterminated value and duplicates whose first declarations lie far back.
 */
function largeDocument(): string {
  const out: string[] = [];
  const name = (i: number) => `${i % 2 ? "s." : ""}t_${i}`;
  for (let i = 0; i < TABLES; i++) {
    const ref = i > 0 ? `, ref: > ${name(i - 1)}.id` : "";
    out.push(
      [
        `Table ${name(i)} {`,
        "  id bigint [pk, increment]",
        `  parent_id bigint [not null${ref}]`,
        `  label "character varying"(40) [note: 'label ${i}', default: 'x_${i}']`,
        "  total decimal(10, 2) [default: -1.5]",
        "  indexes {",
        `    (label, total) [name: 'ix_${i}']`,
        "  }",
        "}",
      ].join("\n"),
    );
    if (i === 1500) out.push("Table broken {\n  a double precision\n}");
  }
  out.push("TableGroup g {\n  t_0\n  s.t_1\n}");
  out.push("Table t_0 {\n  id int\n  id text\n}");
  out.push("Note: 'unterminated");
  return out.join("\n") + "\n";
}

describe("parseDbml on a large document", () => {
  const text = largeDocument();
  const { schema, diagnostics } = parseDbml(text);
  const lineOf = (offset: number) => text.slice(0, offset).split("\n").length;
  const under = (span: { from: number; to: number }) => text.slice(span.from, span.to);

  it("reads every table with its own name and the same columns", () => {
    expect(schema.tables).toHaveLength(TABLES + 1);
    const ids = schema.tables.map((t) => t.id);
    expect(ids.slice(0, 3)).toEqual(["t_0", "s.t_1", "t_2"]);
    expect(ids[1999]).toBe("s.t_1999");
    expect(ids).not.toContain("broken");
    const t = schema.tables[1234];
    expect(t.columns.map((c) => [c.name, c.type.raw, c.notNull])).toEqual([
      ["id", "bigint", false],
      ["parent_id", "bigint", true],
      ["label", '"character varying"(40)', false],
      ["total", "decimal(10, 2)", false],
    ]);
    expect(t.columns[2]).toMatchObject({ note: "label 1234", default: { kind: "string", value: "x_1234" } });
    expect(t.columns[3].type).toMatchObject({ base: "decimal", args: ["10", "2"] });
    expect(t.columns[3].default).toEqual({ kind: "number", value: "-1.5" });
    expect(t.indexes[0]).toMatchObject({ name: "ix_1234", parts: [{ column: "label" }, { column: "total" }] });
    expect(under(t.src!.name)).toBe("t_1234");
    expect(under(t.columns[2].src!.line)).toBe(`label "character varying"(40) [note: 'label 1234', default: 'x_1234']`);
  });

  it("gives the references and sites of every table", () => {
    expect(schema.refs).toHaveLength(TABLES - 1);
    expect(new Set(schema.refs.map((r) => r.id)).size).toBe(TABLES - 1);
    const ref = schema.refs.find((r) => r.from.table === "t_1000")!;
    expect(ref).toMatchObject({ to: { table: "s.t_999", columns: ["id"] }, cardinality: "n-1", inline: true });
    expect(under(ref.src!.span)).toBe("ref: > s.t_999.id");
    expect(schema.groups[0].tables).toEqual(["t_0", "s.t_1"]);
    for (const site of schema.refSites!.slice(-40)) {
      expect(under(site.span)).toBe(site.column ?? site.table.replace(/^s\./, ""));
    }
  });

  it("reports the late errors once each, at their own place, and nothing for the shared column names", () => {
    const found = diagnostics.map((d) => [d.code, d.message, under(d.span!), lineOf(d.span!.from)]);
    const brokenLine = lineOf(text.indexOf("a double precision"));
    const lastTable = lineOf(text.lastIndexOf("Table t_0"));
    expect(found).toEqual([
      ["DBML_LEX", "Unterminated quoted value", "'unterminated", lastTable + 4],
      ["DBML_SYNTAX", "Expected end of line", "precision", brokenLine],
      ["DBML_SYNTAX", "Expected a top-level block", "\n", lastTable + 4],
      ["DBML_DUPLICATE", "テーブル t_0 が重複しています（1 行目で定義済み）", "t_0", lastTable],
      ["DBML_DUPLICATE", "列 id が重複しています（" + (lastTable + 1) + " 行目で定義済み）", "id", lastTable + 2],
    ]);
  });

  it("lexes as many tokens as there are characters when every character is one", () => {
    const symbols = "{}[]():,.<-+;>".repeat(500);
    const { stream } = lexStream(symbols);
    expect(stream.count).toBe(symbols.length + 1);
    expect(Array.from({ length: symbols.length }, (_, i) => stream.value(i)).join("")).toBe(symbols);
  });

  it("keeps every distinct word's own text when thousands of words are seen", () => {
    const words = Array.from({ length: 5000 }, (_, i) => `w${i.toString(36)}_${i % 7}`);
    const tokens = lexDbml([...words, ...words].join(" ")).tokens;
    expect(tokens.slice(0, -1).map((t) => t.value)).toEqual([...words, ...words]);
  });
});

/** A table of 40 columns c0 to c39 (from line 2), some named again at given places. */
function manyColumns(...again: Array<[name: string, at: number]>): string {
  const names = Array.from({ length: 40 }, (_, i) => again.find(([, at]) => at === i)?.[0] ?? `c${i}`);
  return `Table t {\n${names.map((n) => `  ${n} int`).join("\n")}\n}`;
}

describe("parseDbml declarations", () => {
  it.each([
    ["a failed block's names are forgotten", "Table b {\n  id int\n  x y z\n}\nTable b {\n  id int\n}", []],
    [
      "names after a failed block are their own",
      "Table a as b {\n  x y z\n}\nTable c {\n}\nTable c {\n}",
      ["テーブル c が重複しています（4 行目で定義済み）"],
    ],
    ["each table has its own column names", "Table a {\n  id int\n}\nTable b {\n  id int\n}", []],
    ["an index may share a column's name", "Table a {\n  id int\n  indexes {\n    id [name: 'id']\n  }\n}", []],
    ["a group may share a table's name", "Table g {\n  id int\n}\nTableGroup g {\n  g\n}", []],
    [
      "an enum value clashes only within its enum",
      "Enum e {\n  a\n}\nEnum f {\n  a\n  a\n}",
      ["Enum の値 a が重複しています（5 行目で定義済み）"],
    ],
    [
      "a name given again before and after a table's columns pass a few dozen",
      manyColumns(["c3", 20], ["c3", 38], ["c36", 39]),
      [
        "列 c3 が重複しています（5 行目で定義済み）",
        "列 c3 が重複しています（5 行目で定義済み）",
        "列 c36 が重複しています（38 行目で定義済み）",
      ],
    ],
  ])("%s", (_name, text, duplicates) => {
    const { diagnostics } = parseDbml(text);
    expect(diagnostics.filter((d) => d.code === "DBML_DUPLICATE").map((d) => d.message)).toEqual(duplicates);
  });
});
