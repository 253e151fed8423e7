// Every diagnostic of the active document in one list: the document's own
// (syntax and lint), then those others computed about it (the data tab's
// suggestions, then the judgement service's), which its owner hands in.
// Clicking one reveals its place in the editor and on the diagram.

import { tableIdAt, type Diagnostic, type SourceSpan } from "../dbml";
import { isStale, useDocumentStore } from "./documentStore";

export interface ProblemsPanelProps {
  open: boolean;
  onToggle: () => void;
  /** Diagnostics others computed about the document; they name a table and a column. */
  outside: readonly Diagnostic[];
}

type Origin = "document" | "outside";

interface Entry {
  diagnostic: Diagnostic;
  origin: Origin;
}

/**
 * The document's own diagnostics reveal their span, inside whatever table
 * holds it. The table is found in the current text: a syntax error's span is
 * a position in that text, which the last valid schema's spans no longer
 * match once the user has typed.
 */
function revealOwn(diagnostic: Diagnostic): void {
  const { text, lastGoodSchema, jumpTo } = useDocumentStore.getState();
  let table = diagnostic.table ?? null;
  const start = diagnostic.span?.from;
  if (table === null && start !== undefined) {
    const holder = tableIdAt(text, start);
    table = holder !== null && lastGoodSchema.tables.some((t) => t.id === holder) ? holder : null;
  }
  jumpTo(table, diagnostic.span);
}

/** Data and judgement-service diagnostics name a table (and a column) of the last valid schema. */
function revealNamed(diagnostic: Diagnostic): void {
  const state = useDocumentStore.getState();
  if (isStale(state)) return;
  const { lastGoodSchema, jumpTo } = state;
  const table = lastGoodSchema.tables.find((t) => t.id === diagnostic.table);
  if (!table) return;
  let span: SourceSpan | undefined;
  if (diagnostic.column !== undefined) span = table.columns.find((c) => c.name === diagnostic.column)?.src?.name;
  else span = table.src?.name;
  if (span) jumpTo(table.id, span);
}

export function ProblemsPanel({ open, onToggle, outside }: ProblemsPanelProps) {
  const diagnostics = useDocumentStore((s) => s.diagnostics);
  const entries: Entry[] = [
    ...diagnostics.map((diagnostic): Entry => ({ diagnostic, origin: "document" })),
    ...outside.map((diagnostic): Entry => ({ diagnostic, origin: "outside" })),
  ];

  return (
    <section className="problems" aria-label="Problems">
      <button type="button" aria-expanded={open} aria-controls="problem-list" onClick={onToggle}>
        {"Problems "}
        <span className="count-badge">{entries.length}</span>
      </button>
      {open && (
        <div id="problem-list" className="problem-list">
          {entries.length === 0
            ? "No problems"
            : entries.map(({ diagnostic, origin }, i) => (
                <button
                  key={i}
                  type="button"
                  onClick={() => {
                    if (origin === "document") revealOwn(diagnostic);
                    else revealNamed(diagnostic);
                  }}
                >
                  <span className={`diagnostic-${diagnostic.severity}`}>{diagnostic.severity}</span>{" "}
                  <code>{diagnostic.code}</code>
                  {` ${diagnostic.message}`}
                </button>
              ))}
        </div>
      )}
    </section>
  );
}
