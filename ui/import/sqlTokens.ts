// The words, quoted names, strings, numbers and marks of a statement's text, for the import's
// readers of what the importer drops. With backslashEscapes, as MySQL reads them, a backslash in a
// string or a double-quoted name escapes the next character.
import { isDbmlSpace } from "../dbml";

export interface SqlToken {
  kind: "word" | "quoted" | "string" | "number" | "op";
  /** The name for words and quoted names, else the text. */
  value: string;
  start: number;
  end: number;
}

// Character classes by code unit: a regular expression per character made this
// the import's hottest loop. Whitespace is the DBML lexer's (JavaScript's \s);
// every unit from U+0080 up counts as a letter.
const isSpace = isDbmlSpace;
const isLetter = (c: number): boolean => (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c === 95 || c >= 0x80;
const isDigit = (c: number): boolean => c >= 48 && c <= 57;

/**
 * Tokens of the texts read in the current synchronous run, by escaping: an
 * import's stages each read every statement, most of them unchanged. Dropped
 * once the run ends, so an import holds no tokens after it.
 */
let seen: [Map<string, SqlToken[]>, Map<string, SqlToken[]>] | null = null;

export function sqlTokens(text: string, backslashEscapes = false): SqlToken[] {
  if (seen === null) {
    seen = [new Map(), new Map()];
    queueMicrotask(() => (seen = null));
  }
  const known = seen[backslashEscapes ? 1 : 0];
  let toks = known.get(text);
  if (toks === undefined) known.set(text, (toks = tokenize(text, backslashEscapes)));
  // A copy: some readers drop a trailing ";" from their list.
  return toks.slice();
}

function tokenize(text: string, backslashEscapes: boolean): SqlToken[] {
  const toks: SqlToken[] = [];
  const n = text.length;
  let i = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (isSpace(c)) {
      i++;
      continue;
    }
    const start = i;
    // " ` '
    if (c === 34 || c === 96 || c === 39) {
      let j = i + 1;
      const escapes = backslashEscapes && c !== 96;
      while (j < n && !(text.charCodeAt(j) === c && text.charCodeAt(j + 1) !== c))
        j += text.charCodeAt(j) === c || (escapes && text.charCodeAt(j) === 92) ? 2 : 1;
      const end = Math.min(j + 1, n);
      const q = text[i];
      toks.push({
        kind: c === 39 ? "string" : "quoted",
        value: c === 39 ? text.slice(start, end) : text.slice(i + 1, end - 1).replaceAll(q + q, q),
        start,
        end,
      });
      i = end;
    } else if (isLetter(c)) {
      let j = i + 1;
      for (let d = text.charCodeAt(j); j < n && (isLetter(d) || isDigit(d) || d === 36); d = text.charCodeAt(++j));
      toks.push({ kind: "word", value: text.slice(i, j), start, end: j });
      i = j;
    } else if (isDigit(c)) {
      let j = i + 1;
      for (
        let d = text.charCodeAt(j);
        j < n && (isDigit(d) || d === 46 || (isLetter(d) && d < 0x80));
        d = text.charCodeAt(++j)
      );
      toks.push({ kind: "number", value: text.slice(i, j), start, end: j });
      i = j;
    } else {
      const len = c === 58 && text.charCodeAt(i + 1) === 58 ? 2 : 1;
      toks.push({ kind: "op", value: text.slice(i, i + len), start, end: i + len });
      i += len;
    }
  }
  return toks;
}

/** Whether `t` is one of `words`, letters' case aside. */
export const isWord = (t: SqlToken | undefined, ...words: string[]): boolean =>
  t !== undefined && t.kind === "word" && words.includes(t.value.toUpperCase());
export const isOp = (t: SqlToken | undefined, op: string): boolean =>
  t !== undefined && t.kind === "op" && t.value === op;
export const isName = (t: SqlToken | undefined): boolean =>
  t !== undefined && (t.kind === "word" || t.kind === "quoted");

/** Words that end a column's type and begin one of its options, in every dialect the import reads. */
const OPTION_WORDS = new Set([
  "CONSTRAINT",
  "NOT",
  "NULL",
  "DEFAULT",
  "PRIMARY",
  "UNIQUE",
  "CHECK",
  "REFERENCES",
  "COLLATE",
  "GENERATED",
  "AUTO_INCREMENT",
  "AUTOINCREMENT",
  "COMMENT",
  "CHARSET",
  "KEY",
  "ON",
  "VISIBLE",
  "INVISIBLE",
  "COMPRESSED",
  "COLUMN_FORMAT",
  "STORAGE",
  "SRID",
  "AS",
  "DEFERRABLE",
  "INITIALLY",
  "IDENTITY",
]);

/** Whether the token at `i` of a column definition ends its type and opens its options. */
export function optionStart(toks: readonly SqlToken[], i: number): boolean {
  const t = toks[i];
  if (t.kind !== "word") return false;
  const w = t.value.toUpperCase();
  // CHARACTER begins "character varying" as well as MySQL's CHARACTER SET.
  if (w === "CHARACTER") return isWord(toks[i + 1], "SET");
  // WITH and WITHOUT begin "with time zone" as well as MariaDB's [WITH|WITHOUT] SYSTEM VERSIONING.
  if (w === "WITH" || w === "WITHOUT") return isWord(toks[i + 1], "SYSTEM");
  return OPTION_WORDS.has(w);
}

/** Runs of tokens between commas outside parentheses; empty runs left out. */
export function commaParts(toks: readonly SqlToken[]): SqlToken[][] {
  const parts: SqlToken[][] = [[]];
  let depth = 0;
  for (const t of toks) {
    if (isOp(t, "(")) depth++;
    else if (isOp(t, ")")) depth--;
    if (depth === 0 && isOp(t, ",")) parts.push([]);
    else parts[parts.length - 1].push(t);
  }
  return parts.filter((p) => p.length > 0);
}

/** The offset after the group that opens at `i` (a "("), or the end. */
export function groupEnd(toks: readonly SqlToken[], i: number): number {
  let depth = 0;
  for (let j = i; j < toks.length; j++) {
    if (isOp(toks[j], "(")) depth++;
    else if (isOp(toks[j], ")") && --depth === 0) return j + 1;
  }
  return toks.length;
}

/** Words that open a table's item other than a column: MariaDB reserves them all but PERIOD. */
const ITEM_WORDS = [
  "CONSTRAINT",
  "PRIMARY",
  "UNIQUE",
  "KEY",
  "INDEX",
  "FULLTEXT",
  "SPATIAL",
  "CHECK",
  "FOREIGN",
  "LIKE",
];

/** Whether a CREATE TABLE item or an ADD action defines a column. Neither server reserves EXCLUDE,
 * so it opens PostgreSQL's exclusion only where USING or its key list follows. */
export function isColumnItem(item: readonly SqlToken[]): boolean {
  if (isWord(item[0], "PERIOD") && isWord(item[1], "FOR")) return false;
  if (isWord(item[0], "EXCLUDE") && (isWord(item[1], "USING") || isOp(item[1], "("))) return false;
  return isName(item[0]) && !isWord(item[0], ...ITEM_WORDS);
}

/** A possibly qualified name at `i`: its key in lower case and the offset after it. */
export function tableAt(toks: readonly SqlToken[], i: number): [string, number] | undefined {
  const parts: string[] = [];
  let j = i;
  while (isName(toks[j])) {
    parts.push(toks[j].value.toLowerCase());
    j++;
    if (!isOp(toks[j], ".")) break;
    j++;
  }
  return parts.length > 0 ? [parts.join("."), j] : undefined;
}
