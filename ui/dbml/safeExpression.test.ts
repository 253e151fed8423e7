import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { Dialect } from "./model";
import { isSafeExpression } from "./safeExpression";

const DIALECTS: Dialect[] = ["postgres", "mysql", "sqlite", "mssql"];

// Expected answers in the order postgres, mysql, sqlite, mssql.
type Row = [text: string, expected: [boolean, boolean, boolean, boolean], why: string];

const expressions: Row[] = [
  ["now()", [true, true, true, true], "a plain call"],
  ["(0; DROP TABLE users; SELECT 1)", [false, false, false, false], "semicolon inside parentheses"],
  ["0; DROP TABLE users", [false, false, false, false], "semicolon at depth 0"],
  ["lower(x);", [false, false, false, false], "trailing semicolon"],
  ["'a;b'", [true, true, true, true], "semicolon inside a string"],
  ['"col;x" > 0', [true, true, true, true], "semicolon inside a quoted identifier"],
  ["1 /* ; */ + 2", [true, true, true, true], "semicolon inside a comment"],
  ["1 -- x", [false, false, false, false], "line comment"],
  ["1--1", [false, false, false, false], "two hyphens without blank"],
  ["- -1", [true, true, true, true], "hyphens apart"],
  ["1 /*! 50000 DROP */", [false, false, false, false], "executable comment"],
  ["1 /*M! DROP */", [false, false, false, false], "MariaDB executable comment"],
  ["1 /* a /* b */ */", [false, false, false, false], "nested comment opener"],
  ["1 /* open", [false, false, false, false], "unclosed comment"],
  ["'abc", [false, false, false, false], "unclosed string"],
  ["'it''s'", [true, true, true, true], "doubled quote stays in the run"],
  ["'a\\'; DROP TABLE t; --'", [false, false, false, false], "backslash inside a run"],
  ["E'\\n'", [false, false, false, false], "escape string"],
  ["x = $1", [false, true, true, true], "dollar sign"],
  ["$$body$$", [false, true, true, true], "dollar quoting"],
  ["`x` > 0", [false, true, true, false], "backtick"],
  ["a[1] > 0", [true, true, true, true], "subscript, or a bracket-quoted run"],
  ["a] > 0", [true, true, false, false], "stray closing bracket"],
  ["[a]]b] = 1", [true, true, false, false], "a closing bracket never doubles"],
  ["x = 'a]'", [true, true, true, true], "closing bracket inside a string"],
  ["x # y", [false, false, false, false], "hash comment"],
  ["a\u0000b", [false, false, false, false], "NUL character"],
  ["(1))", [false, false, false, false], "depth below zero"],
  ["((1)", [false, false, false, false], "unbalanced at the end"],
  ["'a' || 'b'", [true, true, true, true], "concatenation"],
  ['"a""b" IS NOT NULL', [true, true, true, true], "doubled double quote"],
  ["", [true, true, true, true], "empty text"],
  // PostgreSQL reports typed defaults as a literal cast: its backslash is text there.
  ["'\\x'::bytea", [true, false, false, false], "empty bytea default"],
  ["'a\\b'::character varying", [true, false, false, false], "cast to a type of two words"],
  ["'1 day'::pg_catalog.interval", [true, true, true, true], "cast to a qualified type"],
  ["'a\\'::text || 'b'", [false, false, false, false], "a cast literal with more after it"],
  ["'a\\'::text; DROP TABLE t", [false, false, false, false], "a statement after a cast literal"],
];

const types: Row[] = [
  ["varchar(20)", [true, true, true, true], "sized type"],
  ["numeric(10, 2)", [true, true, true, true], "blank inside arguments"],
  ['"double precision"', [true, true, true, true], "quoted type name"],
  ["int[]", [true, true, true, true], "array marker"],
  ["enum('a','b')", [true, true, true, true], "enum literal list"],
  ["varchar-x", [false, false, false, false], "hyphen is outside the type alphabet"],
  ["text;drop", [false, false, false, false], "semicolon is outside the type alphabet"],
  ["varchar(20)\nx", [false, false, false, false], "line feed is outside the type alphabet"],
  ["int /* x */", [false, false, false, false], "comment characters are outside the type alphabet"],
  ["varchar(20", [false, false, false, false], "unbalanced parenthesis"],
];

describe("isSafeExpression", () => {
  it.each(expressions)("%j as an expression (%#)", (text, expected) => {
    expect(DIALECTS.map((d) => isSafeExpression(text, d))).toEqual(expected);
  });

  it.each(types)("%j as a type (%#)", (text, expected) => {
    expect(DIALECTS.map((d) => isSafeExpression(text, d, true))).toEqual(expected);
  });

  it("a hyphen is fine in an expression but not in a type", () => {
    expect(isSafeExpression("a - b", "postgres")).toBe(true);
    expect(isSafeExpression("a - b", "postgres", true)).toBe(false);
  });

  it("never throws, whatever it is given", () => {
    expect(isSafeExpression(null as unknown as string, "postgres")).toBe(false);
    expect(isSafeExpression("1", "oracle" as Dialect)).toBe(false);
    fc.assert(
      fc.property(fc.string({ unit: "binary" }), fc.constantFrom(...DIALECTS), fc.boolean(), (text, d, asType) => {
        expect(typeof isSafeExpression(text, d, asType)).toBe("boolean");
      }),
      { numRuns: 500 },
    );
  });

  it("no accepted text has a semicolon outside its quoted runs and comments", () => {
    // The statement splitter downstream cuts at such semicolons whatever the depth.
    const pieces = ["(", ")", ";", "'", '"', "/*", "*/", "a", " ", "[", "]", "`"];
    fc.assert(
      fc.property(fc.array(fc.constantFrom(...pieces), { maxLength: 12 }), fc.constantFrom(...DIALECTS), (parts, d) => {
        const text = parts.join("");
        if (!isSafeExpression(text, d)) return;
        expect(splitsOutsideQuotes(text, d)).toBe(false);
      }),
      { numRuns: 2000 },
    );
  });
});

/** Whether a naive splitter that knows only quotes and comments would cut the text. */
function splitsOutsideQuotes(text: string, d: Dialect): boolean {
  const quotes = d === "postgres" ? `'"` : d === "mssql" ? `'"[` : d === "mysql" ? "'\"`" : "'\"`[";
  let closer = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (closer === "*/") {
      if (text.startsWith("*/", i)) {
        closer = "";
        i++;
      }
    } else if (closer) {
      if (c === closer) closer = "";
    } else if (text.startsWith("/*", i)) {
      closer = "*/";
      i++;
    } else if (quotes.includes(c)) {
      closer = c === "[" ? "]" : c;
    } else if (c === ";") {
      return true;
    }
  }
  return false;
}
