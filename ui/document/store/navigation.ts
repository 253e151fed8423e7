// Navigation and selection: which table is selected, how far the diagram
// looks around it, which saved view is applied, and requests to reveal a
// table (or a span of the text) in the editor and on the diagram.
import type { DocumentSlice, NavigationActions, NavigationData } from "./state";

/** Nothing selected, focused, applied or requested: a document just loaded. */
export function navigationCleared(): NavigationData {
  return { selectedTableId: null, focus: 0, activeView: null, navigation: null };
}

export const navigationSlice: DocumentSlice<NavigationActions> = (set) => ({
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
