// Navigation and selection: which table is selected, how far the diagram
// looks around it, which saved view is applied, and requests to reveal a
// table (or a span of the text) in the editor and on the diagram.
import type { StateCreator } from "zustand";
import type { SourceSpan } from "../../dbml";
import type { DocumentState } from "../documentStore";

export interface Navigation {
  id: string | null;
  span?: SourceSpan;
}

export interface NavigationData {
  selectedTableId: string | null;
  /** Diagram neighbourhood depth: 0 (all tables), 1 or 2. */
  focus: number;
  /** Name of the applied saved view. */
  activeView: string | null;
  navigation: Navigation | null;
}

export interface NavigationActions {
  selectTable(id: string | null): void;
  setFocus(depth: number): void;
  applyView(name: string | null): void;
  jumpTo(id: string | null, span?: SourceSpan): void;
}

/** Nothing selected, focused, applied or requested: a document just loaded. */
export function navigationCleared(): NavigationData {
  return { selectedTableId: null, focus: 0, activeView: null, navigation: null };
}

export const navigationSlice: StateCreator<DocumentState, [], [], NavigationActions> = (set) => ({
  selectTable(id) {
    set({ selectedTableId: id });
  },

  setFocus(depth) {
    set({ focus: depth, activeView: null });
  },

  applyView(name) {
    set({ activeView: name, focus: 0 });
  },

  jumpTo(id, span) {
    set({ selectedTableId: id, navigation: { id, span }, activeView: null });
  },
});
