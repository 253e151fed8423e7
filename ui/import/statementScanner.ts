// Cuts an SQL file into statements for the DDL importer. Comments become
// blanks and every string literal becomes a placeholder name in single quotes,
// so the importer never sees text it could misread, and the literals are put
// back into its DBML afterwards exactly as the file wrote them. MySQL's
// executable comments (/*!NNNNN …*/) are the exception: the server runs their
// body, so it is read as SQL.

import { computeLineStarts, lineOf, sqlDialects } from "../dbml";

/** The dialects the file importer reads itself; SQLite goes to the core. */
export type ImportDialect = "postgres" | "mysql" | "mssql";

export interface Literal {
  /** The literal's source text, prefix and quotes included. */
  sql: string;
  /** Its decoded text. */
  value: string;
}

export interface StatementRecord {
  /** The statement as the file holds it (trimmed), comments included. */
  statement: string;
  /** The rewritten text: comments blank, literals as placeholders in single quotes, trimmed. */
  text: string;
  /** The file's line (from 1) where `text` begins. */
  line: number;
  /**
   * Lines a placeholder stands for beyond its own: at an offset of `text`, the
   * number of line feeds of the multi-line literal it replaced.
   */
  folded: { at: number; lines: number }[];
}

export interface ScannedFile {
  records: StatementRecord[];
  /** Placeholder name to literal, in the order the literals end in the file. */
  literals: Map<string, Literal>;
}

const BASE_PREFIX = "quarvel_literal_";

/** The placeholder prefix: lengthened until the file does not contain it. */
export function placeholderPrefix(text: string): string {
  let prefix = BASE_PREFIX;
  while (text.includes(prefix)) prefix += "_";
  return prefix;
}

/** The file line of a line of a record's text (from 1). */
export function fileLineOf(record: StatementRecord, textLine: number): number {
  let offset = 0;
  for (let k = 1; k < textLine; k++) {
    const lf = record.text.indexOf("\n", offset);
    if (lf < 0) break;
    offset = lf + 1;
  }
  let folded = 0;
  for (const f of record.folded) if (f.at < offset) folded += f.lines;
  return record.line + textLine - 1 + folded;
}

const LF = 10;
const isWordChar = (c: number) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
const isTagStart = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;

const POSTGRES_ESCAPES: Record<string, string> = { n: "\n", r: "\r", t: "\t", b: "\b", f: "\f" };
const MYSQL_ESCAPES: Record<string, string> = { n: "\n", r: "\r", t: "\t", b: "\b", "0": "\0", Z: "\x1a" };

/** Decodes a PostgreSQL E'' escape at `i` (after the backslash); returns the text and the next offset. */
function postgresEscape(body: string, i: number): [string, number] {
  const c = body[i];
  if (c === undefined) return ["\\", i];
  const simple = POSTGRES_ESCAPES[c];
  if (simple !== undefined) return [simple, i + 1];
  const hex = (count: number, exact: boolean): [string, number] | null => {
    let j = i + 1;
    while (j < body.length && j - i - 1 < count && /[0-9A-Fa-f]/.test(body[j])) j++;
    const digits = j - i - 1;
    if (digits === 0 || (exact && digits !== count)) return null;
    const code = parseInt(body.slice(i + 1, j), 16);
    return code <= 0x10ffff ? [String.fromCodePoint(code), j] : null;
  };
  const coded = c === "u" ? hex(4, true) : c === "U" ? hex(8, true) : c === "x" ? hex(2, false) : null;
  if (coded) return coded;
  if (c >= "0" && c <= "7") {
    let j = i;
    while (j < body.length && j - i < 3 && body[j] >= "0" && body[j] <= "7") j++;
    return [String.fromCodePoint(parseInt(body.slice(i, j), 8)), j];
  }
  return [c, i + 1];
}

/** Decodes a MySQL escape at `i` (after the backslash). */
function mysqlEscape(body: string, i: number): [string, number] {
  const c = body[i];
  if (c === undefined) return ["\\", i];
  const simple = MYSQL_ESCAPES[c];
  if (simple !== undefined) return [simple, i + 1];
  // MySQL keeps these two with their backslash (they mean themselves in LIKE patterns).
  if (c === "%" || c === "_") return ["\\" + c, i + 1];
  return [c, i + 1];
}

