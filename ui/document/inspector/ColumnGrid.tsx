// The column grid: one row of fields per column, edited field by field, with
// keys to move between fields and to add, delete and move columns.
import { useRef, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { primaryKeyColumns, type Column, type ColumnPatch, type Table } from "../../dbml";
import { CommitInput } from "./CommitInput";
import { currentTable, dispatch, formatDefault, nextFrame, parseDefault } from "./edits";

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
const FLAGS = ["pk", "notNull", "unique", "increment"] as const;
/** Inputs per row of the column grid: name, type, four flags, default, note. */
const ROW_FIELDS = 8;

function freeColumnName(table: Table): string {
  const names = new Set(table.columns.map((c) => c.name));
  let n = 1;
  while (names.has(`column_${n}`)) n++;
  return `column_${n}`;
}

interface RowProps {
  table: string;
  column: Column;
  n: number;
  /** In the table's primary key, by its own mark or by a primary-key index. */
  inPrimaryKey: boolean;
}

function ColumnRow({ table, column, n, inPrimaryKey }: RowProps) {
  const update = (patch: ColumnPatch) => dispatch({ type: "updateColumn", table, column: column.name, patch });
  // A key declared as an index (a composite key) is edited among the indexes.
  const keyFromIndex = inPrimaryKey && !column.pk;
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
            checked={column[key] || (key === "pk" && keyFromIndex)}
            // Read-only rather than disabled, so that Tab still stops on it.
            aria-readonly={key === "pk" && keyFromIndex ? true : undefined}
            onChange={(e) => {
              if (!(key === "pk" && keyFromIndex)) update({ [key]: e.target.checked });
            }}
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

/** The grid's keys: Tab and Enter move on, Cmd+Enter adds, Cmd+Backspace deletes, Alt+arrows move a column. */
function useGridKeys(id: string) {
  const grid = useRef<HTMLDivElement>(null);
  const gridFields = () => [...(grid.current?.querySelectorAll<HTMLInputElement>(".column-row input") ?? [])];
  const focusField = (row: number, field: number) => nextFrame(() => gridFields()[row * ROW_FIELDS + field]?.focus());
  const columns = () => currentTable(id)?.columns ?? [];

  const addColumn = () => {
    const current = currentTable(id);
    if (!current) return;
    if (dispatch({ type: "addColumn", table: id, column: { name: freeColumnName(current), type: "integer" } })) {
      // The made-up name is selected, so that typing replaces it.
      const row = current.columns.length;
      nextFrame(() => {
        const name = gridFields()[row * ROW_FIELDS];
        name?.focus();
        name?.select();
      });
    }
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    // Taken already by a window-wide shortcut (Ctrl+Tab switches documents).
    if (event.nativeEvent.defaultPrevented) return;
    const target = event.target as HTMLElement;
    const fields = gridFields();
    const at = fields.indexOf(target as HTMLInputElement);
    if (at < 0) return;
    const row = Math.floor(at / ROW_FIELDS);
    const field = at % ROW_FIELDS;
    const mod = event.metaKey || event.ctrlKey;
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

  return { grid, onKeyDown, addColumn };
}

export function ColumnGrid({ table }: { table: Table }) {
  const { grid, onKeyDown, addColumn } = useGridKeys(table.id);
  const keyColumns = primaryKeyColumns(table);
  return (
    <>
      <div>Columns</div>
      <div className="keyboard-hint">Tab / Enter: 次へ · ⌘Enter: 追加 · ⌘⌫: 削除 · Alt↑↓: 移動</div>
      <div className="column-grid" role="table" aria-label="Columns" ref={grid} onKeyDown={onKeyDown}>
        <div className="column-grid-heading" role="row">
          {["Name", "Type", "PK", "NN", "UQ", "AI", "Default", "Note"].map((h) => (
            <span key={h} role="columnheader">
              {h}
            </span>
          ))}
        </div>
        {table.columns.map((column, i) => (
          // Rows are keyed by position, so a field keeps its element (and focus) across edits.
          <ColumnRow key={i} table={table.id} column={column} n={i + 1} inPrimaryKey={keyColumns.has(column.name)} />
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
    </>
  );
}
