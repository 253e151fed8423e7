// Schema diff and migrations on the page: comparison, rename review, ALTER scripts.
export { diffSchemas, nameSimilarity, renameCandidates, columnSnapshot, itemKey } from "./diff";
export type { DiffAction, DiffChange, DiffItems, DiffKind, DiffOptions, RenameCandidate, RenameDecision } from "./diff";
export { choiceKey, rankRenameChoices, renameChoices, renameThresholds, toggleRenameChoice } from "./renames";
export type { RenameChoice, RenameOverrides } from "./renames";
export {
  fnv1aHex,
  isNarrowing,
  migrationSql,
  quoteSqlIdentifier,
  quoteSqlLiteral,
  quoteSqlName,
  refSides,
} from "./migration";
export type { MigrationScript, MigrationWarning } from "./migration";
export { buildDiffReview } from "./review";
export type { DiffGroup, DiffItem, DiffReview, HighlightAction, TableHighlight } from "./review";
export { diffDialect, diffReviewFor, selectDiffReview, useDiffHighlight, useDiffReview } from "./useDiffReview";
export type { DiffDialect, DiffReviewInput, DiffReviewState } from "./useDiffReview";
