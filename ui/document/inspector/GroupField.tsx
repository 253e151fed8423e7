// The table's group: none, one of the schema's groups, or a new one named in
// a small form.
import { useState } from "react";
import type { Schema } from "../../dbml";
import { dispatch } from "./edits";

function NewGroupForm({ table, onClose }: { table: string; onClose: () => void }) {
  const [name, setName] = useState("");
  return (
    <form
      className="new-group"
      onSubmit={(e) => {
        e.preventDefault();
        if (dispatch({ type: "setGroup", table, group: name.trim() })) onClose();
      }}
    >
      <label>
        グループ名
        <input
          aria-label="グループ名"
          autoFocus
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") onClose();
          }}
        />
      </label>
      <button type="submit" disabled={name.trim() === ""}>
        作成
      </button>
      <button type="button" onClick={onClose}>
        キャンセル
      </button>
    </form>
  );
}

export function GroupField({ schema, table }: { schema: Schema; table: string }) {
  const [newGroup, setNewGroup] = useState(false);
  const group = schema.groups.find((g) => g.tables.includes(table));
  return (
    <>
      <label>
        Group
        <select
          id="Table group"
          aria-label="Table group"
          value={newGroup ? "new" : group ? `group:${group.name}` : ""}
          onChange={(e) => {
            const value = e.target.value;
            if (value === "new") {
              setNewGroup(true);
              return;
            }
            setNewGroup(false);
            dispatch({ type: "setGroup", table, group: value === "" ? null : value.slice("group:".length) });
          }}
        >
          <option value="">なし</option>
          {schema.groups.map((g, i) => (
            <option key={i} value={`group:${g.name}`}>
              {g.name}
            </option>
          ))}
          <option value="new">新しいグループ…</option>
        </select>
      </label>
      {newGroup && <NewGroupForm table={table} onClose={() => setNewGroup(false)} />}
    </>
  );
}
