import { Command } from "cmdk";
import { useDocumentStore } from "../document/documentStore";
import { exportActions } from "../export/exportActions";

export type PaletteMode = "commands" | "tables";

/** The fixed command entries after the exports, as [action id, label]. */
export const paletteCommands: readonly (readonly [string, string])[] = [
  ["revoke-auto-exports", "Revoke Auto Export Permissions for This Project"],
  ["import-sql", "Import SQL ファイル…"],
  ["import-database", "Import データベースから…"],
  ["claude-code-integration", "Claude Code と連携…"],
  ["new", "New"],
  ["open", "Open"],
  ["save", "Save"],
  ["auto-layout", "Auto Layout"],
  ["auto-group", "Auto Group Tables…"],
  ["infer-refs", "未宣言の Ref を推定"],
  ["zoom-to-fit", "Zoom to Fit"],
  ["add-table", "Add Table"],
  ["toggle-problems", "Toggle Problems"],
  ["tab-data", "データ"],
  ["toggle-source-editor", "Toggle Source Editor"],
  ["focus-0", "Focus Off"],
  ["focus-1", "Focus 1 hop"],
  ["focus-2", "Focus 2 hops"],
  ["save-view", "Save View"],
  ["undo", "Undo"],
  ["redo", "Redo"],
];

const STALE_REFUSED = new Set(["auto-layout", "auto-group", "add-table"]);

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
  const stale = useDocumentStore((s) => s.stale);
  const hasPath = useDocumentStore((s) => s.path !== null);
  const views = useDocumentStore((s) => s.sidecar.views);
  const tables = mode === "tables";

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
      overlayClassName="palette-overlay"
      contentClassName="palette"
    >
      <Command.Input className="palette-input" placeholder={tables ? "Jump to table…" : "Search commands…"} />
      <Command.List className="palette-list">
        <Command.Empty className="palette-empty">No results</Command.Empty>
        {tables
          ? schema.tables.map((table) => (
              <Command.Item
                key={table.id}
                value={table.id}
                className="palette-item"
                onSelect={() => choose(() => requestAnimationFrame(() => useDocumentStore.getState().jumpTo(table.id)))}
              >
                {table.id}
              </Command.Item>
            ))
          : [
              ...[...exportActions, ...paletteCommands].map(([action, label]) => (
                <Command.Item
                  key={action}
                  value={label}
                  className="palette-item"
                  disabled={(stale && STALE_REFUSED.has(action)) || (action === "revoke-auto-exports" && !hasPath)}
                  onSelect={() => choose(() => onAction(action))}
                >
                  {label}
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
      </Command.List>
    </Command.Dialog>
  );
}
