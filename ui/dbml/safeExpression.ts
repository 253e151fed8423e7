import type { Dialect } from "./model";

/** Characters that open a quoted run in each dialect ("[" is closed by "]"). */
export const dialectQuoteChars: Record<Dialect, readonly string[]> = {
  postgres: ["'", '"'],
  mysql: ["'", '"', "`"],
  sqlite: ["'", '"', "`", "["],
  mssql: ["'", '"', "["],
};

const TYPE_ALPHABET = /^[A-Za-z0-9_ (),.'"[\]]*$/;

/**
 * A literal cast to a type, as PostgreSQL reports a typed default
 * ('\x'::bytea, ''::character varying): a backslash in it is text, as every
 * session of a supported server (and the apply's) reads standard strings.
 */
const PG_LITERAL_CAST =
  /^'(?:[^'\u0000-\u001f\u007f]|'')*'::[A-Za-z_]\w*(?:\.[A-Za-z_]\w*)?(?: [A-Za-z_]\w*)*(?:\(\d+(?:, ?\d+)?\))?(?:\[\])?$/;

/**
 * Whether a text taken from a document (a type, a default, a check, an index
 * expression) may be written into generated SQL unchanged: balanced quotes and
 * parentheses, no comment that reaches past the text, no statement separator.
 * A semicolon is refused anywhere outside quoted runs and comments, not only at
 * depth 0: the statement splitter that applies a migration does not track
 * parentheses, so "(0; DROP TABLE users; SELECT 1)" would become three statements.
 */
export function isSafeExpression(text: string, dialect: Dialect, isType = false): boolean {
  if (typeof text !== "string") return false;
  if (dialect === "postgres" && !isType && PG_LITERAL_CAST.test(text)) return true;
  const quotes = dialectQuoteChars[dialect];
  if (!quotes) return false;
  if (isType && !TYPE_ALPHABET.test(text)) return false;
  const bracketQuotes = quotes.includes("[");
  let depth = 0;
  let closer: string | null = null;
  let inComment = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    const next = text[i + 1];
    if (inComment) {
      if (c === "/" && next === "*") return false;
      if (c === "*" && next === "/") {
        inComment = false;
        i++;
      }
      continue;
    }
    if (closer !== null) {
      if (c === "\\") return false;
      if (c === closer) {
        if (closer !== "]" && next === closer) {
          i++;
          continue;
        }
        closer = null;
      }
      continue;
    }
    if (c === "-" && next === "-") return false;
    if (c === "/" && next === "*") {
      const third = text[i + 2];
      if (third === "!" || third === "M") return false;
      inComment = true;
      i++;
      continue;
    }
    if (quotes.includes(c)) {
      closer = c === "[" ? "]" : c;
      continue;
    }
    switch (c) {
      case "$":
        if (dialect === "postgres") return false;
        break;
      case "`":
        return false;
      case "]":
        if (bracketQuotes) return false;
        break;
      case ";":
      case "#":
      case "\0":
        return false;
      case "(":
        depth++;
        break;
      case ")":
        depth--;
        if (depth < 0) return false;
        break;
    }
  }
  return depth === 0 && closer === null && !inComment;
}
