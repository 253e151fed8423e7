// The review's details: the rename choices to confirm or override, then the
// change tree, grouped by table, whose items reveal their table in the editor.
import type { Schema } from "../dbml";
import { useDocumentStore } from "../document/documentStore";
import { chooseRename } from "./comparison";
import type { DiffAction } from "./diff";
import type { RenameChoice } from "./renames";
import type { DiffGroup } from "./review";

export const changeActionLabels: Record<DiffAction, string> = {
  add: "＋ 追加",
  drop: "− 削除",
  alter: "● 変更",
  rename: "↔ リネーム",
};

function revealTable(schema: Schema, tableId: string): void {
  const table = schema.tables.find((t) => t.id === tableId);
  if (table) useDocumentStore.getState().jumpTo(table.id, table.src?.name);
}

interface Props {
  choices: RenameChoice[];
  tree: DiffGroup[];
  schema: Schema;
}

export function DiffDetails({ choices, tree, schema }: Props) {
  return (
    <div className="diff-details">
      {choices.length > 0 && (
        <fieldset className="diff-renames">
          <legend>リネームの対応付け</legend>
          {choices.map((choice) => (
            <label key={choice.key}>
              <input
                type="checkbox"
                checked={choice.selected}
                onChange={(e) => chooseRename(choice.key, e.target.checked)}
              />
              {`${choice.table ? `${choice.table}: ` : "テーブル: "}${choice.from} → ${choice.to}`}
              <span className="diff-confidence">
                {`${choice.tier === "automatic" ? "自動" : "要確認"} ${Math.round(choice.confidence * 100)}%`}
              </span>
            </label>
          ))}
        </fieldset>
      )}
      {tree.length === 0 && <p>差分はありません。</p>}
      {tree.map((group) => {
        const known = group.tableId !== null && schema.tables.some((t) => t.id === group.tableId);
        return (
          <section key={group.key} className="diff-group">
            <h4 className={`diff-${group.action}`}>{group.label}</h4>
            <ul>
              {group.items.map((item, index) => (
                <li key={index}>
                  <button
                    type="button"
                    className={`diff-change diff-${item.change.action}`}
                    disabled={!known}
                    onClick={() => revealTable(schema, group.tableId!)}
                  >
                    {`${changeActionLabels[item.change.action]} · ${item.change.kind} · ${item.label}` +
                      (item.warnings.length > 0 ? " ⚠" : "")}
                  </button>
                  {item.warnings.map((warning, at) => (
                    <div key={at} className="diff-warning">{`⚠ ${warning}`}</div>
                  ))}
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}
