// Parsing a document's text for the store: the schema, its diagnostics and
// whether it has errors; text changes applied from the end backwards.
import {
  DbmlParse,
  lintSchema,
  parseDbml,
  startLint,
  type Diagnostic,
  type Dialect,
  type LintSettings,
  type ParseResult,
  type Schema,
  type SchemaLint,
  type TextChange,
} from "../../dbml";
import type { Sidecar } from "../../dbml/sidecar";

export function emptySchema(): Schema {
  return { tables: [], refs: [], enums: [], groups: [], refSites: [], opaque: [] };
}

export function documentDialect(schema: Schema): Dialect {
  return schema.project?.dialect ?? "postgres";
}

export interface ParsedDocument {
  schema: Schema;
  diagnostics: Diagnostic[];
  hasErrors: boolean;
}

export function hasErrorDiagnostic(diagnostics: readonly Diagnostic[]): boolean {
  return diagnostics.some((d) => d.severity === "error");
}

/** Lint of a clean schema with the sidecar's settings, in the schema's own dialect. */
export function lintFor(schema: Schema, sidecar: Sidecar): Diagnostic[] {
  return lintSchema(schema, { ...sidecar.lint, dialect: documentDialect(schema) });
}

/**
 * The parse of one text and, when it has no errors, its lint with the given
 * settings, worked through in turns that end at a deadline. `lint` is the
 * lint's findings, complete once `step` has answered true.
 */
export class ParseAndLintJob {
  private readonly parse: DbmlParse;
  private linting: SchemaLint | null = null;

  constructor(
    text: string,
    /** The sidecar's lint settings the findings are for. */
    readonly lintSettings: LintSettings,
  ) {
    this.parse = new DbmlParse(text);
  }

  /** Works until done (true) or until `performance.now()` reaches `deadline`. */
  step(deadline: number): boolean {
    if (!this.parse.run(deadline)) return false;
    const { schema, diagnostics } = this.parse.result!;
    if (hasErrorDiagnostic(diagnostics)) return true;
    this.linting ??= startLint(schema, { ...this.lintSettings, dialect: documentDialect(schema) });
    return this.linting.run(deadline);
  }

  /** The parse, once `step` has answered true. */
  get parsed(): ParseResult {
    return this.parse.result!;
  }

  get lint(): Diagnostic[] {
    return this.linting?.diagnostics ?? [];
  }
}

/** Parses the text and, when it has no errors, lints it with the sidecar's settings. */
export function parseAndLint(text: string, sidecar: Sidecar): ParsedDocument {
  const { schema, diagnostics } = parseDbml(text);
  const hasErrors = hasErrorDiagnostic(diagnostics);
  if (hasErrors) return { schema, diagnostics, hasErrors };
  return { schema, diagnostics: [...diagnostics, ...lintFor(schema, sidecar)], hasErrors };
}

/** Applies non-overlapping changes from the end backwards. */
export function applyTextChanges(text: string, changes: readonly TextChange[]): string {
  const ordered = [...changes].sort((a, b) => b.from - a.from || b.to - a.to);
  for (const change of ordered) text = text.slice(0, change.from) + change.insert + text.slice(change.to);
  return text;
}
