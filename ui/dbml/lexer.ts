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
const LT = 60;
const BOM = 0xfeff;

/** The one-character symbols, in the order of their value ids (from 3); "<>" is the only two-character one. */
const SYMBOL_CHARS = "{}[]():,.<>-+;";

// 0 = word character, 1 = whitespace, 2 = symbol, 3 = quote or slash. Plain
// arrays of small integers, not typed arrays: a fresh page runs the lexer in
// JavaScriptCore's interpreter first, where typed arrays are read slowly.
const ASCII_CLASS: number[] = Array.from({ length: 128 }, () => 0);
for (let c = 9; c <= 13; c++) ASCII_CLASS[c] = 1;
ASCII_CLASS[SPACE] = 1;
for (const ch of SYMBOL_CHARS) ASCII_CLASS[ch.charCodeAt(0)] = 2;
for (const c of [SQUOTE, DQUOTE, BACKTICK, SLASH]) ASCII_CLASS[c] = 3;

/** Whitespace outside ASCII that ends a word. */
function isWideSpace(c: number): boolean {
  // All but the byte-order mark lie at or below U+3000, and most letters
  // outside ASCII (kana and kanji among them) above it: one comparison each.
  if (c > 0x3000) return c === BOM;
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000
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
 * Value ids of the tokens whose value is fixed by their kind or character:
 * no other token has these ids, so a symbol is told by its id alone.
 */
const EOF_VALUE = 0;
const NEWLINE_VALUE = 1;
const LTGT_VALUE = 2;
export const V_LTGT = LTGT_VALUE;
export const V_LBRACE = 3;
export const V_RBRACE = 4;
export const V_LBRACKET = 5;
export const V_RBRACKET = 6;
export const V_LPAREN = 7;
export const V_RPAREN = 8;
export const V_COLON = 9;
export const V_COMMA = 10;
export const V_DOT = 11;
export const V_LT = 12;
export const V_GT = 13;
export const V_MINUS = 14;
export const FIXED_VALUES: readonly string[] = ["", "\n", "<>", ...SYMBOL_CHARS];
/** Per ASCII character, the value id of its token when that token is a line feed or a one-character symbol. */
const FIXED_VALUE_IDS: number[] = Array.from({ length: 128 }, () => 0);
for (let k = 0; k < SYMBOL_CHARS.length; k++) FIXED_VALUE_IDS[SYMBOL_CHARS.charCodeAt(k)] = 3 + k;
FIXED_VALUE_IDS[LF] = NEWLINE_VALUE;

// The lexer's own classes of ASCII characters. A line feed, a symbol and a
// word character have their token's kind as their class, so that the common
// tokens are written without a case for each. Unlike the word rule's, the
// classes tell the blanks the lexer skips (space, tab, carriage return) from
// the line feed, and send the other ASCII whitespace (vertical tab, form
// feed) to the rare path, where they become invalid tokens; "<" goes there
// too, as it may open "<>". Exported, like the token kinds, so that the
// bundle writes them into the lexer's code as numbers rather than variables.
export const L_BLANK = 8;
export const L_RARE = 9;
const LEX_CLASS: number[] = ASCII_CLASS.map((cls) => (cls === 0 ? K_WORD : cls === 2 ? K_SYMBOL : L_RARE));
LEX_CLASS[SPACE] = LEX_CLASS[TAB] = LEX_CLASS[CR] = L_BLANK;
LEX_CLASS[LF] = K_NEWLINE;
LEX_CLASS[LT] = L_RARE;

/**
 * The tokens as parallel typed arrays: the parser reads this form. A token's
 * value is an index into `strings`, where each distinct word is kept once.
 * Nothing here grows per token on the JavaScript heap, so a large document
 * costs the garbage collector a string per distinct word and quoted value
 * instead of objects per token. A quoted token's content lies inside its
 * delimiters, found again from the text (`contentFrom`, `contentTo`). A
 * token's end is not stored: every token with one value has the same length
 * in the text (`lengths`, by value id), as a quoted value has its own id.
 */
export class TokenStream {
  count = 0;
  kind: Uint8Array;
  from: Int32Array;
  valueId: Int32Array;
  readonly strings: string[] = [...FIXED_VALUES];
  /** Per value id, the length in the text of the tokens with that value. */
  readonly lengths: number[] = FIXED_VALUES.map((v) => v.length);

  constructor(
    capacity: number,
    private readonly text: string,
    pooled = false,
  ) {
    const arrays = pooled ? takeSpare(capacity) : null;
    this.kind = arrays?.kind ?? new Uint8Array(capacity);
    this.from = arrays?.from ?? new Int32Array(capacity);
    this.valueId = arrays?.valueId ?? new Int32Array(capacity);
  }

  /**
   * Hands the arrays on to the next pooled stream; this stream is empty
   * afterwards. Only for a stream nobody reads any more.
   */
  release(): void {
    const { kind, from, valueId } = this;
    if (spare === null || spare.kind.length <= kind.length) spare = { kind, from, valueId };
    this.count = 0;
    this.kind = new Uint8Array(0);
    this.from = this.valueId = new Int32Array(0);
  }

  /** The value of the token at `i`. */
  value(i: number): string {
    return this.strings[this.valueId[i]];
  }

  /** Where the token at `i` ends in the text. */
  end(i: number): number {
    return this.from[i] + this.lengths[this.valueId[i]];
  }

  /** Appends a token whose value is `strings[id]`, as long as the other tokens of that value. */
  push(kind: number, id: number, from: number): void {
    const i = this.count;
    if (i === this.kind.length) this.grow();
    this.kind[i] = kind;
    this.from[i] = from;
    this.valueId[i] = id;
    this.count = i + 1;
  }

  /** Appends a token with a value of its own. */
  pushValue(kind: number, value: string, from: number, to: number): void {
    // Written out rather than through `push`: one call less per quoted value.
    const i = this.count;
    if (i === this.kind.length) this.grow();
    this.kind[i] = kind;
    this.from[i] = from;
    this.valueId[i] = this.strings.length;
    this.count = i + 1;
    this.strings.push(value);
    this.lengths.push(to - from);
  }

  /** Delimiter length of the token at `i`: 3 for a triple-quoted string, 1 for other quoted tokens, else 0. */
  private delimiter(i: number): number {
    const k = this.kind[i];
    if (k !== K_IDENTIFIER && k !== K_STRING && k !== K_EXPRESSION) return 0;
    const f = this.from[i];
    // The lexer reads three single quotes as a triple-quoted string wherever they open one.
    return k === K_STRING && this.text.charCodeAt(f + 1) === SQUOTE && this.text.charCodeAt(f + 2) === SQUOTE ? 3 : 1;
  }

  /** Where the token's content starts: inside the delimiters of a quoted token. */
  contentFrom(i: number): number {
    return this.from[i] + this.delimiter(i);
  }

  /** Where the token's content ends: inside the delimiters of a quoted token. */
  contentTo(i: number): number {
    return this.end(i) - this.delimiter(i);
  }

  /** Doubles the room for tokens. */
  grow(): void {
    const cap = this.kind.length * 2;
    const kind = new Uint8Array(cap);
    kind.set(this.kind);
    this.kind = kind;
    this.from = grown(this.from, cap);
    this.valueId = grown(this.valueId, cap);
  }

  /** The token at `i` as a record. */
  token(i: number): DbmlToken {
    const span: SourceSpan = { from: this.from[i], to: this.end(i) };
    const d = this.delimiter(i);
    return {
      kind: KIND_NAMES[this.kind[i]],
      value: this.value(i),
      span,
      content: d === 0 ? span : { from: span.from + d, to: span.to - d },
    };
  }
}

interface TokenArrays {
  kind: Uint8Array;
  from: Int32Array;
  valueId: Int32Array;
}

// The token arrays of the last finished parse. A large document's arrays are
// megabytes that a fresh allocation zeroes and faults in page by page, on
// every parse after each pause in typing; taking them back costs nothing.
let spare: TokenArrays | null = null;

function takeSpare(capacity: number): TokenArrays | null {
  const arrays = spare;
  if (arrays === null || arrays.kind.length < capacity) return null;
  spare = null;
  return arrays;
}

function grown(a: Int32Array, cap: number): Int32Array {
  const b = new Int32Array(cap);
  b.set(a);
  return b;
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
  const lexer = new Lexer(text, comments);
  lexer.run(Infinity);
  return { stream: lexer.stream, diagnostics: lexer.diagnostics };
}

/** Characters lexed between two looks at the clock. */
const CHARS_PER_CLOCK_CHECK = 16_384;

/**
 * A tokenizer that can stop part-way and go on later, so that a large text
 * can be lexed in short turns of the page's thread. `run` goes on until the
 * text ends or the clock passes the deadline.
 */
export class Lexer {
  readonly stream: TokenStream;
  readonly diagnostics: Diagnostic[] = [];
  private i = 0;
  private done = false;
  // Once a search for "*/" fails, every later one fails too: remember where,
  // so that many unclosed comments stay linear.
  private noCommentCloseFrom: number;
  private readonly unclosed: Unclosed;
  private readonly words: WordTable;

  /** `pooled`: the stream may take a finished parse's arrays, and is to be released once read. */
  constructor(
    private readonly text: string,
    private readonly comments?: SourceSpan[],
    pooled = false,
  ) {
    const n = text.length;
    this.stream = new TokenStream(Math.max(16, n >> 2), text, pooled);
    this.noCommentCloseFrom = n + 1;
    this.unclosed = { backtick: n + 1, triple: n + 1 };
    this.words = new WordTable(text, this.stream.strings, this.stream.lengths);
  }

  /**
   * Lexes until the end of the text, or until `performance.now()` reaches
   * `deadline` (Infinity: to the end). True once the eof token is in.
   */
  run(deadline: number): boolean {
    if (this.done) return true;
    const n = this.text.length;
    let i = this.i;
    while (i < n) {
      // In stretches also with no deadline: a fresh engine compiles `scan`
      // for its top tier while it runs, and a call that returns now and then
      // takes that code at its next entry, where a call over the whole text
      // would need a second compile to enter it inside the loop.
      i = this.scan(i, Math.min(n, i + CHARS_PER_CLOCK_CHECK));
      if (i < n && deadline !== Infinity && performance.now() >= deadline) break;
    }
    this.i = i;
    if (i < n) return false;
    this.stream.push(K_EOF, EOF_VALUE, n);
    this.done = true;
    return true;
  }

  /**
   * Lexes text[i, stop) and the token that runs past `stop`; returns where
   * it stopped. Kept small, with the rarer tokens in `rare`, so that the
   * engine compiles it to its faster tiers early in a large document's first
   * lexing: until then it runs in tiers where every operation costs.
   */
  private scan(i: number, stop: number): number {
    const { text, words } = this;
    const out = this.stream;
    const { strings, lengths } = out;
    const n = text.length;
    // Locals, not module variables: each read of those is a lookup in the
    // first tiers.
    const classes = LEX_CLASS;
    const fixedIds = FIXED_VALUE_IDS;
    let { slots, hashes, mask } = words;
    // Newlines, symbols and words, nearly every token, are written here
    // straight into the stream's arrays; the rarer tokens go through the
    // stream's own methods, and the arrays and count are read back after.
    let count = out.count;
    let kinds = out.kind;
    let froms = out.from;
    let ids = out.valueId;
    // The character at `i`: a word's loop has read the one after it, which
    // is not read again.
    let c = i < stop ? text.charCodeAt(i) : 0;
    while (i < stop) {
      // One table look tells the common cases apart.
      const k = c < 128 ? classes[c] : c === BOM ? L_BLANK : isWideSpace(c) ? L_RARE : K_WORD;
      if (k === L_BLANK) {
        if (++i >= stop) break;
        c = text.charCodeAt(i);
        continue;
      }
      if (k === L_RARE) {
        out.count = count;
        i = this.rare(c, i);
        count = out.count;
        kinds = out.kind;
        froms = out.from;
        ids = out.valueId;
        if (i >= stop) break;
        c = text.charCodeAt(i);
        continue;
      }
      if (count === kinds.length) {
        out.count = count;
        out.grow();
        kinds = out.kind;
        froms = out.from;
        ids = out.valueId;
      }
      froms[count] = i;
      kinds[count] = k;
      if (k === K_WORD) {
        const start = i;
        let h = c;
        while (++i < n) {
          c = text.charCodeAt(i);
          if (c < 128 ? classes[c] !== K_WORD : isWideSpace(c)) break;
          // Kept under 2^26 so that the multiply never leaves int32:
          // an overflow there makes the engine drop this loop's compiled code.
          h = (h * 31 + c) & 0x3ffffff;
        }
        // The first slot for the word's hash nearly always holds it: checked
        // here, without a call; the table's own lookup takes the rest.
        const slot = h & mask;
        const id = slots[slot];
        if (id >= 0 && hashes[slot] === h && lengths[id] === i - start && text.startsWith(strings[id], start)) {
          ids[count] = id;
        } else {
          ids[count] = words.id(start, i, h);
          ({ slots, hashes, mask } = words);
        }
        count++;
      } else {
        // A line feed or a one-character symbol.
        ids[count] = fixedIds[c];
        count++;
        if (++i >= stop) break;
        c = text.charCodeAt(i);
      }
    }
    out.count = count;
    return i;
  }

  /** Lexes the token or comment that starts at `i` with the rarer character `c`; returns where it ends. */
  private rare(c: number, i: number): number {
    const { text, comments, diagnostics, stream: out } = this;
    const n = text.length;
    if (c === SLASH && i + 1 < n && text.charCodeAt(i + 1) === SLASH) {
      const end = text.indexOf("\n", i + 2);
      const to = end < 0 ? n : end;
      comments?.push({ from: i, to });
      return to;
    }
    if (c === SLASH && i + 1 < n && text.charCodeAt(i + 1) === STAR) {
      const close = i + 2 >= this.noCommentCloseFrom ? -1 : text.indexOf("*/", i + 2);
      if (close < 0) {
        this.noCommentCloseFrom = Math.min(this.noCommentCloseFrom, i + 2);
        out.pushValue(K_INVALID, "/*", i, i + 2);
        diagnostics.push(lexError("Unterminated comment", i, i + 2));
        return i + 2;
      }
      // Comments keep the line structure: one newline token per line feed.
      let lf = text.indexOf("\n", i + 2);
      while (lf >= 0 && lf < close) {
        out.push(K_NEWLINE, NEWLINE_VALUE, lf);
        lf = text.indexOf("\n", lf + 1);
      }
      comments?.push({ from: i, to: close + 2 });
      return close + 2;
    }
    if (c === SQUOTE || c === DQUOTE || c === BACKTICK) return lexQuoted(text, i, c, out, diagnostics, this.unclosed);
    if (c === LT) {
      // "<>", or a lone "<".
      if (text.charCodeAt(i + 1) === 62 /* > */) {
        out.push(K_SYMBOL, LTGT_VALUE, i);
        return i + 2;
      }
      out.push(K_SYMBOL, V_LT, i);
      return i + 1;
    }
    // A slash that opens no comment, or whitespace that is no blank.
    out.pushValue(K_INVALID, text[i], i, i + 1);
    return i + 1;
  }
}

/**
 * The words of one text by content: a document repeats a few thousand
 * distinct words (keywords, types, column names) in hundreds of thousands of
 * tokens. Each distinct word is added to `strings` once and found again by
 * its hash (open addressing; -1 marks a free slot).
 */
class WordTable {
  // Read also by the lexer's first look for a word (`Lexer.scan`).
  slots = new Int32Array(1024).fill(-1);
  hashes = new Int32Array(1024);
  mask = 1023;
  private size = 0;

  constructor(
    private readonly text: string,
    private readonly strings: string[],
    private readonly lengths: number[],
  ) {}

  /** The id in `strings` of the word text[from, to), whose hash is `hash`. */
  id(from: number, to: number, hash: number): number {
    const len = to - from;
    const mask = this.mask;
    for (let slot = hash & mask; ; slot = (slot + 1) & mask) {
      const id = this.slots[slot];
      if (id < 0) return this.add(slot, from, to, hash);
      if (this.hashes[slot] === hash) {
        const w = this.strings[id];
        if (w.length === len && this.text.startsWith(w, from)) return id;
      }
    }
  }

  private add(slot: number, from: number, to: number, hash: number): number {
    const id = this.strings.length;
    this.strings.push(this.text.slice(from, to));
    this.lengths.push(to - from);
    this.slots[slot] = id;
    this.hashes[slot] = hash;
    if (++this.size * 2 > this.slots.length) this.grow();
    return id;
  }

  private grow(): void {
    const { slots, hashes } = this;
    this.slots = new Int32Array(slots.length * 2).fill(-1);
    this.hashes = new Int32Array(slots.length * 2);
    const mask = (this.mask = this.slots.length - 1);
    for (let i = 0; i < slots.length; i++) {
      if (slots[i] < 0) continue;
      let slot = hashes[i] & mask;
      while (this.slots[slot] >= 0) slot = (slot + 1) & mask;
      this.slots[slot] = slots[i];
      this.hashes[slot] = hashes[i];
    }
  }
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

// A quoted value's characters up to the next one its scan has to look at (a
// quote, a backslash, a line feed where it ends the value): matched natively,
// so a fresh page does not step through each character in its interpreter.
const PLAIN_SINGLE = /[^'\\\n]*/y;
const PLAIN_DOUBLE = /[^"\\\n]*/y;
const PLAIN_TRIPLE = /[^'\\]*/y;
const PLAIN_BACKTICK = /[^`\\]*/y;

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
  const plain = triple
    ? PLAIN_TRIPLE
    : quote === SQUOTE
      ? PLAIN_SINGLE
      : quote === DQUOTE
        ? PLAIN_DOUBLE
        : PLAIN_BACKTICK;
  while (i < n) {
    plain.lastIndex = i;
    plain.test(text);
    i = plain.lastIndex;
    if (i >= n) break;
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
    // A one-line value ends where the scan stopped: a line feed escaped by a
    // backslash continues it, so its token covers the lines it was read over.
    // Ending it earlier would let a later line decide a token an earlier one holds.
    const lf = multiline ? text.indexOf("\n", start) : i;
    const end = lf < 0 ? n : lf;
    out.pushValue(K_INVALID, text.slice(start, end), start, end);
    diagnostics.push(lexError("Unterminated quoted value", start, end));
    return end;
  }
  // Without escapes the value is the content as it stands: no joining.
  value = chunk === contentFrom ? text.slice(chunk, i) : value + text.slice(chunk, i);
  if (triple) value = dedent(value);
  const kind = quote === DQUOTE ? K_IDENTIFIER : quote === BACKTICK ? K_EXPRESSION : K_STRING;
  out.pushValue(kind, value, start, i + dlen);
  return i + dlen;
}
