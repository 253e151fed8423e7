// The table inspector: edits the selected table field by field. Every change
// is one edit operation through the document store; nothing of the document
// is kept here, and the whole form is disabled while the text does not parse.

import { useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { groupPalette } from "./groupPalette";
import {
  parseDbml,
  type Column,
  type ColumnPatch,
  type DefaultValue,
  type EditOp,
  type Index,
  type Schema,
  type Table,
} from "./dbml";
import { isStale, useDocumentStore } from "./documentStore";

const COLUMN_TYPES = [
  "integer",
  "bigint",
  "varchar(255)",
  "text",
  "boolean",
  "timestamp",
  "uuid",
  "decimal(10,2)",
  "json",
];
const DEFAULT_PICKER_COLOR = "#4779ad";
const HEX_COLOR = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;
const FLAGS = ["pk", "notNull", "unique", "increment"] as const;
/** Inputs per row of the column grid: name, type, four flags, default, note. */
const ROW_FIELDS = 8;

const dispatch = (op: EditOp) => useDocumentStore.getState().dispatchOp(op);
const currentTable = (id: string): Table | undefined =>
  useDocumentStore.getState().lastGoodSchema.tables.find((t) => t.id === id);
const nextFrame = (run: () => void) => requestAnimationFrame(() => run());

/** A default as the user types it back. */
export function formatDefault(value: DefaultValue | null | undefined): string {
  if (!value) return "";
  if (value.kind === "string")
    return `'${value.value.replace(/\\/g, "\\\\").replace(/'/g, "\\'").replace(/\n/g, "\\n")}'`;
  if (value.kind === "expression") return `\`${value.value}\``;
  return value.value;
}

/** Reads typed text as DBML reads a default; what it cannot read is sent on as a number, which the edit refuses. */
export function parseDefault(text: string): DefaultValue {
  const { schema } = parseDbml(`Table t { c int [default: ${text}] }`);
  return schema.tables[0]?.columns[0]?.default ?? { kind: "number", value: text };
}

/** A hex colour as a swatch shows it: three digits doubled (letter case kept), six lower-cased. */
function swatchColor(color: string): string | null {
  if (!HEX_COLOR.test(color)) return null;
  if (color.length === 7) return color.toLowerCase();
  return `#${[...color.slice(1)].map((d) => d + d).join("")}`;
}

export function headerSwatches(schema: Schema): string[] {
  const colors = [...schema.tables.map((t) => t.headerColor), ...schema.groups.map((g) => g.color), ...groupPalette];
  const swatches: string[] = [];
  for (const color of colors) {
    const swatch = color === undefined ? null : swatchColor(color);
    if (swatch !== null && !swatches.includes(swatch)) swatches.push(swatch);
  }
  return swatches;
}

function indexText(index: Index): string {
  const parts = index.parts.map((p) => ("column" in p ? p.column : `\`${p.expression}\``)).join(", ");
  return parts + (index.pk ? " · PK" : index.unique ? " · UQ" : "");
}

function freeColumnName(table: Table): string {
  const names = new Set(table.columns.map((c) => c.name));
  let n = 1;
  while (names.has(`column_${n}`)) n++;
  return `column_${n}`;
}

export interface CommitInputProps {
  value: string;
  label: string;
  commit: (text: string) => boolean;
  list?: string;
}

/** A text field that commits when it loses focus and reverts when the commit is refused or Escape is pressed. */
export function CommitInput({ value, label, commit, list }: CommitInputProps) {
  const [text, setText] = useState(value);
  const [shown, setShown] = useState(value);
  // Read at blur time: the blur may follow a key in the same event, before a re-render.
  const textRef = useRef(value);
  if (shown !== value) {
    setShown(value);
    setText(value);
    textRef.current = value;
  }
  const change = (next: string) => {
    textRef.current = next;
    setText(next);
  };
  return (
    <input
      id={label}
      aria-label={label}
      value={text}
      list={list}
      spellCheck={false}
      onChange={(e) => change(e.target.value)}
      onBlur={() => {
        const typed = textRef.current;
        if (typed !== value && !commit(typed)) change(value);
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") change(value);
      }}
    />
  );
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

function ColumnRow({ table, column, n }: { table: string; column: Column; n: number }) {
  const update = (patch: ColumnPatch) => dispatch({ type: "updateColumn", table, column: column.name, patch });
  return (
    <div className="column-row" role="row">
      <span role="cell">
        <CommitInput label={`Column ${n} name`} value={column.name} commit={(name) => update({ name })} />
      </span>
      <span role="cell">
        <CommitInput
          label={`Column ${n} type`}
          value={column.type.raw}
          list="column-types"
          commit={(type) => update({ type })}
        />
      </span>
      {FLAGS.map((key) => (
        <span key={key} role="cell">
          <input
            type="checkbox"
            aria-label={`${column.name} ${key}`}
            checked={column[key]}
            onChange={(e) => update({ [key]: e.target.checked })}
          />
        </span>
      ))}
      <span role="cell">
        <CommitInput
          label={`${column.name} default`}
          value={formatDefault(column.default)}
          commit={(text) => update({ default: text === "" ? null : parseDefault(text) })}
        />
      </span>
      <span role="cell">
        <CommitInput
          label={`${column.name} note`}
          value={column.note ?? ""}
          commit={(note) => update({ note: note === "" ? null : note })}
        />
      </span>
    </div>
  );
}

export function TableInspector() {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const stale = useDocumentStore(isStale);
  const selectedTableId = useDocumentStore((s) => s.selectedTableId);
  const [newGroup, setNewGroup] = useState(false);
  const grid = useRef<HTMLDivElement>(null);

  const table = selectedTableId === null ? undefined : schema.tables.find((t) => t.id === selectedTableId);
  if (!table) {
    return (
      <aside className="inspector">
        <div className="pane-heading" role="heading" aria-level={2}>
          INSPECTOR
        </div>
        <p>テーブルを選択して編集</p>
      </aside>
    );
  }
  const id = table.id;

  const gridFields = () => [...(grid.current?.querySelectorAll<HTMLInputElement>(".column-row input") ?? [])];
  const focusField = (row: number, field: number) => nextFrame(() => gridFields()[row * ROW_FIELDS + field]?.focus());

  const addColumn = () => {
    const current = currentTable(id);
    if (!current) return;
    if (dispatch({ type: "addColumn", table: id, column: { name: freeColumnName(current), type: "integer" } })) {
      focusField(current.columns.length, 0);
    }
  };

  const onGridKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    // Taken already by a window-wide shortcut (Ctrl+Tab switches documents).
    if (event.nativeEvent.defaultPrevented) return;
    const target = event.target as HTMLElement;
    const fields = gridFields();
    const at = fields.indexOf(target as HTMLInputElement);
    if (at < 0) return;
    const row = Math.floor(at / ROW_FIELDS);
    const field = at % ROW_FIELDS;
    const mod = event.metaKey || event.ctrlKey;
    const columns = () => currentTable(id)?.columns ?? [];
    if (mod && event.key === "Enter") {
      event.preventDefault();
      target.blur();
      addColumn();
    } else if (mod && event.key === "Backspace") {
      event.preventDefault();
      const column = columns()[row];
      if (column && dispatch({ type: "deleteColumn", table: id, column: column.name })) {
        const remaining = columns().length;
        if (remaining > 0) focusField(Math.min(row, remaining - 1), field);
      }
    } else if (event.altKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      event.preventDefault();
      const to = row + (event.key === "ArrowUp" ? -1 : 1);
      const column = columns()[row];
      if (
        column &&
        to >= 0 &&
        to < columns().length &&
        dispatch({ type: "moveColumn", table: id, column: column.name, to })
      ) {
        focusField(to, field);
      }
    } else if (event.key === "Tab" || (event.key === "Enter" && !mod)) {
      event.preventDefault();
      target.blur();
      const count = fields.length;
      const next = (at + (event.shiftKey ? -1 : 1) + count) % count;
      nextFrame(() => {
        const now = gridFields();
        now[Math.min(next, now.length - 1)]?.focus();
      });
    }
  };

  const color = table.headerColor;
  const pressed = color?.toLowerCase();
  const picker = color === undefined ? DEFAULT_PICKER_COLOR : (swatchColor(color) ?? color);
  const group = schema.groups.find((g) => g.tables.includes(id));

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
        <div className="header-colors" role="group" aria-label="Header Color">
          <div>Header Color</div>
          <div className="color-swatches">
            {headerSwatches(schema).map((swatch) => (
              <button
                key={swatch}
                type="button"
                className="color-swatch"
                style={{ background: swatch }}
                aria-label={`Header color ${swatch}`}
                title={swatch}
                aria-pressed={pressed === swatch}
                onClick={() => dispatch({ type: "setHeaderColor", table: id, color: swatch })}
              />
            ))}
            <button
              type="button"
              aria-pressed={color === undefined}
              onClick={() => dispatch({ type: "setHeaderColor", table: id, color: null })}
            >
              なし
            </button>
          </div>
          <label>
            任意色
            <input
              type="color"
              id="Header color"
              aria-label="Header color"
              value={picker}
              onChange={(e) => dispatch({ type: "setHeaderColor", table: id, color: e.target.value.toLowerCase() })}
            />
          </label>
        </div>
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
              dispatch({ type: "setGroup", table: id, group: value === "" ? null : value.slice("group:".length) });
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
        {newGroup && <NewGroupForm table={id} onClose={() => setNewGroup(false)} />}
        <div>Columns</div>
        <div className="keyboard-hint">Tab / Enter: 次へ · ⌘Enter: 追加 · ⌘⌫: 削除 · Alt↑↓: 移動</div>
        <div className="column-grid" role="table" aria-label="Columns" ref={grid} onKeyDown={onGridKey}>
          <div className="column-grid-heading" role="row">
            {["Name", "Type", "PK", "NN", "UQ", "AI", "Default", "Note"].map((h) => (
              <span key={h} role="columnheader">
                {h}
              </span>
            ))}
          </div>
          {table.columns.map((column, i) => (
            // Rows are keyed by position, so a field keeps its element (and focus) across edits.
            <ColumnRow key={i} table={id} column={column} n={i + 1} />
          ))}
        </div>
        <datalist id="column-types">
          {COLUMN_TYPES.map((t) => (
            <option key={t} value={t} />
          ))}
        </datalist>
        <button type="button" onClick={addColumn}>
          Add column
        </button>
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
        <button type="button" className="delete-table" onClick={() => dispatch({ type: "deleteTable", table: id })}>
          Delete table
        </button>
      </fieldset>
    </aside>
  );
}
