import { describe, expect, it } from "vitest";
import type { DefaultValue, Dialect } from "../model";
import { defaultMeaning, fittedName, splitIndexKey, sqlDialects, sqlValueLiteral, type IndexKey } from ".";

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
    // MySQL's prefix lengths, right after a quoted name.
    ["`key_`(764)", { column: "key_", prefix: 764 }],
    ["`a``b` (40) DESC", { column: "a`b", prefix: 40, order: "DESC" }],
    ['"el_to"(40)', { column: "el_to", prefix: 40 }],
    ["name(10)", { expression: "name(10)" }],
    ["`a`(x)", { expression: "`a`(x)" }],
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
    // National, or a character outside the database's code page is lost.
    ["it's 日本", "mssql", false, "N'it''s 日本'"],
  ])("%j on %s (bytes: %s)", (text, dialect, binary, literal) => {
    expect(sqlValueLiteral(text, dialect, { binary })).toBe(literal);
  });
});

describe("defaultMeaning", () => {
  const d = (kind: DefaultValue["kind"], value: string): DefaultValue => ({ kind, value });
  const s = (value: string) => d("string", value);
  const e = (value: string) => d("expression", value);
  const n = (value: string) => d("number", value);
  // A document's default beside the form its server reads back (taken from real reads), and whether they are one.
  it.each<[Dialect, DefaultValue | undefined, DefaultValue | undefined, boolean]>([
    ["postgres", s("x"), e("'x'::text"), true],
    ["postgres", s("it's"), e("'it''s'::character varying"), true],
    ["postgres", s("ab"), e("'ab'::bpchar"), true],
    ["postgres", s("a\\b"), e("'a\\b'::text"), true],
    ["postgres", s(""), e("''::text"), true],
    ["postgres", s("\u0000\u0001"), e("'\\x0001'::bytea"), true],
    ["postgres", s(""), e("'\\x'::bytea"), true],
    ["postgres", s("a\u0001b"), e("(('a'::text || chr(1)) || 'b'::text)"), true],
    ["postgres", e("('a' || chr(1) || 'b')"), e("(('a'::text || chr(1)) || 'b'::text)"), true],
    ["postgres", s("2020-01-01"), e("'2020-01-01'::date"), true],
    ["postgres", s("{1,2}"), e("'{1,2}'::integer[]"), true],
    ["postgres", n("-5"), e("'-5'::integer"), true],
    ["postgres", n("-1.5e3"), e("'-1500'::numeric"), true],
    ["postgres", n("10000000000"), e("'10000000000'::bigint"), true],
    ["postgres", n("1.5"), e("1.5"), true],
    ["postgres", s("7"), e("7"), true],
    ["postgres", n("5"), e("'5'::text"), true],
    ["postgres", d("boolean", "true"), e("true"), true],
    ["postgres", d("null", "null"), undefined, true],
    ["postgres", d("null", "null"), e("NULL::character varying"), true],
    ["postgres", e("current_timestamp"), e("CURRENT_TIMESTAMP"), true],
    ["postgres", e("1+2"), e("(1 + 2)"), true],
    ["postgres", e("'a' || 'b'"), e("('a'::text || 'b'::text)"), true],
    // Different values stay different.
    ["postgres", s("x"), e("'y'::text"), false],
    ["postgres", s("5.0"), e("5"), false],
    ["postgres", s("X"), e("'x'::text"), false],
    ["postgres", e("now()"), e("CURRENT_TIMESTAMP"), false],
    ["postgres", n("1"), e("'1'::boolean"), false],
    ["postgres", s("\u00ff"), e("'\\xff'::bytea"), false],
    ["postgres", d("null", "null"), s(""), false],
    ["postgres", e('lower("Name")'), e('lower("name")'), false],
    ["mysql", n("1.5"), n("1.50"), true],
    ["mysql", d("boolean", "true"), n("1"), true],
    ["mysql", d("boolean", "false"), n("0"), true],
    ["mysql", n("-1.5e3"), n("-1500"), true],
    ["mysql", s("7"), n("7"), true],
    ["mysql", d("null", "null"), undefined, true],
    ["mysql", e("now()"), e("current_timestamp()"), true],
    ["mysql", e("CURRENT_TIMESTAMP(3)"), e("current_timestamp(3)"), true],
    ["mysql", e("current_date"), e("curdate()"), true],
    ["mysql", e("X'610162'"), s("a\u0001b"), true],
    ["mysql", e("'a\\\\b'"), s("a\\b"), true],
    ["mysql", e("1+2"), e("(1 + 2)"), true],
    ["mysql", e("concat('a', 'b')"), e("concat('a','b')"), true],
    ["mysql", e("'a' || 'b'"), s("ab"), false],
    ["mysql", s("b"), s("B"), false],
    ["mysql", n("2"), d("boolean", "true"), false],
    ["sqlite", s("x"), e("'x'"), true],
    ["sqlite", s("a\u0001b"), e("'a' || char(1) || 'b'"), true],
    ["sqlite", d("null", "null"), e("NULL"), true],
    ["sqlite", n("+10"), e("10"), true],
    ["sqlite", e("(1+2)"), e("1+2"), true],
    ["sqlite", e("current_timestamp"), e("CURRENT_TIMESTAMP"), true],
    ["sqlite", d("boolean", "true"), e("1"), true],
    ["sqlite", s("5"), e("5"), false],
    ["sqlite", e("X'00'"), s("\u0000"), false],
  ])("%s: %j and %j are one: %s", (dialect, document, read, same) => {
    expect(defaultMeaning(document, dialect) === defaultMeaning(read, dialect)).toBe(same);
  });
});

describe("names cut to a server's limit", () => {
  const pg = sqlDialects.postgres.serverObjectName!;
  // PostgreSQL counts 63 bytes of UTF-8 (a lone surrogate is written as U+FFFD, three), MySQL 64 characters.
  it.each<[string, string, string]>([
    ["two-byte characters", fittedName("é".repeat(40), "x_key", "postgres"), `${"é".repeat(28)}_x_key`],
    ["fits whole", fittedName(`${"é".repeat(28)}x`, "k", "postgres"), `${"é".repeat(28)}x_k`],
    ["a pair is never split", pg("😀".repeat(20), [], "pkey"), `${"😀".repeat(14)}_pkey`],
    ["columns cut too, at a character's end", pg("ab", ["ü".repeat(30), "c"], "fkey"), `ab_${"ü".repeat(27)}_fkey`],
    ["lone surrogates", fittedName("\ud800".repeat(30), "k", "postgres"), `${"\ud800".repeat(20)}_k`],
    ["characters, not bytes", fittedName("😀".repeat(70), "a_key", "mysql"), `${"😀".repeat(58)}_a_key`],
  ])("%s", (_, name, expected) => {
    expect(name).toBe(expected);
  });
});
