import { describe, expect, it } from "vitest";
import type { Cell, QueryResult } from "./commands";
import { cellText, isNumericType, resultCsv, visibleRows } from "./result";

const result = (columns: [string, string][], rows: Cell[][]): QueryResult => ({
  columns: columns.map(([name, type]) => ({ name, type })),
  rows,
  truncated: false,
  elapsedMs: 1,
});

describe("cellText", () => {
  it.each<[string, Cell, string]>([
    ["null", null, "NULL"],
    ["a string as it is", "a\tb", "a\tb"],
    ["the empty string", "", ""],
    ["an integer", 42, "42"],
    ["the largest safe integer", 9007199254740991, "9007199254740991"],
    ["a fraction", -1.5, "-1.5"],
    ["a large float in its JSON text", 1e21, "1e+21"],
    ["true", true, "true"],
    ["false", false, "false"],
    ["binary as the core's hex text", "00abff", "00abff"],
  ])("%s", (_, cell, text) => {
    expect(cellText(cell)).toBe(text);
  });
});

describe("isNumericType", () => {
  it.each([
    ["INT4", true],
    ["int8", true],
    ["BIGINT UNSIGNED", true],
    ["numeric", true],
    ["Double", true],
    ["TEXT", false],
    ["BOOL", false],
    ["INT4[]", false],
    ["MONEY", false],
  ])("%s is numeric: %s", (type, numeric) => {
    expect(isNumericType(type)).toBe(numeric);
  });
});

describe("resultCsv", () => {
  // One field each: the column's type, the cell, and the field as written.
  it.each<[string, string, Cell, string]>([
    ["plain text", "TEXT", "abc", '"abc"'],
    ["a formula is defused", "TEXT", "=SUM(A1)", `"'=SUM(A1)"`],
    ["a number in a number column stays", "INT4", -5, '"-5"'],
    ["a negative text is defused", "TEXT", "-5", `"'-5"`],
    ["a decimal text in a NUMERIC column stays", "NUMERIC", "-1.50", '"-1.50"'],
    ["an exponent in a FLOAT8 column stays", "FLOAT8", -1.5e-7, '"-1.5e-7"'],
    ["a plus sign is no plain number", "NUMERIC", "+1", `"'+1"`],
    ["a minus sign alone is no plain number", "DECIMAL", "-", `"'-"`],
    ["a lower-case number type counts", "int4", "-3", '"-3"'],
    ["an at sign", "VARCHAR", "@user", `"'@user"`],
    ["a leading tab", "TEXT", "\tx", `"'\tx"`],
    ["a leading carriage return", "TEXT", "\rx", `"'\rx"`],
    ["a plus sign", "TEXT", "+81 3", `"'+81 3"`],
    ["quotes are doubled and a line break kept", "TEXT", 'say "hi"\nbye', '"say ""hi""\nbye"'],
    ["NULL is an empty field", "TEXT", null, '""'],
    ["the text NULL is kept", "TEXT", "NULL", '"NULL"'],
    ["binary is its hex text", "BYTEA", "00abff", '"00abff"'],
    ["an empty binary value", "BLOB", "", '""'],
    ["a boolean", "BOOL", true, '"true"'],
    ["a formula inside the text is left", "TEXT", "a=b", '"a=b"'],
  ])("%s", (_, type, cell, field) => {
    expect(resultCsv(result([["v", type]], [[cell]]))).toBe(`"v"\r\n${field}`);
  });

  it("guards header fields, ends lines with CR LF and the last line with nothing", () => {
    const csv = resultCsv(
      result(
        [
          ["=id", "INT4"],
          ["name", "TEXT"],
        ],
        [
          [1, "a"],
          [2, null],
        ],
      ),
    );
    expect(csv).toBe(`"'=id","name"\r\n"1","a"\r\n"2",""`);
  });

  it("writes the header line alone for a result without rows", () => {
    expect(resultCsv(result([["id", "INT4"]], []))).toBe('"id"');
  });
});

describe("visibleRows", () => {
  it.each([
    ["the top", [1000, 0, 300, 26], { start: 0, end: 17, before: 0, after: 983 * 26 }],
    [
      "the middle, five rows over each edge",
      [1000, 2600, 300, 26],
      { start: 95, end: 117, before: 95 * 26, after: 883 * 26 },
    ],
    ["the bottom", [1000, 26000 - 300, 300, 26], { start: 983, end: 1000, before: 983 * 26, after: 0 }],
    ["fewer rows than fit", [3, 0, 300, 26], { start: 0, end: 3, before: 0, after: 0 }],
    ["no rows", [0, 500, 300, 26], { start: 0, end: 0, before: 0, after: 0 }],
    ["an offset past the end", [10, 10_000, 300, 26], { start: 10, end: 10, before: 260, after: 0 }],
    ["the default row height of 30", [100, 300, 300], { start: 5, end: 25, before: 150, after: 2250 }],
  ] as const)("%s", (_, [count, offset, viewport, height], window) => {
    expect(visibleRows(count, offset, viewport, height)).toEqual(window);
  });
});
