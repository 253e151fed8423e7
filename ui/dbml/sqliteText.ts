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

type Kind = "bare" | "quoted" | "space" | "comment" | "other";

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

/** The kind of the piece that starts at `i` and where it ends (an open quote or comment runs to the text's end). */
function pieceAt(text: string, i: number): [Kind, number] {
  const c = text.charCodeAt(i);
  if (isSpace(c)) {
    let end = i + 1;
    while (end < text.length && isSpace(text.charCodeAt(end))) end++;
    return ["space", end];
  }
  if (c === 39) return ["other", quotedEnd(text, i, "'")];
  if (c === 34 || c === 96) return ["quoted", quotedEnd(text, i, text[i])];
  if (c === 91) {
    const end = text.indexOf("]", i);
    return ["quoted", end < 0 ? text.length : end + 1];
  }
  if (c === 45 && text.charCodeAt(i + 1) === 45) {
    const end = text.indexOf("\n", i);
    return ["comment", end < 0 ? text.length : end];
  }
  if (c === 47 && text.charCodeAt(i + 1) === 42) {
    const end = text.indexOf("*/", i + 2);
    return ["comment", end < 0 ? text.length : end + 2];
  }
  if (isDigit(c) || (c === 46 && isDigit(text.charCodeAt(i + 1)))) {
    // A number with the name characters that follow it: one piece to SQLite (1end names nothing).
    let end = i + 1;
    while (end < text.length && (isNamePart(text.charCodeAt(end)) || text.charCodeAt(end) === 46)) end++;
    return ["other", end];
  }
  if (isNameStart(c)) {
    let end = i + 1;
    while (end < text.length && isNamePart(text.charCodeAt(end))) end++;
    return ["bare", end];
  }
  return ["other", i + 1];
}

/** SQLite text in pieces that give back the text when joined. */
export function sqlitePieces(text: string): SqliteTok[] {
  const toks: SqliteTok[] = [];
  for (let i = 0; i < text.length;) {
    const [kind, end] = pieceAt(text, i);
    const piece = text.slice(i, end);
    if (kind === "bare") toks.push({ kind: "name", text: piece, name: piece, bare: true });
    else if (kind === "quoted") {
      const close = text[i] === "[" ? "]" : text[i];
      const inner = piece.slice(1, piece.endsWith(close) && piece.length > 1 ? -1 : undefined);
      toks.push({ kind: "name", text: piece, name: close === "]" ? inner : inner.replaceAll(close + close, close) });
    } else toks.push({ kind, text: piece });
    i = end;
  }
  return toks;
}

/** The first `count` pieces from `from` that are neither blanks nor comments (fewer where the text ends). */
export function sqliteLeadingPieces(text: string, from: number, count: number): SqliteTok[] {
  const out: SqliteTok[] = [];
  for (let i = from; i < text.length && out.length < count;) {
    const [kind, end] = pieceAt(text, i);
    if (kind !== "space" && kind !== "comment") out.push(sqlitePieces(text.slice(i, end))[0]);
    i = end;
  }
  return out;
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
    const [kind, end] = pieceAt(text, i);
    let piece = OTHER;
    if (kind === "space" || kind === "comment") piece = BLANK;
    else if (kind === "bare") piece = WORDS[text.slice(i, end).toUpperCase()] ?? OTHER;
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
