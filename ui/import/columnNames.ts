// A column's name is a name wherever it stands, but the DDL importer's grammar
// takes some words the servers leave unreserved (PostgreSQL's "info", which
// pg_dump writes bare) for its own keywords and refuses the whole CREATE
// TABLE. So the name that opens each column definition is handed over quoted,
// as the server reads it: PostgreSQL folds a bare name to lower case.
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
  let out = "";
  let depth = 0;
  let itemStart = false;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === "'" || c === '"' || c === "`") {
      const end = afterQuote(text, i);
      out += text.slice(i, end);
      i = end;
      itemStart = false;
      continue;
    }
    if (depth === 1 && itemStart && /[A-Za-z_]/.test(c)) {
      WORD.lastIndex = i;
      const word = WORD.exec(text)![0];
      itemStart = false;
      i += word.length;
      if (CLAUSE_WORDS.has(word.toUpperCase())) out += word;
      else out += sqlDialects[dialect].lexicon.bareName?.(word) ?? word;
      continue;
    }
    if (c === "(") {
      depth++;
      if (depth === 1) itemStart = true;
    } else if (c === ")") depth--;
    else if (c === "," && depth === 1) itemStart = true;
    else if (!/\s/.test(c)) itemStart = false;
    out += c;
    i++;
  }
  return out;
}
