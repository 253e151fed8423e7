// The diff tab's comparison of each open document: what it is compared with,
// in which dialect, the user's rename choices, and the judgement service's
// rename judgements. Kept with the document in its tab; the review and its
// highlights are derived from it (useDiffReview.ts), never stored.
import type { Dialect, Schema } from "../dbml";
import { useDocumentStore } from "../document/documentStore";
import { documentValue, setDocumentValue, type DocumentValue } from "../document/tabsStore";
import type { RenameCandidate } from "./diff";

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
  overrides: ReadonlyMap<string, boolean>;
}

/** A document's comparison; it stays when the text is reloaded, and goes with the document. */
export const diffComparison: DocumentValue<DiffComparison> = {
  key: "diff.comparison",
  empty: { source: null, dialect: null, overrides: new Map() },
};

/** The judgement service's rename judgements for the comparison, of one version of the text. */
export const judgedRenames: DocumentValue<readonly RenameCandidate[]> = {
  key: "diff.judgedRenames",
  empty: [],
  ofContent: true,
};

const live = () => useDocumentStore.getState().documentId;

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

/**
 * Compares with a freshly read source: the rename choices start afresh, and
 * the dialect becomes `dialect` when one is given. A source read for another
 * document than the live one is dropped.
 */
export function setDiffSource(source: DiffSource, dialect?: Dialect | null): void {
  if (source.documentId !== live()) return;
  setDocumentValue(source.documentId, diffComparison, (current) => {
    const compared = withDiffSource(current, source);
    return dialect === undefined ? compared : { ...compared, dialect };
  });
}

/** Puts a source read again in place of the document's, whether or not it is the live one. */
export function replaceDiffSource(documentId: number, source: DiffSource): void {
  setDocumentValue(documentId, diffComparison, (current) => withDiffSource(current, source));
}

/** The document's comparison source, or undefined once its tab is gone. */
export function diffSourceOf(documentId: number): DiffSource | null {
  return documentValue(documentId, diffComparison).source;
}

/** Ends the live document's comparison; the chosen dialect stays for the next one. */
export function clearDiffSource(): void {
  setDocumentValue(live(), diffComparison, (current) => withDiffSource(current, null));
}

export function setDiffDialect(dialect: Dialect): void {
  setDocumentValue(live(), diffComparison, (current) => ({ ...current, dialect }));
}

/** The user's choice for one rename candidate of the live document. */
export function chooseRename(key: string, selected: boolean): void {
  setDocumentValue(live(), diffComparison, (current) => ({
    ...current,
    overrides: withChoice(current.overrides, key, selected),
  }));
}
