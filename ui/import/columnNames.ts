// A column's name is a name wherever it stands, but the DDL importer's grammar
// takes some words the servers leave unreserved (PostgreSQL's "info", which
// pg_dump writes bare) for its own keywords and refuses the whole CREATE
// TABLE. So the name that opens each column definition is handed over quoted,
// as the server reads it: PostgreSQL folds a bare name to lower case; and so
// is each column a table's key or reference lists (MariaDB's `sequence`).
import { sqlDialects } from "../dbml";
import type { ImportDialect } from "./statementScanner";

/** Words that open a table constraint or clause, not a column. */
const CLAUSE_WORDS = new Set([
  "CONSTRAINT",
  "PRIMARY",
  "UNIQUE",
  "CHECK",
  "FOREIGN",
  "KEY",
  "INDEX",
  "FULLTEXT",
  "SPATIAL",
  "EXCLUDE",
  "LIKE",
  "PERIOD",
]);

const WORD = /[A-Za-z_][A-Za-z0-9_$]*/y;

/** The offset after the quoted run that opens at `i`. */
function afterQuote(text: string, i: number): number {
  const q = text[i];
  let j = i + 1;
  while (j < text.length) {
    if (text[j] === q && text[j + 1] === q) j += 2;
    else if (text[j] === q) return j + 1;
    else j++;
  }
  return j;
}

/** A CREATE TABLE statement's text with the bare name of each column definition quoted; any other text as it is. */
export function quoteColumnNames(text: string, dialect: ImportDialect): string {
  if (!/^CREATE\s+(?:(?:GLOBAL|LOCAL|TEMPORARY|TEMP|UNLOGGED)\s+)*TABLE\b/i.test(text)) return text;
  const quote = (word: string) => sqlDialects[dialect].lexicon.bareName?.(word) ?? word;
  let out = "";
  let depth = 0;
  let itemStart = false;
  // The item's first word, its last two words at its own level, and whether the list open is of key columns.
  let first = "";
  let words: string[] = [];
  let keyList = false;
  let partStart = false;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === "'" || c === '"' || c === "`") {
      const end = afterQuote(text, i);
      out += text.slice(i, end);
      if (depth === 1) words = [...words.slice(-1), text.slice(i, end)];
      i = end;
      itemStart = false;
      partStart = false;
      continue;
    }
    if (/[A-Za-z_]/.test(c)) {
      WORD.lastIndex = i;
      const word = WORD.exec(text)![0];
      i += word.length;
      if (depth === 1 && itemStart) {
        itemStart = false;
        first = word.toUpperCase();
        words = [first];
        out += CLAUSE_WORDS.has(first) ? word : quote(word);
        continue;
      }
      if (depth === 1) words = [...words.slice(-1), word.toUpperCase()];
      out += depth === 2 && keyList && partStart && keyColumnEnds(text, i) ? quote(word) : word;
      partStart = false;
      continue;
    }
    if (c === "(") {
      depth++;
      if (depth === 1) [itemStart, first, words] = [true, "", []];
      if (depth === 2) {
        const [before, last] = words.length === 2 ? words : ["", words[0] ?? ""];
        keyList = (KEY_ITEMS.has(first) && last !== "CHECK") || before === "REFERENCES";
        partStart = true;
      }
    } else if (c === ")") depth--;
    else if (c === "," && depth === 1) itemStart = true;
    else if (c === "," && depth === 2) partStart = true;
    else if (!/\s/.test(c)) [itemStart, partStart] = [false, false];
    out += c;
    i++;
  }
  return out;
}

/** Items whose first list names key columns. */
const KEY_ITEMS = new Set(["CONSTRAINT", "PRIMARY", "UNIQUE", "KEY", "INDEX", "FOREIGN", "FULLTEXT", "SPATIAL"]);

/** Whether the word that ends at `at` is a whole key column: a comma, the list's end, a prefix length or an order follows. */
function keyColumnEnds(text: string, at: number): boolean {
  return /^\s*(?:[,)]|\(\s*\d+\s*\)|(?:ASC|DESC)(?![A-Za-z0-9_$]))/iy.test(text.slice(at, at + 40));
}
