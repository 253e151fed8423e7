// DBML support for the code editor: lint marks from the document's
// diagnostics, highlighting and completion.
import { autocompletion } from "@codemirror/autocomplete";
import { linter, lintGutter, setDiagnostics, type Diagnostic as LintMark } from "@codemirror/lint";
import { Annotation, type Extension } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import type { Diagnostic } from "../../dbml";
import { dbmlCompletions } from "../completion";
import { dbmlHighlightField } from "./highlight";

/** Marks every change the editor makes on the store's behalf; the editor's own listener skips them. */
export const programmaticEdit = Annotation.define<boolean>();

/** A diagnostic as a lint mark, its span limited to the text. */
export function lintMark(diagnostic: Diagnostic, length: number): LintMark {
  const from = Math.min(diagnostic.span?.from ?? 0, length);
  const to = Math.max(from, Math.min(diagnostic.span?.to ?? 0, length));
  return { from, to, severity: diagnostic.severity, message: `${diagnostic.code}: ${diagnostic.message}` };
}

/** Shows the diagnostics as the editor's lint marks. */
export function showDiagnostics(view: EditorView, diagnostics: readonly Diagnostic[]): void {
  const length = view.state.doc.length;
  view.dispatch({
    ...setDiagnostics(
      view.state,
      diagnostics.map((d) => lintMark(d, length)),
    ),
    annotations: programmaticEdit.of(true),
  });
}

/** The lint gutter (marks come from the document store, not from a lint source), highlighting and completion. */
export function dbmlLanguage(): Extension {
  return [
    linter(null),
    lintGutter(),
    dbmlHighlightField,
    autocompletion({ override: [dbmlCompletions], defaultKeymap: false }),
  ];
}
