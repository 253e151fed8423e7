// The document's diff comparison, owned by the diff tab: what it is compared
// with, in which dialect, and the user's rename choices. The review and its
// highlights are derived from it by selectors (ui/diff), never stored.
import type { StateCreator } from "zustand";
import type { Dialect, Schema } from "../../dbml";
import type { DocumentState } from "../documentStore";

export interface DiffSource {
  documentId: number;
  schema: Schema;
  /** What the summary names: a file path, "git HEAD: " and the path, or the profile's name. */
  label?: string;
  type?: "file" | "head" | "db";
  /** The connection chosen when it was read. */
  profileId?: string;
  /** A database source only: what the apply's drift check compares with, absent once it may be stale. */
  fingerprint?: string;
  /** A database source only: the schemas that were read. */
  schemas?: string[];
}

export interface DiffComparison {
  source: DiffSource | null;
  dialect: Dialect | null;
  /** Rename key → whether the user selected it. */
  overrides: Map<string, boolean>;
}

export interface DiffData {
  diffComparison: DiffComparison;
}

export function freshDiffState(): DiffData {
  return { diffComparison: { source: null, dialect: null, overrides: new Map() } };
}

export interface DiffActions {
  /**
   * Compares with a freshly read source: the rename choices start afresh, and
   * the dialect becomes `dialect` when one is given. A source read for another
   * document than the live one is dropped.
   */
  setDiffSource(source: DiffSource, dialect?: Dialect | null): void;
  /** Ends the comparison; the chosen dialect stays for the next one. */
  clearDiffSource(): void;
  setDiffDialect(dialect: Dialect): void;
  /** The user's choice for one rename candidate. */
  chooseRename(key: string, selected: boolean): void;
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

export const diffSlice: StateCreator<DocumentState, [], [], DiffActions> = (set) => ({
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
