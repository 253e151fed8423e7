// The DBML language: one entry for the page, workers, Node and the MCP script.
export * from "./model";
export { convertType, normalizeType, reservedWords } from "./typeNormalizer";
export type { TypeConversion } from "./typeNormalizer";
export { dialectLabels, dialects } from "./dialects";
export { dialectQuoteChars, isSafeExpression } from "./safeExpression";
export * from "./sqlDialects";
export * from "./sqlDialects/sequences";
export { lintSchema, startLint } from "./lint";
export type { LintOptions, SchemaLint } from "./lint";
export { parseSidecar, serializeSidecar } from "./sidecar";
export type { AutoExportTarget, DocSettings, LintSettings, Position, Revision, Sidecar } from "./sidecar";
export { lexDbml, lexStream, TokenStream, isDbmlWord, isDbmlSpace } from "./lexer";
export { DbmlParse, parseDbml, sourceTextOf, DbmlSyntaxError } from "./parser";
export { computeLineStarts, lineOf } from "./lines";
export {
  printDbml,
  quoteDbml,
  dbmlName,
  printQualifiedName,
  printColumnType,
  printSettings,
  printIndexLine,
  printDefault,
  cardinalityOperator,
} from "./printer";
export { computeOpChanges } from "./ops";
export * from "./textEdits";
export { tableIdAt } from "./tableAt";
