// SQLite text as SQLite's own tokenizer reads it, for the readers of a script's
// statements and of a view's or trigger's CREATE text: names bare or quoted
// ("..", `..`, [..]), strings ('..', a doubled quote standing for itself),
// comments (-- to the line's end, /* */), blanks, numbers and single signs;
// and a script's statements, ended where SQLite's shell ends them.

/** A piece of SQLite text: a name (bare or quoted), blanks, a comment, or anything else (a string, a number, one sign). */
export interface SqliteTok {
  kind: "name" | "space" | "comment" | "other";
  text: string;
  /** A name's value: a quoted one without its quotes. */
  name?: string;
  bare?: boolean;
}

// A piece's kind, kept with its end in one number (end * 8 + kind): the split reads every piece of
// a file, and a pair made for each took most of its time.
const BARE = 0;
const QUOTED = 1;
const SPACE = 2;
const COMMENT = 3;
const OTHER_PIECE = 4;
const kindOf = (piece: number) => piece % 8;
const endOf = (piece: number) => Math.floor(piece / 8);
const blank = (piece: number) => kindOf(piece) === SPACE || kindOf(piece) === COMMENT;

// SQLite's blanks are ASCII's alone: any character from U+0080 up may be part of a name.
const isSpace = (c: number) => c === 32 || (c >= 9 && c <= 13);
const isNameStart = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || c >= 128;
const isNamePart = (c: number) => isNameStart(c) || (c >= 48 && c <= 57) || c === 36;
const isDigit = (c: number) => c >= 48 && c <= 57;

/** Where a text quoted by `quote` from `from` ends, past its closing quote; a doubled quote stands for itself. */
function quotedEnd(text: string, from: number, quote: string): number {
  for (let j = from + 1; ;) {
    const k = text.indexOf(quote, j);
    if (k < 0) return text.length;
    if (text[k + 1] !== quote) return k + 1;
    j = k + 2;
  }
}

const piece = (end: number, kind: number) => end * 8 + kind;

/** The piece that starts at `i`: its end and kind (an open quote or comment runs to the text's end). */
function pieceAt(text: string, i: number): number {
  const c = text.charCodeAt(i);
  if (isSpace(c)) {
    let end = i + 1;
    while (end < text.length && isSpace(text.charCodeAt(end))) end++;
    return piece(end, SPACE);
  }
  if (c === 39) return piece(quotedEnd(text, i, "'"), OTHER_PIECE);
  if (c === 34 || c === 96) return piece(quotedEnd(text, i, text[i]), QUOTED);
  if (c === 91) {
    const end = text.indexOf("]", i);
    return piece(end < 0 ? text.length : end + 1, QUOTED);
  }
  if (c === 45 && text.charCodeAt(i + 1) === 45) {
    const end = text.indexOf("\n", i);
    return piece(end < 0 ? text.length : end, COMMENT);
  }
  if (c === 47 && text.charCodeAt(i + 1) === 42) {
    const end = text.indexOf("*/", i + 2);
    return piece(end < 0 ? text.length : end + 2, COMMENT);
  }
  if (isDigit(c) || (c === 46 && isDigit(text.charCodeAt(i + 1)))) {
    // A number with the name characters that follow it: one piece to SQLite (1end names nothing).
    let end = i + 1;
    while (end < text.length && (isNamePart(text.charCodeAt(end)) || text.charCodeAt(end) === 46)) end++;
    return piece(end, OTHER_PIECE);
  }
  if (isNameStart(c)) {
    let end = i + 1;
    while (end < text.length && isNamePart(text.charCodeAt(end))) end++;
    return piece(end, BARE);
  }
  return piece(i + 1, OTHER_PIECE);
}

