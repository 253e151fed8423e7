import { describe, expect, it } from "vitest";
import {
  lexDbml,
  lexStream,
  V_COLON,
  V_COMMA,
  V_DOT,
  V_GT,
  V_LBRACE,
  V_LBRACKET,
  V_LPAREN,
  V_LT,
  V_LTGT,
  V_MINUS,
  V_RBRACE,
  V_RBRACKET,
  V_RPAREN,
} from "./lexer";

const kinds = (text: string) => lexDbml(text).tokens.map((t) => `${t.kind}:${t.value}`);

describe("lexDbml", () => {
  it("yields only eof for the empty text", () => {
    const r = lexDbml("");
    expect(r.tokens).toEqual([{ kind: "eof", value: "", span: { from: 0, to: 0 }, content: { from: 0, to: 0 } }]);
    expect(r.diagnostics).toEqual([]);
  });

  it("reads a CR LF line as words, a brace and one newline at the line feed", () => {
    const r = lexDbml("Table users {\r\n");
    expect(r.tokens.map((t) => [t.kind, t.value, t.span.from, t.span.to])).toEqual([
      ["word", "Table", 0, 5],
      ["word", "users", 6, 11],
      ["symbol", "{", 12, 13],
      ["newline", "\n", 14, 15],
      ["eof", "", 15, 15],
    ]);
  });

  it.each([
    ["'it\\'s'", "string", "it's"],
    ['"a\\qb"', "identifier", "aqb"],
    ["'a\\nb'", "string", "a\nb"],
    ["'tab\\there\\r'", "string", "tab\there\r"],
    ["`now()`", "expression", "now()"],
    ["`a\nb`", "expression", "a\nb"],
    ["'a\\\nb'", "string", "a\nb"], // an escaped raw line feed continues the value
    ["''", "string", ""],
    ["'''x'''", "string", "x"],
    ["'''it's'''", "string", "it's"],
    ["'''a'b''c\\'''d'''", "string", "a'b''c'''d"],
    ['"a\'`b"', "identifier", "a'`b"],
    ["'a\"\\\\b'", "string", 'a"\\b'],
    ["'caf\\u00e9'", "string", "café"],
    ['"\\u00C9t\\u00e9"', "identifier", "Été"],
    ["'\\uD83D\\uDE00'", "string", "😀"],
    ["`\\u0041`", "expression", "A"],
    // Fewer than four hexadecimal digits: the letter stands for itself.
    ["'\\u00e'", "string", "u00e"],
    ["'\\uzzzz'", "string", "uzzzz"],
  ])("reads the quoted value %j", (text, kind, value) => {
    const r = lexDbml(text);
    expect(r.diagnostics).toEqual([]);
    expect(r.tokens[0]).toMatchObject({ kind, value, span: { from: 0, to: text.length } });
    expect(r.tokens[1].kind).toBe("eof");
  });

  it.each([
    ["x '''a\\n'''", 1, { from: 2, to: 11 }, { from: 5, to: 8 }],
    ["''''''", 0, { from: 0, to: 6 }, { from: 3, to: 3 }],
    ["'' x", 0, { from: 0, to: 2 }, { from: 1, to: 1 }],
    ["x ''", 1, { from: 2, to: 4 }, { from: 3, to: 3 }],
    ['"a b"', 0, { from: 0, to: 5 }, { from: 1, to: 4 }],
    ["`e`", 0, { from: 0, to: 3 }, { from: 1, to: 2 }],
    ["'abc\n", 0, { from: 0, to: 4 }, { from: 0, to: 4 }],
    ["'''abc", 0, { from: 0, to: 6 }, { from: 0, to: 6 }],
    ["word", 0, { from: 0, to: 4 }, { from: 0, to: 4 }],
  ])("gives %j's token %i the raw content between its delimiters", (text, at, span, content) => {
    const t = lexDbml(text).tokens[at];
    expect([t.span, t.content]).toEqual([span, content]);
  });

  it("gives each symbol the value id the parser tells it by", () => {
    const ids: Array<[string, number]> = [
      ["<>", V_LTGT],
      ["{", V_LBRACE],
      ["}", V_RBRACE],
      ["[", V_LBRACKET],
      ["]", V_RBRACKET],
      ["(", V_LPAREN],
      [")", V_RPAREN],
      [":", V_COLON],
      [",", V_COMMA],
      [".", V_DOT],
      ["<", V_LT],
      [">", V_GT],
      ["-", V_MINUS],
    ];
    const { stream } = lexStream(ids.map(([s]) => s).join(" "));
    expect(ids.map((_, i) => [stream.value(i), stream.valueId[i]])).toEqual(ids);
  });

  it("dedents a triple-quoted note opened at a line end and closed on its own line", () => {
    const text = "Note: '''\n    first line\n      indented\n\n    last\n    '''";
    const t = lexDbml(text).tokens[2];
    expect(t.kind).toBe("string");
    expect(t.value).toBe("first line\n  indented\n\nlast\n");
  });

  it("dedents CR LF lines and keeps a blank line longer than the indent as its excess", () => {
    expect(lexDbml("'''\r\n  a\r\n     \r\n  b'''").tokens[0].value).toBe("a\n   \nb");
    expect(lexDbml("'''   '''").tokens[0].value).toBe("");
  });

  it("keeps the line structure of block comments", () => {
    expect(kinds("/* one\ntwo\nthree */")).toEqual(["newline:\n", "newline:\n", "eof:"]);
    expect(kinds("a /*/ b */ c")).toEqual(["word:a", "word:c", "eof:"]);
    expect(kinds("a // comment\nb")).toEqual(["word:a", "newline:\n", "word:b", "eof:"]);
  });

  it.each([
    ["a/b", ["word:a", "invalid:/", "word:b", "eof:"]],
    ["a\u00a0b", ["word:a", "invalid:\u00a0", "word:b", "eof:"]],
    ["a\fb", ["word:a", "invalid:\f", "word:b", "eof:"]],
    ["a\vb\u3000c", ["word:a", "invalid:\v", "word:b", "invalid:\u3000", "word:c", "eof:"]],
    ["a\ufeffb\tc\r\nd", ["word:a", "word:b", "word:c", "newline:\n", "word:d", "eof:"]],
    ["x\u00e9\u2028y", ["word:x\u00e9", "invalid:\u2028", "word:y", "eof:"]],
    [
      "名前\u3001\u3000x\u2fff\u205fy\u3001\ufeffz",
      ["word:名前\u3001", "invalid:\u3000", "word:x\u2fff", "invalid:\u205f", "word:y\u3001", "word:z", "eof:"],
    ],
    ["1.5", ["word:1", "symbol:.", "word:5", "eof:"]],
    ["-1", ["symbol:-", "word:1", "eof:"]],
    ["a<>b<c>", ["word:a", "symbol:<>", "word:b", "symbol:<", "word:c", "symbol:>", "eof:"]],
    ["<<>< >a<", ["symbol:<", "symbol:<>", "symbol:<", "symbol:>", "word:a", "symbol:<", "eof:"]],
    ["#4779ad $x int4 名前 *", ["word:#4779ad", "word:$x", "word:int4", "word:名前", "word:*", "eof:"]],
    ["{}[]():,.+;", [..."{}[]():,.+;"].map((c) => `symbol:${c}`).concat("eof:")],
  ])("splits %j into words, symbols and invalid characters without diagnostics", (text, expected) => {
    expect(kinds(text)).toEqual(expected);
    expect(lexDbml(text).diagnostics).toEqual([]);
  });

  it("reports an unterminated single-line value up to its line end and goes on", () => {
    const r = lexDbml("'abc\nnext");
    expect(r.tokens.map((t) => [t.kind, t.value, t.span.from, t.span.to])).toEqual([
      ["invalid", "'abc", 0, 4],
      ["newline", "\n", 4, 5],
      ["word", "next", 5, 9],
      ["eof", "", 9, 9],
    ]);
    expect(r.diagnostics).toEqual([
      { code: "DBML_LEX", severity: "error", message: "Unterminated quoted value", span: { from: 0, to: 4 } },
    ]);
  });

  it("ends an unterminated value at the line feed that stopped it, past line feeds it escaped", () => {
    for (const [text, invalid, after] of [
      ["'a\\\nb\nc", "'a\\\nb", ["c"]],
      ['"a\\\nb\\\nc d\ne', '"a\\\nb\\\nc d', ["e"]],
      // An escaped backslash leaves the line feed unescaped.
      ["'a\\\\\nb", "'a\\\\", ["b"]],
      ["'a\\\r\nb", "'a\\\r", ["b"]],
    ] as const) {
      const r = lexDbml(text);
      expect(
        r.tokens.filter((t) => t.kind === "invalid").map((t) => t.value),
        text,
      ).toEqual([invalid]);
      expect(
        r.tokens.filter((t) => t.kind === "word").map((t) => t.value),
        text,
      ).toEqual(after);
      expect(
        r.diagnostics.map((d) => [d.message, d.span?.to]),
        text,
      ).toEqual([["Unterminated quoted value", invalid.length]]);
    }
  });

  it("ends an unclosed backtick at its own line and reads the following lines normally", () => {
    const lines = Array.from({ length: 10 }, (_, i) => `w${i + 1}`);
    lines[2] = "x `open";
    const r = lexDbml(lines.join("\n"));
    const invalid = r.tokens.filter((t) => t.kind === "invalid");
    expect(invalid).toHaveLength(1);
    expect(invalid[0].value).toBe("`open");
    expect(r.tokens.filter((t) => t.kind === "word").map((t) => t.value)).toEqual([
      "w1",
      "w2",
      "x",
      "w4",
      "w5",
      "w6",
      "w7",
      "w8",
      "w9",
      "w10",
    ]);
    expect(r.diagnostics.map((d) => d.message)).toEqual(["Unterminated quoted value"]);
  });

  it("ends an unclosed triple-quoted string at the end of its opening line", () => {
    const r = lexDbml("Note: '''abc\nTable t");
    expect(r.tokens[2]).toMatchObject({ kind: "invalid", value: "'''abc" });
    expect(kinds("Note: '''abc\nTable t").slice(3)).toEqual(["newline:\n", "word:Table", "word:t", "eof:"]);
  });

  it("reports an unclosed block comment as two invalid characters and reads on", () => {
    const r = lexDbml("a /* b c");
    expect(kinds("a /* b c")).toEqual(["word:a", "invalid:/*", "word:b", "word:c", "eof:"]);
    expect(r.diagnostics).toEqual([
      { code: "DBML_LEX", severity: "error", message: "Unterminated comment", span: { from: 2, to: 4 } },
    ]);
  });

  it("tells apart words of one hash and length, in either order", () => {
    // "Aa" and "BB" have the same hash in the lexer's word table.
    for (const [a, b] of [
      ["Aa", "BB"],
      ["BB", "Aa"],
    ]) {
      const { stream } = lexStream(`${a} ${b} ${a}Aa ${b}BB ${b} ${a}`);
      const words = Array.from({ length: 6 }, (_, i) => stream.value(i));
      expect(words).toEqual([a, b, `${a}Aa`, `${b}BB`, b, a]);
      expect(stream.valueId[0]).toBe(stream.valueId[5]);
      expect(stream.valueId[1]).toBe(stream.valueId[4]);
    }
  });

  it("skips a byte-order mark but counts it in offsets", () => {
    const r = lexDbml("\ufeffTable");
    expect(r.tokens[0]).toMatchObject({ kind: "word", value: "Table", span: { from: 1, to: 6 } });
  });

  it("counts offsets in UTF-16 code units", () => {
    const r = lexDbml("😀 x");
    expect(r.tokens[0]).toMatchObject({ kind: "word", value: "😀", span: { from: 0, to: 2 } });
    expect(r.tokens[1].span).toEqual({ from: 3, to: 4 });
  });
});