/** The value of a single-quoted literal body: doubled quotes made single, escapes decoded when they apply. */
function literalValue(body: string, escapes: "postgres" | "mysql" | null): string {
  let out = "";
  let i = 0;
  let chunk = 0;
  while (i < body.length) {
    const c = body.charCodeAt(i);
    if (c === 39 /* ' */ && body.charCodeAt(i + 1) === 39) {
      out += body.slice(chunk, i) + "'";
      i += 2;
      chunk = i;
    } else if (c === 92 /* \ */ && escapes !== null) {
      out += body.slice(chunk, i);
      const [text, next] = escapes === "postgres" ? postgresEscape(body, i + 1) : mysqlEscape(body, i + 1);
      out += text;
      i = next;
      chunk = i;
    } else {
      i++;
    }
  }
  return out + body.slice(chunk);
}

/** Whether a GO line of SQL Server starts at `i` (the start of a line); returns the offset after it, or -1. */
function goLineEnd(text: string, i: number): number {
  let j = i;
  while (text[j] === " " || text[j] === "\t") j++;
  if (!/^go$/i.test(text.slice(j, j + 2))) return -1;
  j += 2;
  while (text[j] === " " || text[j] === "\t" || text[j] === "\r") j++;
  if (text.startsWith("--", j)) {
    const lf = text.indexOf("\n", j);
    j = lf < 0 ? text.length : lf;
  }
  if (j < text.length && text.charCodeAt(j) !== LF) return -1;
  return j < text.length ? j + 1 : j;
}

