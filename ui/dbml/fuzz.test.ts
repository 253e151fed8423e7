// Arbitrary input never makes the lexer or parser throw or hang, every span
// stays inside the text, and any schema read from mutated documents prints
// back to the same schema.
import fc from "fast-check";
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { lexDbml } from "./lexer";
import type { ParseResult } from "./model";
import { parseDbml } from "./parser";
import { printDbml } from "./printer";
import { modelOf } from "./schemaArbitraries";

// More runs for a local bug hunt: DBML_PROPERTY_RUNS=20000 npx vitest run ui/dbml
const PROPERTY_RUNS = Number(process.env.DBML_PROPERTY_RUNS) || 400;

const FRAGMENTS = [
  "Table",
  "table",
  "Ref",
  "ref",
  "Enum",
  "TableGroup",
  "Project",
  "TablePartial",
  "Records",
  "indexes",
  "checks",
  "Note",
  "note",
  "as",
  "pk",
  "not null",
  "null",
  "unique",
  "increment",
  "default",
  "headercolor",
  "color",
  "database_type",
  "delete",
  "update",
  "cascade",
  "set null",
  "true",
  "1",
  "-1.5",
  "1e5",
  "users",
  "id",
  "int",
  "varchar(255)",
  "__proto__",
  "constructor",
  "名前",
  "{",
  "}",
  "[",
  "]",
  "(",
  ")",
  ":",
  ",",
  ".",
  "<",
  ">",
  "-",
  "<>",
  "+",
  ";",
  "/",
  "\\",
  "'",
  '"',
  "`",
  "'''",
  "'x'",
  '"y"',
  "`z`",
  "'''\n  a\n'''",
  "//c",
  "/*",
  "*/",
  "/* c */",
  " ",
  "  ",
  "\t",
  "\n",
  "\r\n",
  "\u00a0",
  "\ufeff",
  "\u2028",
  "\ud800",
  "😀",
];

const soup = fc
  .array(fc.constantFrom(...FRAGMENTS), { maxLength: 80 })
  .map((xs) => xs.join(fc.sample(fc.constantFrom("", " "), 1)[0]));

function checkResult(text: string, r: ParseResult): void {
  // Plain checks first: expect() per diagnostic would dominate the run time.
  const bad = r.diagnostics.filter(
    (d) =>
      d.message.startsWith("Internal parser error") ||
      (d.span && (d.span.from < 0 || d.span.to > text.length || d.span.from > d.span.to)),
  );
  expect(bad).toEqual([]);
  expect(r.schema.refSites!.filter((s) => s.span.to > text.length)).toEqual([]);
}

const SHOP = readFileSync(new URL("./fixtures/dbml/shop.dbml", import.meta.url), "utf8");

describe("fuzzed input", () => {
  it("lexes any text into ordered tokens ending in one eof", () => {
    fc.assert(
      fc.property(fc.oneof(soup, fc.string({ unit: "binary", maxLength: 200 })), (text) => {
        const { tokens } = lexDbml(text);
        expect(tokens[tokens.length - 1]).toMatchObject({ kind: "eof", span: { from: text.length, to: text.length } });
        for (let i = 1; i < tokens.length; i++)
          expect(tokens[i].span.from).toBeGreaterThanOrEqual(tokens[i - 1].span.to);
        for (const t of tokens)
          if (t.kind === "word" || t.kind === "symbol") expect(text.slice(t.span.from, t.span.to)).toBe(t.value);
      }),
      { numRuns: PROPERTY_RUNS },
    );
  }, 120_000);

  it("parses token soup and random text without throwing", () => {
    fc.assert(
      fc.property(fc.oneof(soup, fc.string({ unit: "binary", maxLength: 300 })), (text) => {
        checkResult(text, parseDbml(text));
      }),
      { numRuns: PROPERTY_RUNS * 5 },
    );
  }, 120_000);

  it("reads mutated documents without throwing, and prints what it reads back to the same schema", () => {
    const edit = fc.tuple(fc.nat({ max: SHOP.length }), fc.nat({ max: 6 }), fc.constantFrom(...FRAGMENTS));
    fc.assert(
      fc.property(fc.array(edit, { minLength: 1, maxLength: 4 }), (edits) => {
        let text = SHOP;
        for (const [at, cut, insert] of edits) {
          const p = Math.min(at, text.length);
          text = text.slice(0, p) + insert + text.slice(p + cut);
        }
        const r = parseDbml(text);
        checkResult(text, r);
        // Even a document with errors yields a schema that prints and reads back,
        // as long as it has no duplicates (whose ids would merge).
        if (r.diagnostics.some((d) => d.code === "DBML_DUPLICATE")) return;
        const printed = printDbml(r.schema);
        const back = parseDbml(printed);
        // Only lexical errors copied verbatim inside opaque blocks may remain.
        const lex = (x: ParseResult) => x.diagnostics.filter((d) => d.code === "DBML_LEX").length;
        expect(back.diagnostics.filter((d) => d.severity === "error" && d.code !== "DBML_LEX")).toEqual([]);
        expect(lex(back)).toBeLessThanOrEqual(lex(r));
        expect(modelOf(back.schema)).toEqual(modelOf(r.schema));
      }),
      { numRuns: PROPERTY_RUNS * 5 },
    );
  }, 120_000);

  // Inputs that would take quadratic time with a naive scan; they finish
  // well inside the test's time limit only when reading stays linear.
  it.each([
    ["unclosed escaped backticks", "`\\`\n".repeat(100_000)],
    ["unclosed triple quotes", "'''\\'''\n".repeat(100_000)],
    ["unclosed block comments", "/* ".repeat(100_000)],
    ["a long line of block words", "Table a { " + "table ".repeat(100_000) + "{\n}"],
    ["deep type arguments", "Table a {\n  c x" + "(".repeat(100_000) + "\n}"],
    ["deep opaque braces", "Foo {" + "{".repeat(100_000)],
    ["many broken blocks", "Table a {\n  x\n".repeat(50_000)],
    ["many duplicates", "Table a {\n}\n".repeat(50_000)],
  ])("stays linear on %s", (_, text) => {
    checkResult(text, parseDbml(text));
  });
});
