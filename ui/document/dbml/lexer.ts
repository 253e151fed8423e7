// Single-pass DBML tokenizer. It never fails: unreadable text becomes
// `invalid` tokens, and unterminated comments or quoted values also get a
// DBML_LEX diagnostic.
import type { DbmlToken, DbmlTokenKind, Diagnostic, LexResult, SourceSpan } from "./model";

const LF = 10;
const CR = 13;
const TAB = 9;
const SPACE = 32;
const SLASH = 47;
const STAR = 42;
const BACKSLASH = 92;
const SQUOTE = 39;
const DQUOTE = 34;
const BACKTICK = 96;
const BOM = 0xfeff;

/** The one-character symbols; "<>" is the only two-character one. */
const SYMBOL_CHARS = "{}[]():,.<>-+;";

// 0 = word character, 1 = whitespace, 2 = symbol, 3 = quote or slash.
const ASCII_CLASS = new Uint8Array(128);
for (let c = 9; c <= 13; c++) ASCII_CLASS[c] = 1;
ASCII_CLASS[SPACE] = 1;
for (const ch of SYMBOL_CHARS) ASCII_CLASS[ch.charCodeAt(0)] = 2;
for (const c of [SQUOTE, DQUOTE, BACKTICK, SLASH]) ASCII_CLASS[c] = 3;

/** Whitespace outside ASCII that ends a word. */
function isWideSpace(c: number): boolean {
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === BOM
  );
}

export function isWordCharCode(c: number): boolean {
  return c < 128 ? ASCII_CLASS[c] === 0 : !isWideSpace(c);
}

/** True when the lexer would read the whole text as exactly one word. */
export function isDbmlWord(text: string): boolean {
  if (text.length === 0) return false;
  for (let i = 0; i < text.length; i++) if (!isWordCharCode(text.charCodeAt(i))) return false;
  return true;
}

/** The whitespace of the word rule, used also for dedenting triple-quoted strings. */
export function isDbmlSpace(c: number): boolean {
  return c < 128 ? ASCII_CLASS[c] === 1 : isWideSpace(c);
}

// Dense, so that lookups stay on the fast path.
const SYMBOL_VALUES: string[] = new Array<string>(128).fill("");
for (const ch of SYMBOL_CHARS) SYMBOL_VALUES[ch.charCodeAt(0)] = ch;

function dedent(value: string): string {
  const lines = value.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    if (l.length > 0 && l.charCodeAt(l.length - 1) === CR) lines[i] = l.slice(0, -1);
  }
  let first = 0;
  while (first < lines.length && isBlankLine(lines[first])) first++;
  const rest = lines.slice(first);
  let min = -1;
  for (const l of rest) {
    if (isBlankLine(l)) continue;
    let n = 0;
    while (n < l.length && isDbmlSpace(l.charCodeAt(n))) n++;
    if (min < 0 || n < min) min = n;
  }
  if (min < 0) min = 0;
  return rest.map((l) => (l.length <= min ? (isBlankLine(l) ? "" : l) : l.slice(min))).join("\n");
}

function isBlankLine(l: string): boolean {
  for (let i = 0; i < l.length; i++) if (!isDbmlSpace(l.charCodeAt(i))) return false;
  return true;
}

// Token kinds as small integers, in the order of DbmlTokenKind's names.
export const K_NEWLINE = 0;
export const K_WORD = 1;
export const K_SYMBOL = 2;
export const K_IDENTIFIER = 3;
export const K_STRING = 4;
export const K_EXPRESSION = 5;
export const K_INVALID = 6;
export const K_EOF = 7;
const KIND_NAMES: readonly DbmlTokenKind[] = [
  "newline",
  "word",
  "symbol",
  "identifier",
  "string",
  "expression",
  "invalid",
  "eof",
];

/**
 * The tokens as parallel arrays: the parser reads this form, which costs one
 * string per token instead of three objects and keeps garbage collection low
 * on large documents. `cfrom`/`cto` differ from `from`/`to` only for quoted kinds.
 */
