import { describe, expect, it } from "vitest";
import type { Dialect } from "./model";
import { splitIndexKey, sqlValueLiteral, type IndexKey } from "./sqlDialects";

describe("splitIndexKey", () => {
  it.each<[string, IndexKey]>([
    ["email varchar_pattern_ops", { column: "email", opclass: "varchar_pattern_ops" }],
    ['"Mixed ""Name""" DESC NULLS LAST', { column: 'Mixed "Name"', order: "DESC", nulls: "NULLS LAST" }],
    [
      "lower(email::text) text_pattern_ops DESC",
      { expression: "lower(email::text)", opclass: "text_pattern_ops", order: "DESC" },
    ],
    ["app.norm(a, b) COLLATE NOCASE ASC", { expression: "app.norm(a, b)", collate: "NOCASE", order: "ASC" }],
    ["(a || b) DESC", { expression: "(a || b)", order: "DESC" }],
    // Anything else is one expression.
    ["a + b", { expression: "a + b" }],
    ["x IS NULL", { expression: "x IS NULL" }],
    ["NOT flag", { expression: "NOT flag" }],
    ["a b c", { expression: "a b c" }],
    ["lower(name)::text DESC", { expression: "lower(name)::text DESC" }],
  ])("%s", (text, key) => {
    expect(splitIndexKey(text)).toEqual(key);
  });
});

describe("sqlValueLiteral", () => {
  // Each literal must read back as the same bytes on its server, in a form the migration checker admits.
  it.each<[string, Dialect, boolean, string]>([
    ["it's", "postgres", false, "'it''s'"],
    ["a\\b", "postgres", false, "'a\\b'"],
    ["a\u0001b\u0000", "postgres", false, "('a' || chr(1) || 'b' || chr(0))"],
    ["", "postgres", true, "'\\x'::bytea"],
    ["\u0000\u0000", "postgres", true, "'\\x0000'::bytea"],
    ["it's", "mysql", false, "'it''s'"],
    ["tab\there", "mysql", false, "'tab\there'"],
    ["a\\b", "mysql", false, "X'615c62'"],
    ["\u0000\u0000", "mysql", true, "X'0000'"],
    ["", "mysql", true, "X''"],
    ["é", "mysql", true, "X'c3a9'"],
    ["a\u0007", "sqlite", false, "('a' || char(7))"],
    ["a\\b", "sqlite", false, "'a\\b'"],
    ["it's", "mssql", false, "'it''s'"],
  ])("%j on %s (bytes: %s)", (text, dialect, binary, literal) => {
    expect(sqlValueLiteral(text, dialect, { binary })).toBe(literal);
  });
});
