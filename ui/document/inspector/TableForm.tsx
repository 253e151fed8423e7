// The selected table's form, a chunk of its own: the empty inspector at
// start-up shows only a hint.
import type { Schema, Table } from "../../dbml";
import { ColumnGrid } from "./ColumnGrid";
import { CommitInput } from "./CommitInput";
import { dispatch } from "./edits";
import { GroupField } from "./GroupField";
import { HeaderColors } from "./HeaderColors";
import { Indexes } from "./Indexes";

export function TableForm({ schema, table, stale }: { schema: Schema; table: Table; stale: boolean }) {
  const id = table.id;
  return (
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
  );
}
