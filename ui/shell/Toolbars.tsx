// The two bars above the workbench: the toolbar (documents, diagram
// commands) and the view toolbar (palette, focus, saved views), and the form
// that saves a view.
import { useDocumentStore } from "../document/documentStore";
import type { PaletteMode } from "./paletteMode";
import { useActionDisabled, type Counter, type RunAction } from "./registry";

function fileName(path: string | null): string {
  if (path === null) return "Untitled.dbml";
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

interface ToolbarProps {
  runAction: RunAction;
  raise: (counter: Counter) => void;
}

export function Toolbar({ runAction, raise }: ToolbarProps) {
  const path = useDocumentStore((s) => s.path);
  const dirty = useDocumentStore((s) => s.dirty);
  const button = (label: string, action: string) => (
    <button type="button" onClick={() => void runAction(action)}>
      {label}
    </button>
  );
  return (
    <header className="toolbar">
      <span className="brand">Quarvel</span>
      <span className="document-name" title={path ?? "新規ドキュメント"}>
        {fileName(path) + (dirty ? " •" : "")}
      </span>
      {button("New", "new")}
      {button("Open…", "open")}
      {button("Save", "save")}
      {button("Save As…", "save-as")}
      <span className="toolbar-spacer" />
      <button type="button" disabled={useActionDisabled("add-table")} onClick={() => raise("addTable")}>
        Add table
      </button>
      <button type="button" disabled={useActionDisabled("auto-layout")} onClick={() => void runAction("auto-layout")}>
        Auto Layout
      </button>
      <button type="button" disabled={useActionDisabled("auto-group")} onClick={() => void runAction("auto-group")}>
        Auto Group…
      </button>
      {button("Zoom to Fit", "zoom-to-fit")}
      <span className="toolbar-divider" />
      <span id="toolbar-assistant" className="toolbar-assistant" />
    </header>
  );
}

interface ViewToolbarProps extends ToolbarProps {
  setPalette: (mode: PaletteMode) => void;
}

export function ViewToolbar({ runAction, raise, setPalette }: ViewToolbarProps) {
  const focus = useDocumentStore((s) => s.focus);
  const selectedTableId = useDocumentStore((s) => s.selectedTableId);
  const activeView = useDocumentStore((s) => s.activeView);
  const views = useDocumentStore((s) => s.sidecar.views);
  return (
    <div className="view-toolbar">
      <button type="button" onClick={() => setPalette("commands")}>
        Commands ⌘K
      </button>
      <button type="button" onClick={() => setPalette("tables")}>
        Jump ⌘P
      </button>
      <label>
        Focus{" "}
        <select
          aria-label="Focus mode"
          value={focus}
          disabled={selectedTableId === null && focus === 0}
          onChange={(e) => useDocumentStore.getState().setFocus(Number(e.target.value))}
        >
          <option value={0}>Off</option>
          <option value={1}>1 hop</option>
          <option value={2}>2 hops</option>
        </select>
      </label>
      <label>
        View{" "}
        <select
          aria-label="Saved view"
          value={activeView ?? ""}
          onChange={(e) => {
            useDocumentStore.getState().applyView(e.target.value === "" ? null : e.target.value);
            raise("fit");
          }}
        >
          <option value="">All tables</option>
          {Object.keys(views).map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </label>
      <button type="button" onClick={() => void runAction("save-view")}>
        Save View
      </button>
      <button
        type="button"
        disabled={activeView === null}
        onClick={() => activeView !== null && useDocumentStore.getState().deleteView(activeView)}
      >
        Delete View
      </button>
    </div>
  );
}

export interface SaveViewDraft {
  name: string;
  tables: string[];
}

export function SaveViewForm({
  draft,
  onChange,
}: {
  draft: SaveViewDraft;
  onChange: (next: SaveViewDraft | null) => void;
}) {
  const tables = useDocumentStore((s) => s.lastGoodSchema.tables);
  return (
    <form
      className="view-form"
      aria-label="Save view"
      onSubmit={(e) => {
        e.preventDefault();
        useDocumentStore.getState().saveView(draft.name, draft.tables);
        onChange(null);
      }}
    >
      <label>
        View name{" "}
        <input required autoFocus value={draft.name} onChange={(e) => onChange({ ...draft, name: e.target.value })} />
      </label>
      <label>
        Tables{" "}
        <select
          multiple
          aria-label="View tables"
          value={draft.tables}
          onChange={(e) => onChange({ ...draft, tables: [...e.target.selectedOptions].map((o) => o.value) })}
        >
          {tables.map((t) => (
            <option key={t.id} value={t.id}>
              {t.id}
            </option>
          ))}
        </select>
      </label>
      <button type="submit" disabled={draft.name.trim() === ""}>
        Save view
      </button>
      <button type="button" onClick={() => onChange(null)}>
        Cancel
      </button>
    </form>
  );
}