/** Cuts the file into statement records and collects its literals (see the module comment). */
export function scanStatements(text: string, dialect: ImportDialect, prefix: string): ScannedFile {
  const records: StatementRecord[] = [];
  const literals = new Map<string, Literal>();
  const n = text.length;
  const lexicon = sqlDialects[dialect].lexicon;
  // A prefix letter in either case, as character codes.
  const letterCodes = (letter: string | undefined) =>
    letter === undefined ? [] : [letter.toUpperCase().charCodeAt(0), letter.toLowerCase().charCodeAt(0)];
  const escapePrefix = letterCodes(lexicon.escapePrefix);
  const nationalPrefix = letterCodes(lexicon.nationalPrefix);

  // The record being built: its source start, its rewritten parts and the literals it folded.
  let recordStart = 0;
  let parts: string[] = [];
  let folded: { at: number; lines: number }[] = [];
  let partsLength = 0;
  let copyFrom = 0; // source not yet copied into parts
  const flush = (to: number) => {
    if (to > copyFrom) {
      parts.push(text.slice(copyFrom, to));
      partsLength += to - copyFrom;
    }
    copyFrom = to;
  };
  const emit = (s: string) => {
    parts.push(s);
    partsLength += s.length;
  };

  let lineStarts: number[] | null = null;
  const lineAt = (offset: number) => lineOf((lineStarts ??= computeLineStarts(text)), offset);

  const endRecord = (sourceEnd: number, next: number) => {
    flush(sourceEnd);
    const rewritten = parts.join("");
    const statement = text.slice(recordStart, sourceEnd).trim();
    const lead = rewritten.length - rewritten.trimStart().length;
    const body = rewritten.trim();
    const bare = body.endsWith(";") ? body.slice(0, -1) : body;
    if (statement !== "" && bare.trim() !== "") {
      let leadLines = 0;
      for (let p = 0; p < lead; p++) if (rewritten.charCodeAt(p) === LF) leadLines++;
      records.push({
        statement,
        text: body,
        line: lineAt(recordStart) + leadLines,
        folded: folded.map((f) => ({ at: f.at - lead, lines: f.lines })),
      });
    }
    recordStart = next;
    copyFrom = next;
    parts = [];
    partsLength = 0;
    folded = [];
  };

  /** Ends a literal that began at `start` (its prefix included) and ends before `end`. */
  const placeholder = (start: number, end: number, value: string) => {
    const name = prefix + literals.size;
    const sql = text.slice(start, end);
    literals.set(name, { sql, value });
    // Nothing of the literal was copied yet: what stands before it is.
    flush(start);
    let lines = 0;
    for (let p = sql.indexOf("\n"); p >= 0; p = sql.indexOf("\n", p + 1)) lines++;
    if (lines > 0) folded.push({ at: partsLength, lines });
    emit(`'${name}'`);
    copyFrom = end;
  };

  let i = 0;
  let atLineStart = true;
  // Executable comments open and not yet closed.
  let executable = 0;
  while (i < n) {
    const c = text.charCodeAt(i);

    if (lexicon.batchLines && atLineStart) {
      const end = goLineEnd(text, i);
      if (end >= 0) {
        endRecord(i, end);
        i = end;
        continue;
      }
    }
    // A psql meta-command (pg_dump writes \restrict and \unrestrict) is one line of its own.
    if (lexicon.clientCommandLines && atLineStart) {
      let j = i;
      while (text[j] === " " || text[j] === "\t") j++;
      if (text[j] === "\\") {
        endRecord(i, i);
        const lf = text.indexOf("\n", j);
        const end = lf < 0 ? n : lf;
        endRecord(end, end);
        i = end;
        continue;
      }
    }
    atLineStart = false;

    // Line comments: dropped up to the line feed, one space in their place.
    if ((c === 45 /* - */ && text.charCodeAt(i + 1) === 45) || (c === 35 /* # */ && lexicon.hashComments)) {
      flush(i);
      const lf = text.indexOf("\n", i);
      i = lf < 0 ? n : lf;
      copyFrom = i;
      emit(" ");
      continue;
    }

    // An executable comment's body is read as the server runs it: only its
    // opener and its closer become blanks.
    if (lexicon.executableComments && c === 47 && text.charCodeAt(i + 1) === 42) {
      const open = /^\/\*M?!\d{0,6}/.exec(text.slice(i, i + 10));
      if (open !== null) {
        flush(i);
        emit(" ");
        i += open[0].length;
        copyFrom = i;
        executable++;
        continue;
      }
    }
    if (executable > 0 && c === 42 && text.charCodeAt(i + 1) === 47) {
      flush(i);
      emit(" ");
      i += 2;
      copyFrom = i;
      executable--;
      continue;
    }

    // Block comments nest; their line feeds stay, each "*/" leaves a space.
    if (c === 47 /* / */ && text.charCodeAt(i + 1) === 42 /* * */) {
      flush(i);
      let depth = 1;
      i += 2;
      while (i < n && depth > 0) {
        const d = text.charCodeAt(i);
        if (d === 47 && text.charCodeAt(i + 1) === 42) {
          depth++;
          i += 2;
        } else if (d === 42 && text.charCodeAt(i + 1) === 47) {
          depth--;
          emit(" ");
          i += 2;
        } else {
          if (d === LF) emit("\n");
          i++;
        }
      }
      copyFrom = i;
      continue;
    }

    // PostgreSQL dollar quotes: $tag$ ... $tag$.
    if (c === 36 /* $ */ && lexicon.dollarQuotes) {
      let j = i + 1;
      if (j < n && isTagStart(text.charCodeAt(j))) {
        j++;
        while (j < n && isWordChar(text.charCodeAt(j))) j++;
      }
      if (text.charCodeAt(j) === 36) {
        const tag = text.slice(i, j + 1);
        const close = text.indexOf(tag, j + 1);
        if (close < 0) {
          // Unclosed: the rest of the file is its body, copied as it is.
          i = n;
          continue;
        }
        placeholder(i, close + tag.length, text.slice(j + 1, close));
        i = close + tag.length;
        continue;
      }
    }

    if (c === 39 /* ' */ || c === 34 /* " */ || c === 96 /* ` */ || c === 91 /* [ */) {
      const closing = c === 91 ? 93 : c;
      // A prefix letter makes the literal start one character early.
      const before = i > 0 ? text.charCodeAt(i - 1) : -1;
      const beforeThat = i > 1 ? text.charCodeAt(i - 2) : -1;
      const prefixed = (letters: number[]) => letters.includes(before) && (i < 2 || !isWordChar(beforeThat));
      let escapes: "postgres" | "mysql" | null = null;
      let start = i;
      if (c === 39 && escapePrefix.length > 0 && prefixed(escapePrefix)) {
        escapes = "postgres";
        start = i - 1;
      } else if (c === 39 && nationalPrefix.length > 0 && prefixed(nationalPrefix)) {
        start = i - 1;
      }
      if (lexicon.backslashEscapes && (c === 39 || c === 34)) escapes = "mysql";
      let j = i + 1;
      let closed = false;
      while (j < n) {
        const d = text.charCodeAt(j);
        if (escapes !== null && d === 92 /* \ */) {
          j += 2;
          continue;
        }
        if (d === closing) {
          if (text.charCodeAt(j + 1) === closing) {
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        j++;
      }
      if (!closed) {
        // Unclosed: copied to the end of the file.
        i = n;
        continue;
      }
      if (c === 39) placeholder(start, j + 1, literalValue(text.slice(i + 1, j), escapes));
      i = j + 1;
      continue;
    }

    if (c === 59 /* ; */) {
      endRecord(i + 1, i + 1);
      i++;
      continue;
    }
    if (c === LF) atLineStart = true;
    i++;
  }
  endRecord(n, n);
  return { records, literals };
}
