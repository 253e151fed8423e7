// The judgement service's diagnostics of the open document, as run_lint may
// add them. Kept apart from the session so the window can wire it in without
// loading the AI providers' code.
import type { Diagnostic, LintSettings } from "../dbml";

/** What run_lint may add of the judgement service: the document's state, or null while the service is off. */
export interface JudgementLint {
  stale: boolean;
  text: string;
  lint: LintSettings;
  semanticDiagnostics: readonly Diagnostic[];
}

let judgementLint: () => JudgementLint | null = () => null;

/** Wires the judgement service's diagnostics of the open document into run_lint. */
export function setJudgementLintSource(source: () => JudgementLint | null): void {
  judgementLint = source;
}

export function currentJudgementLint(): JudgementLint | null {
  return judgementLint();
}
