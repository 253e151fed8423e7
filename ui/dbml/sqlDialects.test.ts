import { describe, expect, it } from "vitest";
import { splitIndexKey, type IndexKey } from "./sqlDialects";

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
