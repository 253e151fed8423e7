import { Command } from "cmdk";
import { useShallow } from "zustand/react/shallow";
import { useDocumentStore } from "../document/documentStore";
import { onNextFrame } from "../platform/nextFrame";
import { actions } from "./registry";

export type PaletteMode = "commands" | "tables";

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
      </Command.List>
    </Command.Dialog>
  );
}
