// The live document: the active tab's document, in slices: its content
// (text, sidecar, history and the last parse), navigation and selection, and
// AI proposals. The tab store owns it; this is its view and its actions. The views read
// `lastGoodSchema` and derive what they show with selectors; they never write
// derived values back.
import { liveDocument, setLiveDocument, useTabsStore } from "./tabsStore";
import type { DocumentState } from "./store/state";

export { editCode, externalReloadState, isStale, sampleDbml, setEditorChangeListener } from "./store/content";
export { applyTextChanges, documentDialect, emptySchema, parseAndLint, type ParsedDocument } from "./store/parse";
export { RENAME_CARRY_RATIO, removeSidecarTable, renameSidecarTable } from "./store/sidecarEdits";
export type {
  DocumentActions,
  DocumentData,
  DocumentState,
  GroupMode,
  Navigation,
  TextAndSidecar,
} from "./store/state";
export { documentData } from "./tabsStore";

/** The live document read as a store: a hook with a selector, and its state, setter and subscription. */
export interface DocumentStore {
  (): DocumentState;
  <U>(selector: (state: DocumentState) => U): U;
  getState(): DocumentState;
  setState(patch: Partial<DocumentState> | ((state: DocumentState) => Partial<DocumentState>)): void;
  /** Calls the listener whenever the live document changes, a switch of tabs included. */
  subscribe(listener: (state: DocumentState, previous: DocumentState) => void): () => void;
}

function useLiveDocument<U>(selector?: (state: DocumentState) => U): U | DocumentState {
  return useTabsStore((s) => (selector ? selector(liveDocument(s)) : liveDocument(s)));
}

export const useDocumentStore: DocumentStore = Object.assign(useLiveDocument as DocumentStore, {
  getState: () => liveDocument(useTabsStore.getState()),
  setState: setLiveDocument,
  subscribe(listener: (state: DocumentState, previous: DocumentState) => void) {
    return useTabsStore.subscribe((s, before) => {
      const state = liveDocument(s);
      const previous = liveDocument(before);
      if (state !== previous) listener(state, previous);
    });
  },
});
