// The DBML source editor: one code editor for the window, bound to the
// document store. Typing goes into the store as text; edits made elsewhere
// come back in, either as the edit operation's own changes (so the cursor
// stays put) or as a wholesale replacement. The editor keeps no undo history:
// undo and redo belong to the document.

import { autocompletion, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, indentWithTab } from "@codemirror/commands";
import { linter, lintGutter, setDiagnostics, type Diagnostic as LintMark } from "@codemirror/lint";
import {
  Annotation,
  EditorState,
  RangeSetBuilder,
  StateField,
  type Range,
  type StateEffect,
  type Text,
  type Transaction,
} from "@codemirror/state";
import {
  Decoration,
  EditorView,
  drawSelection,
  highlightActiveLine,
  keymap,
  lineNumbers,
  type DecorationSet,
  type ViewUpdate,
} from "@codemirror/view";
import { lexStream, TokenStream, type Diagnostic, type RefSite, type SourceSpan, type TextChange } from "./dbml";
import { K_EOF, K_EXPRESSION, K_IDENTIFIER, K_INVALID, K_NEWLINE, K_STRING, K_SYMBOL, K_WORD } from "./dbml/lexer";
import { dbmlCompletions } from "./completion";
import {
  isStale,
  setEditorChangeListener,
  useDocumentStore,
  type DocumentState,
  type Navigation,
} from "./documentStore";
import { setTabUi, useTabsStore } from "./tabsStore";

/** Typing must pause this long before the text is parsed and linted. */
export const PARSE_DELAY_MS = 300;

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

/** Marks every change the editor makes on the store's behalf; the editor's own listener skips them. */
export const programmaticEdit = Annotation.define<boolean>();

/** What a tab keeps of the editor under its `editor` key. */
export interface EditorMemo {
  state: EditorState;
  scroll: StateEffect<unknown>;
}

export interface DbmlEditorHandle {
  selectTable(id: string): void;
  destroy(): void;
}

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
function textOf(doc: Text): string {
  let text = texts.get(doc);
  if (text === undefined) texts.set(doc, (text = doc.toString()));
  return text;
}

