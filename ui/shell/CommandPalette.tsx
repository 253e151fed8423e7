import { Command, defaultFilter } from "cmdk";
import { useMemo, useState } from "react";
import type { Table } from "../dbml";
import { useShallow } from "zustand/react/shallow";
import { useDocumentStore } from "../document/documentStore";
import { onNextFrame } from "../platform/nextFrame";
import type { PaletteMode } from "./paletteMode";
import { actions } from "./registry";

/**
 * The most tables the jump list shows at once. The list component makes every
 * entry a live component that it scores and reorders at each key: with a
 * thousand tables, opening the palette and each typed key took seconds. The
 * best matches come first, so typing a few letters finds any table.
 */
export const tableListLimit = 50;

/** The tables matching the typed text, best first as the list component ranks them, at most `limit`. */
export function matchingTables(
  tables: readonly Table[],
  search: string,
  limit = tableListLimit,
): { shown: Table[]; more: number } {
  if (search === "") return { shown: tables.slice(0, limit), more: Math.max(0, tables.length - limit) };
  const scored: { table: Table; score: number; at: number }[] = [];
  tables.forEach((table, at) => {
    const score = defaultFilter(table.id, search);
    if (score > 0) scored.push({ table, score, at });
  });
  scored.sort((a, b) => b.score - a.score || a.at - b.at);
  return { shown: scored.slice(0, limit).map((s) => s.table), more: Math.max(0, scored.length - limit) };
}

/** The command entries: every registered action with a label, in the registry's order. */
const entries = actions.filter((a) => a.label !== undefined);

interface Props {
  mode: PaletteMode | null;
  onClose: () => void;
  onAction: (action: string) => void;
}

export function CommandPalette({ mode, onClose, onAction }: Props) {
  if (mode === null) return null;
  return <PaletteDialog key={mode} mode={mode} onClose={onClose} onAction={onAction} />;
}

function PaletteDialog({ mode, onClose, onAction }: { mode: PaletteMode } & Omit<Props, "mode">) {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const disabled = useDocumentStore(useShallow((s) => entries.map((a) => a.disabled?.(s) ?? false)));
  const views = useDocumentStore((s) => s.sidecar.views);
  const tables = mode === "tables";
  const [search, setSearch] = useState("");
  const matches = useMemo(() => (tables ? matchingTables(schema.tables, search) : null), [tables, schema, search]);

  const choose = (then: () => void) => {
    onClose();
    then();
  };

  return (
    <Command.Dialog
      open
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
      label={tables ? "Jump to table" : "Command palette"}
      loop
      shouldFilter={!tables}
      overlayClassName="palette-overlay"
      contentClassName="palette"
    >
      <Command.Input
        className="palette-input"
        placeholder={tables ? "Jump to table…" : "Search commands…"}
        value={search}
        onValueChange={setSearch}
      />
      <Command.List className="palette-list">
        <Command.Empty className="palette-empty">No results</Command.Empty>
        {matches
          ? matches.shown.map((table) => (
              <Command.Item
                key={table.id}
                value={table.id}
                className="palette-item"
                onSelect={() => choose(() => onNextFrame(() => useDocumentStore.getState().jumpTo(table.id)))}
              >
                {table.id}
              </Command.Item>
            ))
          : [
              ...entries.map((action, i) => (
                <Command.Item
                  key={action.id}
                  value={action.label}
                  className="palette-item"
                  disabled={disabled[i]}
                  onSelect={() => choose(() => onAction(action.id))}
                >
                  {action.label}
                </Command.Item>
              )),
              ...Object.keys(views).map((name) => (
                <Command.Item
                  key={`view:${name}`}
                  value={`Apply View ${name}`}
                  className="palette-item"
                  onSelect={() =>
                    choose(() => {
                      useDocumentStore.getState().applyView(name);
                      onAction("zoom-to-fit");
                    })
                  }
                >
                  {`Apply View: ${name}`}
                </Command.Item>
              )),
            ]}
        {matches && matches.more > 0 && (
          <div className="palette-more" role="note">{`${matches.more} more tables: type to narrow`}</div>
        )}
      </Command.List>
    </Command.Dialog>
  );
}
