// The single live document, in slices: its content (text, sidecar, history
// and the last parse), navigation and selection, the diff comparison, the
// results others compute about it, and AI proposals. The views read
// `lastGoodSchema` and derive what they show with selectors; they never write
// derived values back.
import { create } from "zustand";
import { contentSlice, initialContent, type ContentActions, type ContentData } from "./store/content";
import { diffSlice, freshDiffState, type DiffActions, type DiffData } from "./store/diffState";
import { insightsEmptied, insightsSlice, type InsightsActions, type InsightsData } from "./store/insights";
import { navigationCleared, navigationSlice, type NavigationActions, type NavigationData } from "./store/navigation";
import { proposalsSlice, type ProposalActions } from "./store/proposals";

export {
  externalReloadState,
  isStale,
  sampleDbml,
  setEditorChangeListener,
  type GroupMode,
  type TextAndSidecar,
} from "./store/content";
export { withDiffSource, type DiffComparison, type DiffSource } from "./store/diffState";
export type { Navigation } from "./store/navigation";
export { applyTextChanges, documentDialect, emptySchema, parseAndLint, type ParsedDocument } from "./store/parse";
export { RENAME_CARRY_RATIO, removeSidecarTable, renameSidecarTable } from "./store/sidecarEdits";

/** Everything one document is: what a tab keeps of it while another is active. */
export type DocumentData = ContentData & NavigationData & DiffData & InsightsData;
export type DocumentActions = ContentActions & NavigationActions & DiffActions & InsightsActions & ProposalActions;
export type DocumentState = DocumentData & DocumentActions;

function initialData(): DocumentData {
  return { ...initialContent(), ...navigationCleared(), ...freshDiffState(), ...insightsEmptied() };
}

// Made once: it parses the start-up sample, which the first screen waits for.
const startData = initialData();
const DATA_KEYS = Object.keys(startData) as (keyof DocumentData)[];

/** The document's data without the store's actions. */
export function documentData(state: DocumentData): DocumentData {
  return Object.fromEntries(DATA_KEYS.map((key) => [key, state[key]])) as unknown as DocumentData;
}

export const useDocumentStore = create<DocumentState>()((...store) => ({
  ...startData,
  ...contentSlice(...store),
  ...navigationSlice(...store),
  ...diffSlice(...store),
  ...insightsSlice(...store),
  ...proposalsSlice(...store),
}));