export class TokenStream {
  count = 0;
  kind: Uint8Array;
  from: Int32Array;
  to: Int32Array;
  cfrom: Int32Array;
  cto: Int32Array;
  readonly value: string[] = [];

  constructor(capacity: number) {
    this.kind = new Uint8Array(capacity);
    this.from = new Int32Array(capacity);
    this.to = new Int32Array(capacity);
    this.cfrom = new Int32Array(capacity);
    this.cto = new Int32Array(capacity);
  }

  push(kind: number, value: string, from: number, to: number, cfrom = from, cto = to): void {
    const i = this.count;
    if (i === this.kind.length) this.grow();
    this.kind[i] = kind;
    this.from[i] = from;
    this.to[i] = to;
    this.cfrom[i] = cfrom;
    this.cto[i] = cto;
    this.value.push(value);
    this.count = i + 1;
  }

  private grow(): void {
    const cap = this.kind.length * 2;
    const kind = new Uint8Array(cap);
    kind.set(this.kind);
    this.kind = kind;
    for (const k of ["from", "to", "cfrom", "cto"] as const) {
      const a = new Int32Array(cap);
      a.set(this[k]);
      this[k] = a;
    }
  }

  /** The token at `i` as a record. */
  token(i: number): DbmlToken {
    const span: SourceSpan = { from: this.from[i], to: this.to[i] };
    const quoted = this.cfrom[i] !== span.from || this.cto[i] !== span.to;
    return {
      kind: KIND_NAMES[this.kind[i]],
      value: this.value[i],
      span,
      content: quoted ? { from: this.cfrom[i], to: this.cto[i] } : span,
    };
  }
}

/**
 * Tokenizes the whole text. When `comments` is given, the span of every
 * comment (line and block, terminated ones only) is appended to it.
 */
export function lexDbml(text: string, comments?: SourceSpan[]): LexResult {
  const { stream, diagnostics } = lexStream(text, comments);
  const tokens: DbmlToken[] = new Array(stream.count);
  for (let i = 0; i < stream.count; i++) tokens[i] = stream.token(i);
  return { tokens, diagnostics };
}

/** Tokenizes into the compact form; the last token is always the eof. */
export function lexStream(text: string, comments?: SourceSpan[]): { stream: TokenStream; diagnostics: Diagnostic[] } {
  const diagnostics: Diagnostic[] = [];
  const n = text.length;
  const out = new TokenStream(Math.max(16, n >> 2));
  let i = 0;
  // Once a search for "*/" fails, every later one fails too: remember where,
  // so that many unclosed comments stay linear.
  let noCommentCloseFrom = n + 1;
  const unclosed: Unclosed = { backtick: n + 1, triple: n + 1 };

  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === SPACE || c === TAB || c === CR || c === BOM) {
      i++;
      continue;
    }
    if (c === LF) {
      out.push(K_NEWLINE, "\n", i, i + 1);
      i++;
      continue;
    }
    if (c === SLASH && i + 1 < n) {
      const d = text.charCodeAt(i + 1);
      if (d === SLASH) {
        const end = text.indexOf("\n", i + 2);
        const to = end < 0 ? n : end;
        comments?.push({ from: i, to });
        i = to;
        continue;
      }
      if (d === STAR) {
        const close = i + 2 >= noCommentCloseFrom ? -1 : text.indexOf("*/", i + 2);
        if (close < 0) {
          noCommentCloseFrom = Math.min(noCommentCloseFrom, i + 2);
          out.push(K_INVALID, "/*", i, i + 2);
          diagnostics.push(lexError("Unterminated comment", i, i + 2));
          i += 2;
          continue;
        }
        // Comments keep the line structure: one newline token per line feed.
        let lf = text.indexOf("\n", i + 2);
        while (lf >= 0 && lf < close) {
          out.push(K_NEWLINE, "\n", lf, lf + 1);
          lf = text.indexOf("\n", lf + 1);
        }
        comments?.push({ from: i, to: close + 2 });
        i = close + 2;
        continue;
      }
    }
    if (c === SQUOTE || c === DQUOTE || c === BACKTICK) {
      i = lexQuoted(text, i, c, out, diagnostics, unclosed);
      continue;
    }
    if (c === 60 /* < */ && i + 1 < n && text.charCodeAt(i + 1) === 62 /* > */) {
      out.push(K_SYMBOL, "<>", i, i + 2);
      i += 2;
      continue;
    }
    if (c < 128) {
      const cls = ASCII_CLASS[c];
      if (cls === 2) {
        out.push(K_SYMBOL, SYMBOL_VALUES[c], i, i + 1);
        i++;
        continue;
      }
      if (cls !== 0) {
        out.push(K_INVALID, text[i], i, i + 1);
        i++;
        continue;
      }
    } else if (isWideSpace(c)) {
      out.push(K_INVALID, text[i], i, i + 1);
      i++;
      continue;
    }
    const start = i;
    i++;
    while (i < n) {
      const d = text.charCodeAt(i);
      if (d < 128 ? ASCII_CLASS[d] !== 0 : isWideSpace(d)) break;
      i++;
    }
    out.push(K_WORD, text.slice(start, i), start, i);
  }
  out.push(K_EOF, "", n, n);
  return { stream: out, diagnostics };
}

