// The table's indexes: one row each with a delete button, and a form that
// adds one over chosen columns.
import { useState } from "react";
import type { Index, Table } from "../../dbml";
import { dispatch } from "./edits";

function indexText(index: Index): string {
  const parts = index.parts.map((p) => ("column" in p ? p.column : `\`${p.expression}\``)).join(", ");
  return parts + (index.pk ? " · PK" : index.unique ? " · UQ" : "");
}

export interface AddIndexFormProps {
  table: string;
  columns: string[];
}

export function AddIndexForm({ table, columns }: AddIndexFormProps) {
  const [chosen, setChosen] = useState<string[]>([]);
  const [unique, setUnique] = useState(false);
  return (
    <div className="index-form">
      <select
        multiple
        aria-label="Index columns"
        value={chosen}
        onChange={(e) => setChosen([...e.target.selectedOptions].map((o) => o.value))}
      >
        {columns.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
      <label>
        <input type="checkbox" checked={unique} onChange={(e) => setUnique(e.target.checked)} />
        Unique
      </label>
      <button
        type="button"
        disabled={chosen.length === 0}
        onClick={() => {
          const parts = columns.filter((c) => chosen.includes(c)).map((column) => ({ column }));
          if (dispatch({ type: "addIndex", table, index: { parts, unique, pk: false } })) setChosen([]);
        }}
      >
        Add index
      </button>
    </div>
  );
}

export function Indexes({ table }: { table: Table }) {
  const id = table.id;
  return (
    <>
      <div>Indexes</div>
      {table.indexes.map((index, i) => (
        <div key={i} className="index-row">
          <span>{indexText(index)}</span>
          <button
            type="button"
            aria-label={`Delete index ${i + 1}`}
            onClick={() => dispatch({ type: "deleteIndex", table: id, index: i })}
          >
            ×
          </button>
        </div>
      ))}
      <AddIndexForm key={id} table={id} columns={table.columns.map((c) => c.name)} />
    </>
  );
}
