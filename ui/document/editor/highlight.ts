// DBML highlighting: one mark per token, kept in a state field that lexes
// again only around each change, from the last line boundary before it to the
// first point after it where the tokens are back in step with the old ones.
import { RangeSetBuilder, StateField, type Range, type Text, type Transaction } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";
import { lexStream, TokenStream, type SourceSpan } from "../../dbml";
import { K_EOF, K_EXPRESSION, K_IDENTIFIER, K_INVALID, K_NEWLINE, K_STRING, K_SYMBOL, K_WORD } from "../../dbml/lexer";

/** Highlighted as keywords, letter case exact. */
export const dbmlKeywords: ReadonlySet<string> = new Set([
  "Table",
  "Project",
  "Enum",
  "TableGroup",
  "Ref",
  "Note",
  "indexes",
  "checks",
  "pk",
  "not",
  "null",
  "unique",
  "ref",
  "default",
  "increment",
  "headercolor",
  "color",
]);

const mark = (kind: string) => Decoration.mark({ class: `dbml-${kind}` });
const KEYWORD = mark("keyword");
const NUMBER = mark("number");
const WORD = mark("word");
const KIND_MARKS: (Decoration | null)[] = [];
KIND_MARKS[K_SYMBOL] = mark("symbol");
KIND_MARKS[K_IDENTIFIER] = mark("identifier");
KIND_MARKS[K_STRING] = mark("string");
KIND_MARKS[K_EXPRESSION] = mark("expression");
KIND_MARKS[K_INVALID] = mark("invalid");
const DIGITS = /^[0-9]+$/;

// Several readers want the same document as one string; a document is immutable, so one copy serves all.
const texts = new WeakMap<Text, string>();
export function textOf(doc: Text): string {
  let text = texts.get(doc);
  if (text === undefined) texts.set(doc, (text = doc.toString()));
  return text;
}

/** The mark of one token, or null for line breaks, the end and empty tokens. */
function tokenMark(stream: TokenStream, i: number): Decoration | null {
  const kind = stream.kind[i];
  if (kind === K_NEWLINE || kind === K_EOF || stream.from[i] === stream.end(i)) return null;
  if (kind !== K_WORD) return KIND_MARKS[kind];
  const value = stream.value(i);
  return dbmlKeywords.has(value) ? KEYWORD : DIGITS.test(value) ? NUMBER : WORD;
}

/** The highlight marks of a whole text: one per token, quotes included. */
export function highlightDbml(text: string): DecorationSet {
  return scanHighlight(text, 0, -1, null, 0).marks.finish();
}

/**
 * The marks of the whole text, with what an edit needs to lex only around
 * itself: the offsets just after each line feed where the lexer stands between
 * tokens (not inside a block comment), and the unterminated block comments,
 * triple-quoted strings and backtick expressions, whose end a later edit may
 * supply and so change everything after them.
 */
export interface DbmlHighlight {
  marks: DecorationSet;
  restarts: Int32Array;
  openEnded: number[];
}

interface Scan {
  marks: RangeSetBuilder<Decoration>;
  restarts: number[];
  openEnded: number[];
  /** Where the scan stopped in step with the old tokens; -1 when it ran to the end of its text. */
  synced: number;
  /** The text ended before anything could be concluded (an open-ended token, or no sync point). */
  short: boolean;
}

