// What an SQL import hands around: the importer it drives, the statements it
// skips, its progress and its result. Every stage of the import names these,
// so they stand apart from the stages.
import type { Schema } from "../dbml";
import type { ImportDialect } from "./statementScanner";

export interface SkippedStatement {
  /** The statement as the file holds it, trimmed. */
  statement: string;
  reason: string;
  /** The file's line (from 1) of the statement, or of the importer's complaint within it. */
  line: number;
}

export interface SqlImportResult {
  schema: Schema;
  skipped: SkippedStatement[];
}

/** The DDL importer: the script and a dialect to DBML text; throws with line-bearing diagnostics. */
export interface SqlDdlImporter {
  import(script: string, dialect: ImportDialect): string;
  /** Its parse and its model apart, when it offers them: each statement is then parsed once. */
  stages?: StatementStages;
}

/** What `import` does for a script, in two stages: per statement, and once for the statements kept. */
export interface StatementStages {
  /** Parses one statement (its text ending in ";"); throws as `import` does, lines counted within it. */
  parse(statement: string, dialect: ImportDialect): unknown;
  /** What `import` gives for the script of these parsed statements, in their order; throws as it does. */
  build(parsed: readonly unknown[], dialect: ImportDialect): string;
}

/** How far an import has come, for the one who waits. */
export interface ImportProgress {
  stage: "loading" | "scanning" | "importing" | "finishing";
  /** Statements handed to the importer in this round. */
  statements: number;
  /** Statements skipped so far. */
  skipped: number;
}
