import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { lintSchema, startLint } from "./lint";
import { DbmlParse, parseDbml, sourceTextOf } from "./parser";

/**
 * A document that makes every part of the parse stop and go on somewhere:
 * longer than one lexing stretch, hundreds of blocks, declarations and
 * references, with aliases, duplicates whose first names lie far back, a
 * broken block, an opaque block, comments and an unterminated value.
 */
function mixedDocument(tables: number): string {
  const out = [
    "Project p {\n  database_type: 'PostgreSQL'\n}",
    "/* a block\ncomment */",
    "Enum state {\n  on\n  off\n}",
  ];
  for (let i = 0; i < tables; i++) {
    const alias = i % 5 === 0 ? ` as a${i}` : "";
    const parent = i > 0 ? (i % 5 === 1 ? `a${i - 1}` : `t_${i - 1}`) : "";
    out.push(
      [
        `Table t_${i}${alias} {`,
        "  id bigint [pk]",
        `  parent_id bigint${parent ? ` [ref: > ${parent}.id]` : ""}`,
        `  Label "character varying"(40) [note: 'label ${i}', default: 'x']`,
        "  state state [default: 'on']",
        "  indexes {",
        `    (Label, state) [name: 'ix_${i}']`,
        "    parent_id",
        "  }",
        "}",
      ].join("\n"),
    );
    if (i % 3 === 0) out.push(`Ref r_${i}: t_${i}.state > t_0.id [delete: cascade]`);
    if (i === Math.floor(tables / 2)) out.push("Table broken {\n  a double precision\n}");
  }
  out.push("TablePartial base {\n  id int { nested }\n}");
  out.push("TableGroup g {\n  a0\n  t_1\n}");
  out.push("Table t_3 {\n  id int\n  id text\n}");
  out.push("Note: 'unterminated");
  return out.join("\n\n") + "\n";
}

/** Runs the parse with a deadline long past, so that it stops wherever it can; answers the calls it took. */
function parseInSmallestTurns(text: string): { parse: DbmlParse; calls: number } {
  const parse = new DbmlParse(text);
  let calls = 1;
  while (!parse.run(0)) calls++;
  return { parse, calls };
}

const fixtures = (dir: string) =>
  readdirSync(join(__dirname, "fixtures", dir)).map((f) => [
    `${dir}/${f}`,
    readFileSync(join(__dirname, "fixtures", dir, f), "utf8"),
  ]);

describe("a parse in turns", () => {
  it.each([
    ["an empty text", ""],
    ["one broken block", "Table a {\n  x y z\n}\n"],
    ["a mixed document of 300 tables", mixedDocument(300)],
    ...fixtures("dbml"),
    ...fixtures("compat"),
  ])("gives what one parse gives: %s", (_name, text) => {
    const { parse } = parseInSmallestTurns(text);
    expect(parse.result).toEqual(parseDbml(text));
    expect(sourceTextOf(parse.result!.schema)).toBe(text);
  });

  it("stops between blocks and within the lexing, duplicates and references", () => {
    const text = mixedDocument(300);
    const { calls } = parseInSmallestTurns(text);
    const { schema, diagnostics } = parseDbml(text);
    const blocks = schema.tables.length + schema.enums.length + schema.groups.length + (schema.opaque?.length ?? 0);
    // The broken block is one more; the lexer and the checks after the last block take turns of their own.
    expect(calls).toBeGreaterThan(blocks + 1 + 1);
    expect(diagnostics.filter((d) => d.code === "DBML_DUPLICATE").map((d) => d.message)).toEqual([
      "テーブル t_3 が重複しています（" +
        text.slice(0, text.indexOf("Table t_3 ")).split("\n").length +
        " 行目で定義済み）",
      "列 id が重複しています（" + text.slice(0, text.lastIndexOf("  id int")).split("\n").length + " 行目で定義済み）",
    ]);
  });

  it("keeps its result once complete", () => {
    const parse = new DbmlParse("Table a {\n  id int\n}\n");
    expect(parse.run(Infinity)).toBe(true);
    const first = parse.result;
    expect(parse.run(0)).toBe(true);
    expect(parse.result).toBe(first);
  });
});

describe("parses one after another", () => {
  const big = mixedDocument(300);
  // Texts that stop where the big document's tokens go on: inside a value, a word, a block, a type's arguments.
  const cuts = [
    big.indexOf("note: 'label 7") + 10,
    big.indexOf("Table t_9 {") + 11,
    big.indexOf("parent_id bigint [ref: > t_12") + 12,
    big.indexOf('"character varying"(40)') + 21,
    big.length - 40,
  ];

  it.each(cuts)("read only their own tokens when they take a finished parse's arrays (cut at %i)", (cut) => {
    const text = big.slice(0, cut);
    parseDbml(big);
    const reusing = new DbmlParse(text);
    const fresh = new DbmlParse(text);
    expect(reusing.run(Infinity) && fresh.run(Infinity)).toBe(true);
    expect(reusing.result).toEqual(fresh.result);
  });

  it("keep apart when whole parses run between the turns of another", () => {
    const small = mixedDocument(30).replace(/t_/g, "table_");
    const parse = new DbmlParse(big);
    let turns = 0;
    while (!parse.run(0)) {
      turns++;
      parseDbml(small);
    }
    expect(turns).toBeGreaterThan(300);
    expect(parse.result).toEqual(parseDbml(big));
  });
});

describe("a lint in turns", () => {
  it.each([
    ["postgres, snake_case", { dialect: "postgres" as const, naming: "snake_case" as const }],
    ["mysql, one rule off", { dialect: "mysql" as const, naming: "off" as const, disable: ["QVL005"] }],
  ])("gives the findings of one lint in the same order: %s", (_name, options) => {
    const { schema } = parseDbml(mixedDocument(200).replace("Table broken {\n  a double precision\n}", ""));
    const expected = lintSchema(schema, options);
    expect(new Set(expected.map((d) => d.code)).size).toBeGreaterThan(1);
    const lint = startLint(schema, options);
    let calls = 1;
    while (!lint.run(0)) calls++;
    expect(calls).toBeGreaterThan(schema.tables.length / 32);
    expect(lint.diagnostics).toEqual(expected);
  });
});
