// The words, quoted names, strings, numbers and marks of a statement's text, for the import's
// readers of what the importer drops. With backslashEscapes, as MySQL reads them, a backslash in a
// string or a double-quoted name escapes the next character.
export interface SqlToken {
  kind: "word" | "quoted" | "string" | "number" | "op";
  /** The name for words and quoted names, else the text. */
  value: string;
  start: number;
  end: number;
}

export function sqlTokens(text: string, backslashEscapes = false): SqlToken[] {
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
      const two = text.slice(i, i + 2);
      const len = two === "::" ? 2 : 1;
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
