// The table card: a coloured header with the table's name (renamed in place)
// and diagnostic badges, then one row per column with its connection handles.

import { Handle, Position, type Node, type NodeProps } from "@xyflow/react";
import { memo, useRef, useState, type FormEvent, type KeyboardEvent, type SyntheticEvent } from "react";
import { isStale, useDocumentStore } from "../document/documentStore";
import { useDiffHighlight } from "../diff/useDiffReview";
import { headerTitleColor, paintColor } from "../document/picture/geometry";
import type { CardData } from "./model";
import { useTitleFit } from "./titleFit";

export type TableFlowNode = Node<CardData, "table">;

const stop = (event: SyntheticEvent) => event.stopPropagation();

function RenameField({ table, name, onDone }: { table: string; name: string; onDone: () => void }) {
  const cancelled = useRef(false);
  const [value, setValue] = useState(name);
  const finish = () => {
    if (!cancelled.current && value !== name)
      useDocumentStore.getState().dispatchOp({ type: "renameTable", table, name: value });
    onDone();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    event.stopPropagation();
    if (event.key === "Escape") {
      cancelled.current = true;
      event.currentTarget.blur();
    }
  };
  return (
    <form
      className="rename-form nodrag nowheel"
      onSubmit={(event: FormEvent) => {
        event.preventDefault();
        (event.currentTarget.querySelector("input") as HTMLInputElement | null)?.blur();
      }}
      onClick={stop}
      onDoubleClick={stop}
      onMouseDown={stop}
    >
      <input
        aria-label="Rename table"
        className="nodrag nowheel"
        autoFocus
        value={value}
        onChange={(event) => setValue(event.target.value)}
        onKeyDown={onKeyDown}
        onKeyUp={stop}
        onBlur={finish}
      />
    </form>
  );
}

function TableNodeView({ data, selected }: NodeProps<TableFlowNode>) {
  const { table, compact, counts } = data;
  const stale = useDocumentStore(isStale);
  const highlight = useDiffHighlight(table.id);
  const [renaming, setRenaming] = useState(false);
  const titleRef = useRef<HTMLButtonElement>(null);
  // Badges narrow the title; a rename puts a new one in.
  useTitleFit(titleRef, table.id, counts?.error, counts?.warning, renaming);
  const startRename = () => {
    if (!isStale(useDocumentStore.getState())) setRenaming(true);
  };
  const headerColor = paintColor(table.headerColor);
  // The picture's rule, so a light header gets a dark title here too (without the white title's shadow).
  const title = headerColor && headerTitleColor(headerColor);
  const headerStyle = headerColor
    ? { background: headerColor, color: title, textShadow: title === "#ffffff" ? undefined : "none" }
    : undefined;
  let className = "table-node";
  if (selected) className += " selected";
  if (highlight) className += ` diff-${highlight.action}`;
  if (renaming) className += " renaming";
  return (
    <div className={className}>
      {compact && (
        <>
          <Handle type="target" position={Position.Left} isConnectable={false} />
          <Handle type="source" position={Position.Right} isConnectable={false} />
        </>
      )}
      <div className="table-header" style={headerStyle} title={table.note}>
        {renaming ? (
          <RenameField table={table.id} name={table.name} onDone={() => setRenaming(false)} />
        ) : (
          <button
            type="button"
            ref={titleRef}
            className="table-name"
            onDoubleClick={(event) => {
              event.stopPropagation();
              startRename();
            }}
            onKeyDown={(event) => {
              if (event.key === "F2") {
                event.preventDefault();
                startRename();
              }
            }}
          >
            {table.id}
          </button>
        )}
        {counts && counts.error > 0 && (
          <span role="img" className="node-badge diagnostic-error" aria-label={`${counts.error} errors`}>
            {counts.error}
          </span>
        )}
        {counts && counts.warning > 0 && (
          <span role="img" className="node-badge diagnostic-warning" aria-label={`${counts.warning} warnings`}>
            {counts.warning}
          </span>
        )}
      </div>
      {!compact &&
        table.columns.map((column) => {
          const action = highlight?.columns.get(column.name);
          return (
            <div
              key={column.name}
              className={action ? `table-column diff-${action}` : "table-column"}
              title={column.note}
            >
              <Handle type="target" position={Position.Left} id={column.name} isConnectable={!stale} />
              <span className="column-name">{column.name}</span>
              <span className="column-type" title={column.type.raw}>
                {column.type.raw}
              </span>
              <span className="column-flags">
                {column.pk && <span title="Primary key">🔑</span>}
                {column.notNull && <span title="Not null">●</span>}
                {column.unique && <span title="Unique">◇</span>}
              </span>
              <Handle type="source" position={Position.Right} id={column.name} isConnectable={!stale} />
            </div>
          );
        })}
    </div>
  );
}

export const TableNode = memo(TableNodeView);
