// The proposal in the "Auto Group Tables" dialog: which tables it groups, its
// rows to select and name, and what regrouping everything removes and moves.
import { Fragment } from "react";
import type { AutoGroupMode, GroupMove } from "./autoGroup";
import type { GroupRow } from "./autoGroupRows";

interface ModeProps {
  mode: AutoGroupMode;
  /** Regrouping everything needs groups to regroup. */
  canRegroup: boolean;
  disabled: boolean;
  onChange: (mode: AutoGroupMode) => void;
}

export function ModeChoice({ mode, canRegroup, disabled, onChange }: ModeProps) {
  return (
    <>
      <fieldset className="segmented" role="radiogroup" aria-label="対象" disabled={disabled}>
        <legend>対象</legend>
        <label>
          <input
            type="radio"
            name="group-mode"
            value="ungrouped"
            checked={mode === "ungrouped"}
            onChange={() => onChange("ungrouped")}
          />
          未分類のみ
        </label>
        <label>
          <input
            type="radio"
            name="group-mode"
            value="all"
            checked={mode === "all"}
            disabled={!canRegroup}
            onChange={() => onChange("all")}
          />
          すべて組み直す
        </label>
      </fieldset>
      <p className="modal-hint">
        {mode === "all"
          ? "既存のグループを含めて計算し直し、採用したグループで置き換えます。採用しないテーブルは未所属になります。"
          : "まだグループに入っていないテーブルだけをまとめます。既存のグループは変更しません。"}
      </p>
    </>
  );
}

export function RemovedGroups({ names }: { names: readonly string[] }) {
  return (
    <section className="auto-group-removed" aria-labelledby="auto-group-removed-head">
      <h3 id="auto-group-removed-head">消える既存グループ</h3>
      <ul>
        {names.map((name) => (
          <li key={name}>
            <code>{name}</code>
          </li>
        ))}
      </ul>
    </section>
  );
}

interface RowProps {
  row: GroupRow;
  index: number;
  /** What is wrong with its name, shown while it is selected. */
  message: string | null;
  mode: AutoGroupMode;
  applying: boolean;
  onPatch: (index: number, patch: Partial<GroupRow>) => void;
}

function GroupRowItem({ row, index: i, message: found, mode, applying, onPatch }: RowProps) {
  const message = row.selected ? found : null;
  return (
    <li className="auto-group-row" data-selected={row.selected}>
      <div className="auto-group-head">
        <input
          type="checkbox"
          aria-label={`グループ ${i + 1} を採用`}
          checked={row.selected}
          disabled={applying}
          onChange={(event) => onPatch(i, { selected: event.target.checked })}
        />
        <span className="auto-group-color" style={{ background: row.color ?? "transparent" }} title={row.color ?? ""} />
        <input
          className="auto-group-name"
          aria-label={`グループ ${i + 1} の名前`}
          aria-invalid={message !== null}
          aria-describedby={message !== null ? `group-error-${i}` : undefined}
          value={row.name}
          disabled={applying}
          onChange={(event) => onPatch(i, { name: event.target.value })}
        />
        {mode === "all" && (
          <span className="auto-group-badge" data-new={row.previousName === undefined}>
            {row.previousName === undefined ? "新規" : `引き継ぎ元: ${row.previousName}`}
          </span>
        )}
        <span className="auto-group-count">{`${row.tables.length} テーブル`}</span>
      </div>
      {message !== null && (
        <p className="auto-group-error" id={`group-error-${i}`} role="alert">
          {message}
        </p>
      )}
      {row.reason !== "" && (
        <div className="auto-group-reasons">
          {row.reason.split("・").map((part, k) => (
            <span key={k} className="auto-group-tag">
              {part}
            </span>
          ))}
        </div>
      )}
      <div className="auto-group-tables">
        {row.tables.map((t, k) => (
          <Fragment key={t}>
            {k > 0 && <br />}
            {t}
          </Fragment>
        ))}
      </div>
    </li>
  );
}

interface ListProps extends Omit<RowProps, "row" | "index" | "message"> {
  rows: readonly GroupRow[];
  messages: readonly (string | null)[];
}

export function GroupRowList({ rows, messages, ...rest }: ListProps) {
  if (rows.length === 0)
    return (
      <p className="auto-group-empty">
        まとめられるテーブルが見つかりませんでした（未所属のテーブルが少ないか、つながりがありません）
      </p>
    );
  return (
    <ol className="auto-group-list">
      {rows.map((row, i) => (
        <GroupRowItem key={i} row={row} index={i} message={messages[i]} {...rest} />
      ))}
    </ol>
  );
}

export function TableMoves({ moves }: { moves: readonly GroupMove[] }) {
  return (
    <section className="auto-group-moves" aria-label="テーブルの移動">
      <h3>{`テーブルの移動 ${moves.length}`}</h3>
      <ul>
        {moves.map((m) => (
          <li key={m.table}>
            <code>{m.table}</code>
            {`: ${m.from ?? "未所属"} → ${m.to ?? "未所属"}`}
          </li>
        ))}
      </ul>
    </section>
  );
}
