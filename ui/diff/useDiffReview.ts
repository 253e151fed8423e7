// The diff review of the open document, derived by a selector from the
// document and its comparison; nothing of it is written back.
import type { Dialect, Schema } from "../dbml";
import { activeValue, liveDocument, useTabsStore, type TabsState } from "../document/tabsStore";
import { errorText } from "../platform/errorText";
import { diffComparison, judgedRenames, type DiffComparison } from "./comparison";
import type { RenameCandidate } from "./diff";
import { renameChoices } from "./renames";
import type { RenameChoice } from "./renames";
import { buildDiffReview } from "./review";
import type { DiffReview, TableHighlight } from "./review";

/** The dialects a comparison runs in; a SQL Server document is compared as PostgreSQL. */
export type DiffDialect = Extract<Dialect, "postgres" | "mysql" | "sqlite">;

export interface DiffReviewState {
  dialect: DiffDialect;
  /** Null while the document has no comparison source of its own. */
  choices: RenameChoice[] | null;
  result: DiffReview | null;
  /** The failure of the diff as text; empty when there is none. */
  error: string;
}

export interface DiffReviewInput {
  /** The judgement service's rename judgements. */
  pelkRenames: readonly RenameCandidate[];
  diffComparison: DiffComparison;
  lastGoodSchema: Schema;
  documentId: number;
}

export function diffDialect(comparison: DiffComparison, schema: Schema): DiffDialect {
  if (comparison.dialect === "postgres" || comparison.dialect === "mysql" || comparison.dialect === "sqlite") {
    return comparison.dialect;
  }
  const own = schema.project?.dialect;
  return own === "mysql" || own === "sqlite" ? own : "postgres";
}

/** The review for one state of the document store; never throws. */
export function diffReviewFor(input: DiffReviewInput): DiffReviewState {
  const { diffComparison, lastGoodSchema, documentId } = input;
  const dialect = diffDialect(diffComparison, lastGoodSchema);
  const source = diffComparison.source;
  if (!source || source.documentId !== documentId) return { dialect, choices: null, result: null, error: "" };
  try {
    const choices = renameChoices(source.schema, lastGoodSchema, diffComparison.overrides, input.pelkRenames);
    try {
      return { dialect, choices, result: buildDiffReview(source.schema, lastGoodSchema, dialect, choices), error: "" };
    } catch (error) {
      return { dialect, choices, result: null, error: errorText(error) };
    }
  } catch (error) {
    return { dialect, choices: null, result: null, error: errorText(error) };
  }
}

let last: { input: DiffReviewInput; review: DiffReviewState } | null = null;

/** The review of the live document, computed again only when one of its inputs changes. */
export function selectDiffReview(state: DiffReviewInput): DiffReviewState {
  const input = last?.input;
  if (
    input?.pelkRenames !== state.pelkRenames ||
    input.diffComparison !== state.diffComparison ||
    input.lastGoodSchema !== state.lastGoodSchema ||
    input.documentId !== state.documentId
  ) {
    const next: DiffReviewInput = {
      pelkRenames: state.pelkRenames,
      diffComparison: state.diffComparison,
      lastGoodSchema: state.lastGoodSchema,
      documentId: state.documentId,
    };
    last = { input: next, review: diffReviewFor(next) };
  }
  return last!.review;
}

/** The review's inputs in the store: the live document and its comparison. */
function reviewOf(state: TabsState): DiffReviewState {
  const { lastGoodSchema, documentId } = liveDocument(state);
  return selectDiffReview({
    pelkRenames: activeValue(state, judgedRenames),
    diffComparison: activeValue(state, diffComparison),
    lastGoodSchema,
    documentId,
  });
}

export function useDiffReview(): DiffReviewState {
  return useTabsStore(reviewOf);
}

/** How the diagram marks one table from the live review: null when the review does not touch it. */
export function useDiffHighlight(tableId: string): TableHighlight | null {
  return useTabsStore((s) => reviewOf(s).result?.highlights.get(tableId) ?? null);
}
