// The DBML source editor: one code editor for the window, made of the DBML
// language support, the binding to the document store and the safe-rename
// panel. The editor keeps no undo history: undo and redo belong to the document.
import { completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, indentWithTab } from "@codemirror/commands";
import { EditorState } from "@codemirror/state";
import { EditorView, drawSelection, highlightActiveLine, keymap, lineNumbers } from "@codemirror/view";
import { useDocumentStore } from "./documentStore";
import { dbmlLanguage } from "./editor/language";
import { renamePanelField, safeRenameKey } from "./editor/renamePanel";
import { StoreBinding } from "./editor/storeBinding";

export { dbmlHighlightField, dbmlKeywords, highlightDbml, type DbmlHighlight } from "./editor/highlight";
export { lintMark, programmaticEdit } from "./editor/language";
export { PARSE_DELAY_MS, type EditorMemo } from "./editor/storeBinding";

export interface DbmlEditorHandle {
  selectTable(id: string): void;
  destroy(): void;
}

export function createDbmlEditor(parent: HTMLElement): DbmlEditorHandle {
  const binding = new StoreBinding();
  const extensions = [
    lineNumbers(),
    highlightActiveLine(),
    drawSelection(),
    dbmlLanguage(),
    renamePanelField(),
    keymap.of([safeRenameKey, ...completionKeymap, ...defaultKeymap, indentWithTab]),
    EditorView.contentAttributes.of({ "aria-label": "DBML editor", spellcheck: "false" }),
    binding.plugin,
  ];
  const doc = useDocumentStore.getState().text;
  const view = new EditorView({ parent, state: EditorState.create({ doc, extensions }) });
  binding.attach(view, extensions);
  return {
    selectTable: (id) => binding.selectTable(id),
    destroy() {
      binding.detach();
      view.destroy();
    },
  };
}
