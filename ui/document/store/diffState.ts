// The document's diff comparison, owned by the diff tab: what it is compared
// with, in which dialect, and the user's rename choices. The review and its
// highlights are derived from it by selectors (ui/diff), never stored.
import type { DiffActions, DiffComparison, DiffData, DiffSource, DocumentSlice } from "./state";

export function freshDiffState(): DiffData {
  return { diffComparison: { source: null, dialect: null, overrides: new Map() } };
}

/** The comparison with another source: the old source's rename choices mean nothing for it. */
export function withDiffSource(comparison: DiffComparison, source: DiffSource | null): DiffComparison {
  return { ...comparison, source, overrides: new Map() };
}

/** The choice goes last in the map's order, so that it wins over earlier ones for the same rename. */
function withChoice(overrides: ReadonlyMap<string, boolean>, key: string, selected: boolean): Map<string, boolean> {
  const next = new Map(overrides);
  next.delete(key);
  next.set(key, selected);
  return next;
}

export const diffSlice: DocumentSlice<DiffActions> = (set) => ({
  setDiffSource(source, dialect) {
    set((s) => {
      if (s.documentId !== source.documentId) return {};
      const compared = withDiffSource(s.diffComparison, source);
      return { diffComparison: dialect === undefined ? compared : { ...compared, dialect } };
    });
  },

  clearDiffSource() {
    set((s) => ({ diffComparison: withDiffSource(s.diffComparison, null) }));
  },

  setDiffDialect(dialect) {
    set((s) => ({ diffComparison: { ...s.diffComparison, dialect } }));
  },

  chooseRename(key, selected) {
    set((s) => ({
      diffComparison: { ...s.diffComparison, overrides: withChoice(s.diffComparison.overrides, key, selected) },
    }));
  },
});
