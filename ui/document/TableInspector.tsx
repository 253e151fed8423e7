// The table inspector: edits the selected table field by field. Every change
// is one edit operation through the document store; nothing of the document
// is kept here, and the whole form is disabled while the text does not parse.
import { isStale, useDocumentStore } from "./documentStore";
import { ColumnGrid } from "./inspector/ColumnGrid";
import { CommitInput } from "./inspector/CommitInput";
import { dispatch } from "./inspector/edits";
import { GroupField } from "./inspector/GroupField";
import { HeaderColors } from "./inspector/HeaderColors";
import { Indexes } from "./inspector/Indexes";

export { formatDefault, parseDefault } from "./inspector/edits";

export function TableInspector() {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const stale = useDocumentStore(isStale);
  const selectedTableId = useDocumentStore((s) => s.selectedTableId);

  const table = selectedTableId === null ? undefined : schema.tables.find((t) => t.id === selectedTableId);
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
  const id = table.id;

  return (
    <aside className="inspector" aria-label="Inspector">
      <div className="pane-heading" role="heading" aria-level={2}>
        {`INSPECTOR ${id}`}
      </div>
      <fieldset disabled={stale}>
        <label>
          Table
          <CommitInput
            label="Table name"
            value={table.name}
            commit={(name) => dispatch({ type: "renameTable", table: id, name })}
          />
        </label>
        <label>
          Note
          <CommitInput
            label="Table note"
            value={table.note ?? ""}
            commit={(note) => dispatch({ type: "setNote", table: id, note: note === "" ? null : note })}
          />
        </label>
        <HeaderColors schema={schema} table={table} />
        <GroupField schema={schema} table={id} />
        <ColumnGrid table={table} />
        <Indexes table={table} />
        <button type="button" className="delete-table" onClick={() => dispatch({ type: "deleteTable", table: id })}>
          Delete table
        </button>
      </fieldset>
    </aside>
  );
}
