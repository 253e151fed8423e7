// The editor bound to the document store. Typing goes into the store as text
// and is parsed after a pause; edits made elsewhere come back in, either as
// the edit operation's own changes (so the cursor stays put) or as a
// wholesale replacement; each tab keeps its own editor state.
import { EditorState, type Extension, type StateEffect, type Text } from "@codemirror/state";
import { EditorView, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import type { TextChange } from "../../dbml";
import {
  isStale,
  setEditorChangeListener,
  useDocumentStore,
  type DocumentState,
  type Navigation,
} from "../documentStore";
import { setTabUi, useTabsStore } from "../tabsStore";
import { textOf } from "./highlight";
import { programmaticEdit, showDiagnostics } from "./language";
import { closeRenamePanel } from "./renamePanel";

/** Typing must pause this long before the text is parsed and linted. */
export const PARSE_DELAY_MS = 300;

/** What a tab keeps of the editor under its `editor` key. */
export interface EditorMemo {
  state: EditorState;
  scroll: StateEffect<unknown>;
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

/**
 * One binding for the window's editor. It outlives the editor's states: a
 * document switch puts another tab's state into the view, which makes the
 * view's plugins anew, so what must last (the parse timer, what the editor
 * shows) is kept here rather than in the plugin.
 */
export class StoreBinding {
  private readonly store = useDocumentStore;
  private view: EditorView | null = null;
  /** The configuration of a fresh editor state, for a tab seen the first time. */
  private extensions: Extension = [];
  private parseTimer: ReturnType<typeof setTimeout> | null = null;
  /** The text the editor holds, as far as the store is concerned. */
  private editorText = this.store.getState().text;
  private lastNavigation: Navigation | null = this.store.getState().navigation;
  private unsubscribe: (() => void) | null = null;

  /** The view plugin that hands the editor's own changes to the binding. */
  readonly plugin: Extension = ViewPlugin.define(() => ({ update: (update) => this.editorUpdated(update) }));

  /** Starts listening to the store; the view must hold the store's text. */
  attach(view: EditorView, extensions: Extension): void {
    this.view = view;
    this.extensions = extensions;
    this.unsubscribe = this.store.subscribe((state, previous) => this.storeChanged(state, previous));
    // Edit operations arrive here before the store changes; applying their own
    // changes keeps the cursor and the scroll position with the text.
    setEditorChangeListener((changes) => this.applyOpChanges(changes));
    showDiagnostics(view, this.store.getState().diagnostics);
  }

  detach(): void {
    this.cancelParse();
    this.unsubscribe?.();
    setEditorChangeListener(undefined);
    this.view = null;
  }

  /** Selects the table and, unless stale, puts the cursor at the start of its block. */
  selectTable(id: string): void {
    const state = this.store.getState();
    state.selectTable(id);
    if (isStale(state) || !this.view) return;
    const block = state.lastGoodSchema.tables.find((t) => t.id === id)?.src?.block;
    if (!block) return;
    const at = clamp(block.from, this.view.state.doc.length);
    this.view.dispatch({
      selection: { anchor: at },
      effects: EditorView.scrollIntoView(at, { y: "center" }),
      annotations: programmaticEdit.of(true),
    });
  }

  private cancelParse(): void {
    if (this.parseTimer !== null) clearTimeout(this.parseTimer);
    this.parseTimer = null;
  }

  /** Selects the table whose block holds the cursor, or nothing; not while stale. */
  private followCursor(): void {
    const state = this.store.getState();
    if (isStale(state) || !this.view) return;
    const cursor = this.view.state.selection.main.head;
    const table = state.lastGoodSchema.tables.find(
      (t) => t.src !== undefined && t.src.block.from <= cursor && cursor < t.src.block.to,
    );
    const id = table ? table.id : null;
    if (state.selectedTableId !== id) state.selectTable(id);
  }

  private editorUpdated(update: ViewUpdate): void {
    if (update.transactions.every((tr) => tr.annotation(programmaticEdit))) return;
    if (update.docChanged) {
      this.editorText = textOf(update.state.doc);
      this.store.getState().setText(this.editorText);
      this.cancelParse();
      this.parseTimer = setTimeout(() => {
        this.parseTimer = null;
        // In turns, so that typing on in a large document is never held up by its parse.
        this.store.getState().parseTextInTurns(() => this.followCursor());
      }, PARSE_DELAY_MS);
    } else if (update.selectionSet) {
      this.followCursor();
    }
  }

  private applyOpChanges(changes: TextChange[]): void {
    const view = this.view;
    if (!view) return;
    this.cancelParse();
    const doc = view.state.doc;
    const narrowed = [...changes].sort((a, b) => a.from - b.from || a.to - b.to).map((c) => narrow(doc, c));
    view.dispatch({ changes: narrowed, annotations: programmaticEdit.of(true) });
    this.editorText = textOf(view.state.doc);
  }

  private storeChanged(state: DocumentState, previous: DocumentState): void {
    const view = this.view;
    if (!view) return;
    if (state.documentId !== previous.documentId) {
      this.switchDocument(view, state, previous);
      return;
    }
    if (state.text !== this.editorText) {
      if (state.text !== textOf(view.state.doc)) {
        // Undo, redo, reloads and adopted proposals replace the whole text.
        this.cancelParse();
        view.dispatch({
          changes: { from: 0, to: view.state.doc.length, insert: state.text },
          selection: { anchor: 0 },
          annotations: programmaticEdit.of(true),
        });
      }
      this.editorText = state.text;
    }
    if (state.diagnostics !== previous.diagnostics) showDiagnostics(view, state.diagnostics);
    if (state.navigation !== this.lastNavigation) {
      this.lastNavigation = state.navigation;
      if (state.navigation) this.reveal(view, state, state.navigation);
    }
  }

  private reveal(view: EditorView, state: DocumentState, navigation: Navigation): void {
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
  }

  private switchDocument(view: EditorView, state: DocumentState, previous: DocumentState): void {
    this.cancelParse();
    closeRenamePanel(view);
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
      view.setState(EditorState.create({ doc: state.text, extensions: this.extensions }));
      view.scrollDOM.scrollTop = 0;
      view.scrollDOM.scrollLeft = 0;
    }
    this.editorText = state.text;
    this.lastNavigation = state.navigation;
    showDiagnostics(view, state.diagnostics);
  }
}