/** The piece from `i` that `read` (of pieceAt) reads. */
function tokOf(text: string, i: number, read: number): SqliteTok {
  const written = text.slice(i, endOf(read));
  switch (kindOf(read)) {
    case BARE:
      return { kind: "name", text: written, name: written, bare: true };
    case QUOTED: {
      const close = text[i] === "[" ? "]" : text[i];
      const inner = written.slice(1, written.length > 1 && written.endsWith(close) ? -1 : undefined);
      return { kind: "name", text: written, name: close === "]" ? inner : inner.replaceAll(close + close, close) };
    }
    case SPACE:
      return { kind: "space", text: written };
    case COMMENT:
      return { kind: "comment", text: written };
    default:
      return { kind: "other", text: written };
  }
}

/** SQLite text in pieces that give back the text when joined. */
export function sqlitePieces(text: string): SqliteTok[] {
  const toks: SqliteTok[] = [];
  for (let i = 0; i < text.length;) {
    const read = pieceAt(text, i);
    toks.push(tokOf(text, i, read));
    i = endOf(read);
  }
  return toks;
}

/** The pieces of `text` from `from` up to `to` that are neither blanks nor comments, at most `count`, each with where it starts. */
export function sqliteSolidPieces(
  text: string,
  from: number,
  to = text.length,
  count = Infinity,
): { tok: SqliteTok; at: number }[] {
  const out: { tok: SqliteTok; at: number }[] = [];
  for (let i = from; i < to && out.length < count;) {
    const read = pieceAt(text, i);
    if (!blank(read)) out.push({ tok: tokOf(text, i, read), at: i });
    i = endOf(read);
  }
  return out;
}

/** The first `count` pieces from `from` that are neither blanks nor comments (fewer where the text ends). */
export function sqliteLeadingPieces(text: string, from: number, count: number): SqliteTok[] {
  return sqliteSolidPieces(text, from, text.length, count).map((p) => p.tok);
}

/** One statement of a script: from its first piece past blanks and comments, to past its semicolon (or the text's end). */
export interface SqliteStatement {
  from: number;
  to: number;
}

// The shell's rule for where a statement ends (SQLite's sqlite3_complete), by the pieces it tells
// apart. A trigger ends only at a semicolon after an END that follows a semicolon of its body: an
// END of a CASE never follows one, nor does a column named end.
const SEMI = 0;
const BLANK = 1;
const OTHER = 2;
const WORDS: Readonly<Record<string, number>> = { EXPLAIN: 3, CREATE: 4, TEMP: 5, TEMPORARY: 5, TRIGGER: 6, END: 7 };
/** The next state by state (start, normal, explain, create, trigger, semicolon, end) and piece. */
const NEXT = [
  [0, 0, 1, 2, 3, 1, 1, 1],
  [0, 1, 1, 1, 1, 1, 1, 1],
  [0, 2, 2, 1, 3, 1, 1, 1],
  [0, 3, 1, 1, 1, 3, 4, 1],
  [5, 4, 4, 4, 4, 4, 4, 4],
  [5, 5, 4, 4, 4, 4, 4, 6],
  [0, 6, 4, 4, 4, 4, 4, 4],
];

/** The script's statements, in order, as SQLite's shell runs them; blank ones (a lone semicolon) left out. */
export function sqliteStatements(text: string): SqliteStatement[] {
  const out: SqliteStatement[] = [];
  let state = 0;
  let from = -1;
  for (let i = 0; i < text.length;) {
    const read = pieceAt(text, i);
    const end = endOf(read);
    let piece = OTHER;
    if (blank(read)) piece = BLANK;
    else if (kindOf(read) === BARE) piece = end - i <= 9 ? (WORDS[text.slice(i, end).toUpperCase()] ?? OTHER) : OTHER;
    else if (end === i + 1 && text.charCodeAt(i) === 59) piece = SEMI;
    const before = state;
    state = NEXT[state][piece];
    if (piece === SEMI && state === 0) {
      if (before !== 0) out.push({ from, to: end });
      from = -1;
    } else if (piece !== BLANK && from < 0) from = i;
    i = end;
  }
  if (from >= 0) out.push({ from, to: text.length });
  return out;
}
