// Which tables a kept statement creates and which it names: the subject of
// ALTER TABLE, the table after REFERENCES, the table an index is ON, the
// target of COMMENT ON TABLE and COLUMN. Read from a statement's rewritten
// text (comments blank, literals as placeholders), so no quote of the file
// can hide a name or make one up.
import { sqlDialects } from "../dbml";
import type { ImportDialect } from "./statementScanner";

/** A table as one statement names it. */
export interface TableName {
  /** The parts as written, without their quotes. */
  parts: string[];
  /** The one form that equal names share (see `tableKey`). */
  key: string;
}

export interface NamedTable extends TableName {
  /** Offset of the name in the statement's text. */
  at: number;
}

export interface StatementTables {
  /** The table a CREATE TABLE statement makes. */
  creates: TableName | null;
  /** The tables the statement needs: other than the one it creates. */
  needs: NamedTable[];
}

interface Token {
  text: string;
  /** A name in quotes or brackets: never a keyword, and compared as written. */
  quoted: boolean;
  at: number;
}

function tokens(text: string, dialect: ImportDialect): Token[] {
  const out: Token[] = [];
  const { open, close } = sqlDialects[dialect].lexicon.nameQuote;
  const closers: Record<string, string> = { '"': '"', "'": "'", [open]: close };
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/\s/.test(c)) {
      i++;
    } else if (closers[c] !== undefined) {
      const close = closers[c];
      let j = i + 1;
      let body = "";
      while (j < text.length) {
        if (text[j] === close && text[j + 1] === close) {
          body += close;
          j += 2;
        } else if (text[j] === close) break;
        else body += text[j++];
      }
      // A single-quoted literal is no name: it stands as punctuation.
      out.push(c === "'" ? { text: "'", quoted: false, at: i } : { text: body, quoted: true, at: i });
      i = j + 1;
    } else if (/[\p{L}_#@]/u.test(c)) {
      let j = i + 1;
      while (j < text.length && /[\p{L}\p{N}_$#@]/u.test(text[j])) j++;
      out.push({ text: text.slice(i, j), quoted: false, at: i });
      i = j;
    } else {
      out.push({ text: c, quoted: false, at: i });
      i++;
    }
  }
  return out;
}

/**
 * The form equal names share: a name without quotes in lower case; without a
 * schema, the dialect's default schema (MySQL's schema is its database, which
 * a dump names once for all its tables, so only the table counts there).
 */
export function tableKey(parts: readonly string[], quoted: readonly boolean[], dialect: ImportDialect): string {
  const fold = (k: number) => (quoted[k] ? parts[k] : parts[k].toLowerCase());
  const n = parts.length;
  const table = fold(n - 1);
  const defaultSchema = sqlDialects[dialect].defaultSchema ?? null;
  if (defaultSchema === null) return JSON.stringify([table]);
  return JSON.stringify([n > 1 ? fold(n - 2) : defaultSchema, table]);
}

export function statementTables(text: string, dialect: ImportDialect): StatementTables {
  const ts = tokens(text, dialect);
  const word = (k: number, ...words: string[]) =>
    ts[k] !== undefined && !ts[k].quoted && words.includes(ts[k].text.toUpperCase());
  /** The dotted name starting at token k, and the token after it. */
  const nameAt = (k: number): [NamedTable, number] | null => {
    const parts: string[] = [];
    const quoted: boolean[] = [];
    let j = k;
    for (;;) {
      const t = ts[j];
      if (t === undefined || (!t.quoted && !/^[\p{L}_#@]/u.test(t.text))) return null;
      parts.push(t.text);
      quoted.push(t.quoted);
      j++;
      if (ts[j]?.text !== "." || ts[j].quoted) break;
      j++;
    }
    return [{ parts, key: tableKey(parts, quoted, dialect), at: ts[k].at }, j];
  };
  const skip = (k: number, ...words: string[][]) => {
    for (const w of words) {
      let ok = true;
      for (let n = 0; n < w.length; n++) if (!word(k + n, w[n])) ok = false;
      if (ok) k += w.length;
    }
    return k;
  };

  let creates: TableName | null = null;
  const needs: NamedTable[] = [];
  const need = (k: number) => {
    const found = nameAt(k);
    if (found) needs.push(found[0]);
    return found;
  };
  const first = ts[0]?.text.toUpperCase();
  if (first === "CREATE") {
    let k = 1;
    while (ts[k] && !ts[k].quoted && !word(k, "TABLE", "INDEX") && /^[A-Za-z]+$/.test(ts[k].text)) k++;
    if (word(k, "TABLE")) {
      const found = nameAt(skip(k + 1, ["IF", "NOT", "EXISTS"]));
      if (found) creates = { parts: found[0].parts, key: found[0].key };
    } else if (word(k, "INDEX")) {
      // The first ON outside parentheses names the table.
      let depth = 0;
      for (let j = k + 1; j < ts.length; j++) {
        if (ts[j].text === "(" && !ts[j].quoted) depth++;
        else if (ts[j].text === ")" && !ts[j].quoted) depth--;
        else if (depth === 0 && word(j, "ON")) {
          need(skip(j + 1, ["ONLY"]));
          break;
        }
      }
    }
  } else if (first === "ALTER" && word(1, "TABLE")) {
    need(skip(2, ["ONLY"], ["IF", "EXISTS"], ["ONLY"]));
  } else if (first === "COMMENT" && word(1, "ON") && word(2, "TABLE", "COLUMN")) {
    const found = nameAt(3);
    if (found && word(2, "COLUMN")) {
      // The last part is the column.
      const [name] = found;
      const parts = name.parts.slice(0, -1);
      if (parts.length > 0) {
        const quoted = parts.map((_, n) => ts[3 + 2 * n].quoted);
        needs.push({ parts, key: tableKey(parts, quoted, dialect), at: name.at });
      }
    } else if (found) needs.push(found[0]);
  }
  for (let k = 0; k < ts.length; k++) if (word(k, "REFERENCES")) need(k + 1);
  return { creates, needs: needs.filter((n) => n.key !== creates?.key) };
}
