// The table inspector: edits the selected table field by field. Every change
// is one edit operation through the document store; nothing of the document
// is kept here, and the whole form is disabled while the text does not parse.
import { later, useLater } from "../platform/later";
import { isStale, useDocumentStore } from "./documentStore";

export { formatDefault, parseDefault } from "./inspector/edits";

/** The form's code, fetched after start-up; a selection made before it has come loads it at once. */
export const tableForm = later(() => import("./inspector/TableForm"));

export function TableInspector() {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const stale = useDocumentStore(isStale);
  const selectedTableId = useDocumentStore((s) => s.selectedTableId);

  const table = selectedTableId === null ? undefined : schema.tables.find((t) => t.id === selectedTableId);
  const form = useLater(tableForm, table !== undefined);
  if (!table) {
    return (
      <aside className="inspector inspector-empty">
        <div className="pane-heading" role="heading" aria-level={2}>
          INSPECTOR
        </div>
        <p>テーブルを選択して編集</p>
      </aside>
    );
  }

  return (
    <aside className="inspector" aria-label="Inspector">
      <div className="pane-heading" role="heading" aria-level={2}>
        {`INSPECTOR ${table.id}`}
      </div>
      {form && <form.TableForm schema={schema} table={table} stale={stale} />}
    </aside>
  );
}
