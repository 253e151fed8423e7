// The document's diff comparison, owned by the diff tab: what it is compared
// with, in which dialect, and the user's rename choices. The review and its
// highlights are derived from it by selectors (ui/diff), never stored.
import type { Dialect, Schema } from "../../dbml";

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