function lexError(message: string, from: number, to: number): Diagnostic {
  return { code: "DBML_LEX", severity: "error", message, span: { from, to } };
}

/**
 * Content offsets from which a multi-line value was found unclosed. A later
 * opener of the same kind past that point lies in the same failed scan (it
 * was escaped there), so its own scan would fail too; skipping it keeps text
 * full of unclosed values linear.
 */
interface Unclosed {
  backtick: number;
  triple: number;
}

/** Four hexadecimal digits at `at`: the code unit of a \\u escape, as other DBML tools write them. */
function isHex4(text: string, at: number): boolean {
  return at + 4 <= text.length && /^[0-9A-Fa-f]{4}$/.test(text.slice(at, at + 4));
}

/** Reads one quoted value starting at `start`; returns the offset to resume at. */
function lexQuoted(
  text: string,
  start: number,
  quote: number,
  out: TokenStream,
  diagnostics: Diagnostic[],
  unclosed: Unclosed,
): number {
  const n = text.length;
  const triple = quote === SQUOTE && text.charCodeAt(start + 1) === SQUOTE && text.charCodeAt(start + 2) === SQUOTE;
  const dlen = triple ? 3 : 1;
  const multiline = triple || quote === BACKTICK;
  const contentFrom = start + dlen;
  let i = contentFrom;
  let value = "";
  let chunk = i; // start of the run not yet copied into value
  let closed = false;
  if (multiline && contentFrom >= (triple ? unclosed.triple : unclosed.backtick)) i = n;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === BACKSLASH && i + 1 < n) {
      value += text.slice(chunk, i);
      const e = text.charCodeAt(i + 1);
      if (e === 117 /* u */ && isHex4(text, i + 2)) {
        value += String.fromCharCode(parseInt(text.slice(i + 2, i + 6), 16));
        i += 6;
      } else {
        value += e === 110 ? "\n" : e === 114 ? "\r" : e === 116 ? "\t" : text[i + 1];
        i += 2;
      }
      chunk = i;
      continue;
    }
    if (c === quote) {
      if (!triple || (text.charCodeAt(i + 1) === SQUOTE && text.charCodeAt(i + 2) === SQUOTE)) {
        closed = true;
        break;
      }
    } else if (c === LF && !multiline) {
      break;
    }
    i++;
  }
  if (!closed) {
    if (triple) unclosed.triple = Math.min(unclosed.triple, contentFrom);
    else if (multiline) unclosed.backtick = Math.min(unclosed.backtick, contentFrom);
    const lf = text.indexOf("\n", start);
    const end = lf < 0 ? n : lf;
    out.push(K_INVALID, text.slice(start, end), start, end);
    diagnostics.push(lexError("Unterminated quoted value", start, end));
    return end;
  }
  value += text.slice(chunk, i);
  if (triple) value = dedent(value);
  const kind = quote === DQUOTE ? K_IDENTIFIER : quote === BACKTICK ? K_EXPRESSION : K_STRING;
  out.push(kind, value, start, i + dlen, contentFrom, i);
  return i + dlen;
}
