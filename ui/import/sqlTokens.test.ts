import { describe, expect, it } from "vitest";
import { sqlTokens, type SqlToken } from "./sqlTokens";

/** The tokenizer's rules written as regular expressions, one character at a time: what the fast loop must match. */
function byExpressions(text: string, backslashEscapes = false): SqlToken[] {
  const toks: SqlToken[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/\s/.test(c)) {
      i++;
      continue;
    }
    const start = i;
    if (c === '"' || c === "`" || c === "'") {
      let j = i + 1;
      const escapes = backslashEscapes && c !== "`";
      while (j < text.length && !(text[j] === c && text[j + 1] !== c))
        j += text[j] === c || (escapes && text[j] === "\\") ? 2 : 1;
      const end = Math.min(j + 1, text.length);
      const body = text
        .slice(i + 1, end - 1)
        .split(c + c)
        .join(c);
      toks.push({
        kind: c === "'" ? "string" : "quoted",
        value: c === "'" ? text.slice(start, end) : body,
        start,
        end,
      });
      i = end;
    } else if (/[A-Za-z_\u0080-\uffff]/.test(c)) {
      let j = i + 1;
      while (j < text.length && /[\w$\u0080-\uffff]/.test(text[j])) j++;
      toks.push({ kind: "word", value: text.slice(i, j), start, end: j });
      i = j;
    } else if (/[0-9]/.test(c)) {
      let j = i + 1;
      while (j < text.length && /[\w.]/.test(text[j])) j++;
      toks.push({ kind: "number", value: text.slice(i, j), start, end: j });
      i = j;
    } else {
      const len = text.slice(i, i + 2) === "::" ? 2 : 1;
      toks.push({ kind: "op", value: text.slice(i, i + len), start, end: i + len });
      i += len;
    }
  }
  return toks;
}

describe("sqlTokens", () => {
  it("reads words, quoted names, strings, numbers and marks", () => {
    expect(
      sqlTokens(`CREATE TABLE "a""b".t$1 (x numeric(10,2) DEFAULT 'it''s'::text, é int);`).map((t) => [
        t.kind,
        t.value,
      ]),
    ).toEqual([
      ["word", "CREATE"],
      ["word", "TABLE"],
      ["quoted", 'a"b'],
      ["op", "."],
      ["word", "t$1"],
      ["op", "("],
      ["word", "x"],
      ["word", "numeric"],
      ["op", "("],
      ["number", "10"],
      ["op", ","],
      ["number", "2"],
      ["op", ")"],
      ["word", "DEFAULT"],
      ["string", "'it''s'"],
      ["op", "::"],
      ["word", "text"],
      ["op", ","],
      ["word", "é"],
      ["word", "int"],
      ["op", ")"],
      ["op", ";"],
    ]);
  });

  it.each([
    ["unterminated quotes", `a "b`, `'c`, "`d", `'e''`],
    ["backslashes", `'a\\'b' "c\\"d" \`e\\\`f\``, `'\\\\' x`, `'a\\`],
    ["unicode spaces and letters", "a\u00a0b\u2028c\ufeffd\u3000e", "x\u00a0y", "Ω\u2003ж", "\ud83d\ude00x"],
    ["numbers", "1.5e10 0x1F 12abc_3 1..2 3$ 4.x", "::int 1::text :: : :::"],
    ["control and other marks", "\u0000a\u0007b\u000bc\u001fd", "@#%^&*+-/<>=!~|?[]{}\\"],
  ])("matches its rules on %s", (_, ...texts) => {
    for (const text of texts)
      for (const escapes of [false, true]) expect(sqlTokens(text, escapes)).toEqual(byExpressions(text, escapes));
  });

  it("gives each reader its own list of a text read again", () => {
    const first = sqlTokens("ALTER TABLE t ADD x int;");
    first.pop();
    expect(sqlTokens("ALTER TABLE t ADD x int;").map((t) => t.value)).toEqual([
      "ALTER",
      "TABLE",
      "t",
      "ADD",
      "x",
      "int",
      ";",
    ]);
    expect(sqlTokens("'a\\'b'", true)).toHaveLength(1);
    expect(sqlTokens("'a\\'b'")).toHaveLength(3);
  });

  it("matches its rules on generated text", () => {
    const alphabet = [
      "a",
      "Z",
      "_",
      "$",
      "0",
      "9",
      ".",
      ":",
      "'",
      '"',
      "`",
      "\\",
      " ",
      "\n",
      "\u00a0",
      "é",
      "\u2029",
      "(",
      ";",
      "-",
    ];
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    for (let n = 0; n < 2000; n++) {
      const text = Array.from({ length: next() % 24 }, () => alphabet[next() % alphabet.length]).join("");
      for (const escapes of [false, true]) expect(sqlTokens(text, escapes)).toEqual(byExpressions(text, escapes));
    }
  });
});