const OPEN_ENDED = /^(?:\/\*|'''|`)/;

/**
 * Lexes `text`, which starts at `base` of the document (a lexer boundary).
 * With `old` given, it stops at the first boundary at or after `syncFrom`
 * that the old tokens (shifted by `delta`) also have: from there on both agree.
 * A `text` that is a cut of the document (`whole` false) must reach such a point.
 */
function scanHighlight(
  text: string,
  base: number,
  syncFrom: number,
  old: Int32Array | null,
  delta: number,
  whole = true,
): Scan {
  const comments: SourceSpan[] = [];
  const { stream } = lexStream(text, comments);
  const scan: Scan = {
    marks: new RangeSetBuilder<Decoration>(),
    restarts: [],
    openEnded: [],
    synced: -1,
    short: false,
  };
  let c = 0;
  for (let i = 0; i < stream.count; i++) {
    const kind = stream.kind[i];
    const from = stream.from[i];
    if (kind === K_NEWLINE) {
      while (c < comments.length && comments[c].to <= from) c++;
      if (c < comments.length && comments[c].from < from) continue; // inside a block comment
      const restart = base + from + 1;
      scan.restarts.push(restart);
      if (old !== null && restart > syncFrom && hasRestart(old, restart - delta)) {
        scan.synced = restart;
        return scan;
      }
      continue;
    }
    if (kind === K_INVALID && OPEN_ENDED.test(stream.value(i))) {
      // Its end may lie past this cut of the text.
      if (!whole) {
        scan.short = true;
        return scan;
      }
      scan.openEnded.push(base + from);
    }
    const decoration = tokenMark(stream, i);
    if (decoration) scan.marks.add(base + from, base + stream.end(i), decoration);
  }
  if (!whole) scan.short = true;
  return scan;
}

function hasRestart(restarts: Int32Array, at: number): boolean {
  let lo = 0;
  let hi = restarts.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (restarts[mid] === at) return true;
    if (restarts[mid] < at) lo = mid + 1;
    else hi = mid - 1;
  }
  return false;
}

/** Index of the first restart greater than `at`. */
function restartsUpTo(restarts: Int32Array, at: number): number {
  let lo = 0;
  let hi = restarts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (restarts[mid] <= at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function fullHighlight(text: string): DbmlHighlight {
  const scan = scanHighlight(text, 0, -1, null, 0);
  return { marks: scan.marks.finish(), restarts: Int32Array.from(scan.restarts), openEnded: scan.openEnded };
}

/** Chars past an edit that the first try lexes; most edits are back in step at the next line. */
const FIRST_REACH = 256;

/**
 * The marks after a change, equal to lexing the whole new text again but
 * lexing only from the last boundary before the change to the first point
 * after it where the tokens are back in step with the old ones.
 */
function updateHighlight(old: DbmlHighlight, tr: Transaction): DbmlHighlight {
  let fromA = Number.MAX_SAFE_INTEGER;
  let toB = 0;
  tr.changes.iterChangedRanges((fa, _ta, _fb, tb) => {
    fromA = Math.min(fromA, fa);
    toB = Math.max(toB, tb);
  });
  const doc = tr.state.doc;
  const length = doc.length;
  const delta = length - tr.startState.doc.length;
  // Everything after an unterminated multi-line value may read differently once it is closed.
  const limit = old.openEnded.length > 0 ? Math.min(fromA, old.openEnded[0]) : fromA;
  const kept = restartsUpTo(old.restarts, limit);
  const start = kept > 0 ? old.restarts[kept - 1] : 0;
  let scan: Scan;
  for (let reach = FIRST_REACH; ; reach *= 8) {
    const end = Math.min(length, toB + reach);
    scan = scanHighlight(doc.sliceString(start, end), start, toB, old.restarts, delta, end === length);
    if (!scan.short) break;
  }
  const stop = scan.synced >= 0 ? scan.synced : length;
  const marks = old.marks.map(tr.changes).update({
    // Marks of tokens the change deleted outright are left empty by the mapping.
    filter: (from, to) => from < to && (to <= start || from >= stop),
    filterFrom: start,
    filterTo: stop,
    add: rangesOf(scan.marks.finish()),
  });
  const after = restartsUpTo(old.restarts, stop - delta);
  const restarts = new Int32Array(kept + scan.restarts.length + (old.restarts.length - after));
  restarts.set(old.restarts.subarray(0, kept), 0);
  restarts.set(scan.restarts, kept);
  let at = kept + scan.restarts.length;
  // The synced boundary is in both lists; the old copy is skipped.
  for (let i = after; i < old.restarts.length; i++) restarts[at++] = old.restarts[i] + delta;
  const openEnded = [
    ...old.openEnded.filter((o) => o < start),
    ...scan.openEnded,
    ...old.openEnded.filter((o) => o >= stop - delta).map((o) => o + delta),
  ];
  return { marks, restarts, openEnded };
}

function rangesOf(set: DecorationSet): Range<Decoration>[] {
  const ranges: Range<Decoration>[] = [];
  for (const cursor = set.iter(); cursor.value !== null; cursor.next())
    ranges.push(cursor.value.range(cursor.from, cursor.to));
  return ranges;
}

export const dbmlHighlightField = StateField.define<DbmlHighlight>({
  create: (state) => fullHighlight(textOf(state.doc)),
  update: (value, tr) => (tr.docChanged ? updateHighlight(value, tr) : value),
  provide: (field) => EditorView.decorations.from(field, (value) => value.marks),
});
