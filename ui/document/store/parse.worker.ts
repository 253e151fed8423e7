// Parses a document's text off the page's thread, so that typing in a large
// document never waits for it: the same parse and lint as on the page. The
// answer travels as JSON text: the page's JSON reader builds the schema's
// objects several times faster than a structured clone of them is read
// (the schema holds no undefined values, so JSON keeps it exactly).
import { lintSchema, parseDbml, type Diagnostic, type Schema } from "../dbml";
import type { LintSettings } from "../dbml/sidecar";
import { documentDialect, hasErrorDiagnostic } from "./parse";

export interface ParseRequest {
  id: number;
  text: string;
  /** The sidecar's lint settings; the text is linted only when it has no errors. */
  lint: LintSettings;
}

/** What a parse gives; `lint` is null when the text has errors. */
export interface ParsedInBackground {
  schema: Schema;
  diagnostics: Diagnostic[];
  lint: Diagnostic[] | null;
}

export type ParseReply = { id: number; type: "parsed"; json: string } | { id: number; type: "failed"; message: string };

export function answerParse(request: ParseRequest): ParseReply {
  const { id, text } = request;
  try {
    const { schema, diagnostics } = parseDbml(text);
    const lint = hasErrorDiagnostic(diagnostics)
      ? null
      : lintSchema(schema, { ...request.lint, dialect: documentDialect(schema) });
    const parsed: ParsedInBackground = { schema, diagnostics, lint };
    return { id, type: "parsed", json: JSON.stringify(parsed) };
  } catch (error) {
    return { id, type: "failed", message: error instanceof Error ? error.message : String(error) };
  }
}

// Only in a worker: the module is also imported by tests.
if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  const scope = self as unknown as DedicatedWorkerGlobalScope;
  scope.onmessage = (event: MessageEvent<ParseRequest>) => scope.postMessage(answerParse(event.data));
}