/** The mark of one token, or null for line breaks, the end and empty tokens. */
function tokenMark(stream: TokenStream, i: number): Decoration | null {
  const kind = stream.kind[i];
  if (kind === K_NEWLINE || kind === K_EOF || stream.from[i] === stream.to[i]) return null;
  if (kind !== K_WORD) return KIND_MARKS[kind];
  const value = stream.value[i];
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
    if (kind === K_INVALID && OPEN_ENDED.test(stream.value[i])) {
      // Its end may lie past this cut of the text.
      if (!whole) {
        scan.short = true;
        return scan;
      }
      scan.openEnded.push(base + from);
    }
    const decoration = tokenMark(stream, i);
    if (decoration) scan.marks.add(base + from, base + stream.to[i], decoration);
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

/** A diagnostic as a lint mark, its span limited to the text. */
export function lintMark(diagnostic: Diagnostic, length: number): LintMark {
  const from = Math.min(diagnostic.span?.from ?? 0, length);
  const to = Math.max(from, Math.min(diagnostic.span?.to ?? 0, length));
  return { from, to, severity: diagnostic.severity, message: `${diagnostic.code}: ${diagnostic.message}` };
}

/** Narrows a replacement to the part that really changes, so a cursor outside it stays where it is. */
function narrow(doc: Text, change: TextChange): TextChange {
  const old = doc.sliceString(change.from, change.to);
  const insert = change.insert;
  const most = Math.min(old.length, insert.length);
  let head = 0;
  while (head < most && old.charCodeAt(head) === insert.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < most - head && old.charCodeAt(old.length - 1 - tail) === insert.charCodeAt(insert.length - 1 - tail))
    tail++;
  return { from: change.from + head, to: change.to - tail, insert: insert.slice(head, insert.length - tail) };
}

const clamp = (value: number, length: number) => Math.max(0, Math.min(value, length));

export function createDbmlEditor(parent: HTMLElement): DbmlEditorHandle {
  const store = useDocumentStore;
  let parseTimer: ReturnType<typeof setTimeout> | null = null;
  let renameForm: HTMLFormElement | null = null;
  /** The text the editor holds, as far as the store is concerned. */
  let editorText = store.getState().text;
  let lastNavigation: Navigation | null = store.getState().navigation;

  const cancelParse = () => {
    if (parseTimer !== null) clearTimeout(parseTimer);
    parseTimer = null;
  };

  const removeRenameForm = () => {
    renameForm?.remove();
    renameForm = null;
  };

  /** Selects the table whose block holds the cursor, or nothing; not while stale. */
  const followCursor = () => {
    const state = store.getState();
    if (isStale(state)) return;
    const cursor = view.state.selection.main.head;
    const table = state.lastGoodSchema.tables.find(
      (t) => t.src !== undefined && t.src.block.from <= cursor && cursor < t.src.block.to,
    );
    const id = table ? table.id : null;
    if (state.selectedTableId !== id) state.selectTable(id);
  };

  const onUpdate = (update: ViewUpdate) => {
    if (update.transactions.every((tr) => tr.annotation(programmaticEdit))) return;
    if (update.docChanged) {
      editorText = textOf(update.state.doc);
      store.getState().setText(editorText);
      cancelParse();
      parseTimer = setTimeout(() => {
        parseTimer = null;
        store.getState().parseText();
        followCursor();
      }, PARSE_DELAY_MS);
    } else if (update.selectionSet) {
      followCursor();
    }
  };

  const openRenameForm = (site: RefSite, initial: string) => {
    removeRenameForm();
    const form = document.createElement("form");
    form.className = "rename-form";
    form.setAttribute("aria-label", "Safe rename");
    const input = document.createElement("input");
    input.type = "text";
    input.setAttribute("aria-label", "New name");
    input.spellcheck = false;
    input.value = initial;
    const submit = document.createElement("button");
    submit.type = "submit";
    submit.textContent = "Rename";
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.textContent = "Cancel";
    form.append(input, submit, cancel);
    const close = () => {
      removeRenameForm();
      view.focus();
    };
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const name = input.value;
      const ok = store
        .getState()
        .dispatchOp(
          site.column === undefined
            ? { type: "renameTable", table: site.table, name }
            : { type: "updateColumn", table: site.table, column: site.column, patch: { name } },
        );
      // On failure the form stays and the store's edit error says why.
      if (ok) close();
    });
    cancel.addEventListener("click", close);
    form.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      close();
    });
    // On top of the editor, outside its content, so the editor's keys stay out of the field.
    view.dom.appendChild(form);
    renameForm = form;
    input.focus();
    input.select();
  };

  /** F2: always consumed; opens the rename form for the name under the cursor. */
  const safeRename = (target: EditorView): boolean => {
    const state = store.getState();
    if (isStale(state)) return true;
    const cursor = target.state.selection.main.head;
    const schema = state.lastGoodSchema;
    const site = schema.refSites?.find((s) => s.span.from <= cursor && cursor <= s.span.to);
    const table = site && schema.tables.find((t) => t.id === site.table);
    if (!site || !table) return true;
    openRenameForm(site, site.column ?? table.name);
    return true;
  };

  const extensions = [
    lineNumbers(),
    highlightActiveLine(),
    drawSelection(),
    linter(null),
    lintGutter(),
    dbmlHighlightField,
    autocompletion({ override: [dbmlCompletions], defaultKeymap: false }),
    keymap.of([
      { key: "F2", run: safeRename, preventDefault: true },
      ...completionKeymap,
      ...defaultKeymap,
      indentWithTab,
    ]),
    EditorView.contentAttributes.of({ "aria-label": "DBML editor", spellcheck: "false" }),
    EditorView.updateListener.of(onUpdate),
  ];

  const view = new EditorView({ parent, state: EditorState.create({ doc: editorText, extensions }) });

  const applyMarks = (diagnostics: readonly Diagnostic[]) => {
    const length = view.state.doc.length;
    view.dispatch({
      ...setDiagnostics(
        view.state,
        diagnostics.map((d) => lintMark(d, length)),
      ),
      annotations: programmaticEdit.of(true),
    });
  };

  const reveal = (state: DocumentState, navigation: Navigation) => {
    let span = navigation.span;
    if (!span && !isStale(state) && navigation.id !== null) {
      span = state.lastGoodSchema.tables.find((t) => t.id === navigation.id)?.src?.name;
    }
    if (!span) return;
    const length = view.state.doc.length;
    const from = clamp(span.from, length);
    const to = clamp(span.to, length);
    view.dispatch({
      selection: { anchor: from, head: Math.max(from, to) },
      effects: EditorView.scrollIntoView(from, { y: "center" }),
      annotations: programmaticEdit.of(true),
    });
    view.focus();
  };

  const switchDocument = (state: DocumentState, previous: DocumentState) => {
    cancelParse();
    removeRenameForm();
    const memo: EditorMemo = { state: view.state, scroll: view.scrollSnapshot() };
    setTabUi(previous.documentId, "editor", memo);
    const stored = useTabsStore
      .getState()
      .tabs.find((t) => t.id === state.documentId)
      ?.ui.get("editor") as EditorMemo | undefined;
    if (stored?.state instanceof EditorState) {
      let next = stored.state;
      if (textOf(next.doc) !== state.text) {
        next = next.update({
          changes: { from: 0, to: next.doc.length, insert: state.text },
          annotations: programmaticEdit.of(true),
        }).state;
      }
      view.setState(next);
      view.dispatch({ effects: stored.scroll, annotations: programmaticEdit.of(true) });
    } else {
      view.setState(EditorState.create({ doc: state.text, extensions }));
      view.scrollDOM.scrollTop = 0;
      view.scrollDOM.scrollLeft = 0;
    }
    editorText = state.text;
    lastNavigation = state.navigation;
    applyMarks(state.diagnostics);
  };

  const unsubscribe = store.subscribe((state, previous) => {
    if (state.documentId !== previous.documentId) {
      switchDocument(state, previous);
      return;
    }
    if (state.text !== editorText) {
      if (state.text !== textOf(view.state.doc)) {
        // Undo, redo, reloads and adopted proposals replace the whole text.
        cancelParse();
        view.dispatch({
          changes: { from: 0, to: view.state.doc.length, insert: state.text },
          selection: { anchor: 0 },
          annotations: programmaticEdit.of(true),
        });
      }
      editorText = state.text;
    }
    if (state.diagnostics !== previous.diagnostics) applyMarks(state.diagnostics);
    if (state.navigation !== lastNavigation) {
      lastNavigation = state.navigation;
      if (state.navigation) reveal(state, state.navigation);
    }
  });

  // Edit operations arrive here before the store changes; applying their own
  // changes keeps the cursor and the scroll position with the text.
  setEditorChangeListener((changes) => {
    cancelParse();
    const doc = view.state.doc;
    const narrowed = [...changes].sort((a, b) => a.from - b.from || a.to - b.to).map((c) => narrow(doc, c));
    view.dispatch({ changes: narrowed, annotations: programmaticEdit.of(true) });
    editorText = textOf(view.state.doc);
  });

  applyMarks(store.getState().diagnostics);

  return {
    selectTable(id) {
      const state = store.getState();
      state.selectTable(id);
      if (isStale(state)) return;
      const block = state.lastGoodSchema.tables.find((t) => t.id === id)?.src?.block;
      if (!block) return;
      const at = clamp(block.from, view.state.doc.length);
      view.dispatch({
        selection: { anchor: at },
        effects: EditorView.scrollIntoView(at, { y: "center" }),
        annotations: programmaticEdit.of(true),
      });
    },
    destroy() {
      cancelParse();
      unsubscribe();
      setEditorChangeListener(undefined);
      removeRenameForm();
      view.destroy();
    },
  };
}
