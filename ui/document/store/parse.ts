// Parsing a document's text for the store: the schema, its diagnostics and
// whether it has errors; text changes applied from the end backwards.
import { lintSchema, parseDbml, type Diagnostic, type Dialect, type Schema, type TextChange } from "../dbml";
import type { Sidecar } from "../dbml/sidecar";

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
