// The application root: the whole workbench, its dialogs, the action
// dispatcher and the two application-wide messages (toast and error banner).
import {
  Fragment,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { AssistantPanel } from "../ai/AssistantPanel";
import { isStale, useDocumentStore } from "../document/documentStore";
import { ExternalChangesBanner } from "../document/externalChanges";
import { ProblemsPanel } from "../document/ProblemsPanel";
import { createDbmlEditor, type DbmlEditorHandle } from "../document/sourceEditor";
import { TableInspector } from "../document/TableInspector";
import { Diagram } from "../diagram/Diagram";
import { AutoExportDialog } from "../export/AutoExportDialog";
import type { AutoExportRequest } from "../export/exportDocument";
import { listen } from "../platform/bridge";
import { CommandPalette, type PaletteMode } from "./CommandPalette";
import { DocumentTabs } from "./DocumentTabs";
import { RightPane } from "./RightPane";
import { UnsavedChangesDialog, type UnsavedAnswer } from "./UnsavedChangesDialog";
import { errorText } from "../platform/errorText";
import { createActionRunner, type ActionHost, type Counter } from "./actions";
import { dialogs, findAction } from "./registry";
import { handleShortcut, shortcutLabel } from "./shortcuts";

const COLLAPSED_KEY = "quarvel.sourceCollapsed";
const sourceToggleTitle = `Toggle Source Editor (${shortcutLabel(findAction("toggle-source-editor")!.shortcut!)})`;
const SPLIT_MIN = 20;
const SPLIT_MAX = 75;
const clampSplit = (value: number) => Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, value));

function readCollapsed(): boolean {
  try {
    return localStorage.getItem(COLLAPSED_KEY) === "true";
  } catch {
    return false;
  }
}

function fileName(path: string | null): string {
  if (path === null) return "Untitled.dbml";
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

interface AutoExportQuestion {
  request: AutoExportRequest;
  resolve: (allowed: boolean) => void;
}

interface UnsavedRequest {
  names?: { id: number; name: string }[];
  resolve: (answer: UnsavedAnswer) => void;
}

export function App() {
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const [error, setError] = useState<string | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [unsaved, setUnsaved] = useState<UnsavedRequest | null>(null);
  const [autoExport, setAutoExport] = useState<AutoExportQuestion | null>(null);
  const [counters, setCounters] = useState<Record<Counter, number>>({ layout: 0, addTable: 0, fit: 0, data: 0 });
  const [split, setSplit] = useState(40);
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [problemsOpen, setProblemsOpen] = useState(false);
  const [palette, setPalette] = useState<PaletteMode | null>(null);
  const paletteRef = useRef<PaletteMode | null>(null);
  paletteRef.current = palette;
  const [saveView, setSaveView] = useState<{ name: string; tables: string[] } | null>(null);
  const [dialog, setDialog] = useState<{ id: string; argument?: string } | null>(null);
  const workbench = useRef<HTMLDivElement>(null);
  const editorParent = useRef<HTMLDivElement>(null);
  const editorHandle = useRef<DbmlEditorHandle | null>(null);

  const path = useDocumentStore((s) => s.path);
  const dirty = useDocumentStore((s) => s.dirty);
  const stale = useDocumentStore(isStale);
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const focus = useDocumentStore((s) => s.focus);
  const selectedTableId = useDocumentStore((s) => s.selectedTableId);
  const activeView = useDocumentStore((s) => s.activeView);
  const views = useDocumentStore((s) => s.sidecar.views);
  const editError = useDocumentStore((s) => s.editError);
  const documentId = useDocumentStore((s) => s.documentId);

  // One source editor for the window's life; documents are swapped inside it.
  useEffect(() => {
    const handle = createDbmlEditor(editorParent.current!);
    editorHandle.current = handle;
    return () => {
      handle.destroy();
      editorHandle.current = null;
    };
  }, []);

  const toggleSourceEditor = useCallback(() => {
    setCollapsed((was) => {
      const next = !was;
      try {
        localStorage.setItem(COLLAPSED_KEY, String(next));
      } catch {
        return false;
      }
      if (!next)
        requestAnimationFrame(() =>
          editorParent.current?.querySelector<HTMLElement>("[contenteditable]")?.focus({ preventScroll: true }),
        );
      return next;
    });
  }, []);

  const host = useMemo<ActionHost>(
    () => ({
      busy: () => busyRef.current,
      setBusy: (value) => {
        busyRef.current = value;
        setBusyState(value);
      },
      setError,
      askUnsaved: (names) => new Promise((resolve) => setUnsaved({ names, resolve })),
      confirmAutoExport: (request) => new Promise((resolve) => setAutoExport({ request, resolve })),
      announce: setToast,
      raise: (counter) => setCounters((c) => ({ ...c, [counter]: c[counter] + 1 })),
      toggleSourceEditor,
      toggleProblems: () => setProblemsOpen((open) => !open),
      openSaveView: (tables) => setSaveView({ name: "", tables }),
      openDialog: (id, argument) => setDialog({ id, argument }),
    }),
    [toggleSourceEditor],
  );
  const runAction = useMemo(() => createActionRunner(host), [host]);

  useEffect(() => {
    const unlisteners: (() => void)[] = [];
    try {
      unlisteners.push(
        listen<string>("menu-action", (payload) => {
          if (payload !== "check-updates") void runAction(payload);
        }),
        listen<string>("open-recent", (payload) => void runAction("open-recent", payload)),
      );
    } catch (e) {
      setError(errorText(e));
    }
    return () => unlisteners.forEach((stop) => stop());
  }, [runAction]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) =>
      handleShortcut(event, {
        busy: () => busyRef.current,
        run: (action) => void runAction(action),
        runDirect: (action) => void findAction(action)?.run?.({ host }),
        palette: () => paletteRef.current,
        setPalette,
        closeSaveView: () => setSaveView(null),
      });
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [runAction, host]);

  const startDrag = (event: ReactPointerEvent<HTMLDivElement>) => {
    const target = event.currentTarget;
    target.setPointerCapture(event.pointerId);
    const move = (e: PointerEvent) => {
      const box = workbench.current?.getBoundingClientRect();
      if (box && box.width > 0) setSplit(clampSplit(((e.clientX - box.left) / box.width) * 100));
    };
    const up = (e: PointerEvent) => {
      target.releasePointerCapture(e.pointerId);
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", up);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", up);
  };

  const editorWidth = `${0.65 * split}%`;
  const columns = collapsed ? `24px 0 minmax(0, 1fr) 340px` : `${editorWidth} 6px minmax(0, 1fr) 340px`;
  const shownError = error ?? editError;

  return (
    <main className="app">
      <ExternalChangesBanner />
      <header className="toolbar">
        <span className="brand">Quarvel</span>
        <span className="document-name" title={path ?? "新規ドキュメント"}>
          {fileName(path) + (dirty ? " •" : "")}
        </span>
        <button type="button" onClick={() => void runAction("new")}>
          New
        </button>
        <button type="button" onClick={() => void runAction("open")}>
          Open…
        </button>
        <button type="button" onClick={() => void runAction("save")}>
          Save
        </button>
        <button type="button" onClick={() => void runAction("save-as")}>
          Save As…
        </button>
        <span className="toolbar-spacer" />
        <button type="button" disabled={stale} onClick={() => setCounters((c) => ({ ...c, addTable: c.addTable + 1 }))}>
          Add table
        </button>
        <button type="button" disabled={stale} onClick={() => void runAction("auto-layout")}>
          Auto Layout
        </button>
        <button type="button" disabled={stale} onClick={() => void runAction("auto-group")}>
          Auto Group…
        </button>
        <button type="button" onClick={() => void runAction("zoom-to-fit")}>
          Zoom to Fit
        </button>
        <span className="toolbar-divider" />
        <span id="toolbar-assistant" className="toolbar-assistant" />
      </header>
      <DocumentTabs onClose={(id) => void runAction("close-tab", String(id))} />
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
              setCounters((c) => ({ ...c, fit: c.fit + 1 }));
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
      {saveView && (
        <form
          className="view-form"
          aria-label="Save view"
          onSubmit={(e) => {
            e.preventDefault();
            useDocumentStore.getState().saveView(saveView.name, saveView.tables);
            setSaveView(null);
          }}
        >
          <label>
            View name{" "}
            <input
              required
              autoFocus
              value={saveView.name}
              onChange={(e) => setSaveView({ ...saveView, name: e.target.value })}
            />
          </label>
          <label>
            Tables{" "}
            <select
              multiple
              aria-label="View tables"
              value={saveView.tables}
              onChange={(e) => setSaveView({ ...saveView, tables: [...e.target.selectedOptions].map((o) => o.value) })}
            >
              {schema.tables.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.id}
                </option>
              ))}
            </select>
          </label>
          <button type="submit" disabled={saveView.name.trim() === ""}>
            Save view
          </button>
          <button type="button" onClick={() => setSaveView(null)}>
            Cancel
          </button>
        </form>
      )}
      <CommandPalette mode={palette} onClose={() => setPalette(null)} onAction={(action) => void runAction(action)} />
      {dialogs.map(
        ({ id, render }) =>
          dialog?.id === id && (
            <Fragment key={id}>
              {render({ argument: dialog.argument, close: () => setDialog(null), runAction })}
            </Fragment>
          ),
      )}
      {unsaved && (
        <UnsavedChangesDialog
          names={unsaved.names}
          onAnswer={(answer) => {
            setUnsaved(null);
            unsaved.resolve(answer);
          }}
        />
      )}
      {autoExport && (
        <AutoExportDialog
          request={autoExport.request}
          onAnswer={(allowed) => {
            setAutoExport(null);
            autoExport.resolve(allowed);
          }}
        />
      )}
      {toast !== null && (
        <div className="export-toast" role="status">
          {toast}
          <button type="button" aria-label="通知を閉じる" onClick={() => setToast(null)}>
            ×
          </button>
        </div>
      )}
      {shownError !== null && (
        <div className="error-banner" role="alert">
          <span>{shownError}</span>
          <button
            type="button"
            aria-label="エラーを閉じる"
            onClick={() => {
              setError(null);
              useDocumentStore.setState({ editError: null });
            }}
          >
            ×
          </button>
        </div>
      )}
      <div className="workbench" ref={workbench} style={{ gridTemplateColumns: columns }} data-busy={busy || undefined}>
        <div className="source-pane">
          {collapsed && (
            <button
              type="button"
              className="source-expand"
              aria-label="ソースエディタを開く"
              aria-expanded={false}
              title={sourceToggleTitle}
              onClick={() => void runAction("toggle-source-editor")}
            >
              ›
            </button>
          )}
          <section className="editor-pane" aria-label="DBML" inert={collapsed} hidden={collapsed}>
            <div className="pane-heading">
              <div>
                DBML <span>ソース</span>
              </div>
              <button
                type="button"
                aria-label="ソースエディタを折りたたむ"
                aria-expanded={!collapsed}
                title={sourceToggleTitle}
                onClick={() => void runAction("toggle-source-editor")}
              >
                ‹
              </button>
            </div>
            <div className="editor" ref={editorParent} />
          </section>
        </div>
        <div
          className="splitter"
          role="separator"
          tabIndex={0}
          aria-label="エディタ幅"
          aria-orientation="vertical"
          aria-valuenow={Math.round(split)}
          aria-valuemin={SPLIT_MIN}
          aria-valuemax={SPLIT_MAX}
          hidden={collapsed}
          onPointerDown={startDrag}
          onKeyDown={(e) => {
            if (e.key === "ArrowLeft") setSplit((v) => clampSplit(v - 2));
            if (e.key === "ArrowRight") setSplit((v) => clampSplit(v + 2));
          }}
        />
        <RightPane onAction={(action) => void runAction(action)} dataRequest={counters.data}>
          <section className="canvas-pane" aria-label="ER diagram">
            <div className="pane-heading">
              <div>
                DIAGRAM <span>{`${schema.tables.length} tables`}</span>
              </div>
            </div>
            <Diagram
              addTableRequest={counters.addTable}
              layoutRequest={counters.layout}
              fitRequest={counters.fit}
              onSelectTable={(id) => editorHandle.current?.selectTable(id)}
            />
          </section>
        </RightPane>
        <TableInspector key={`${documentId}:${selectedTableId}`} />
      </div>
      <AssistantPanel />
      <ProblemsPanel open={problemsOpen} onToggle={() => setProblemsOpen((open) => !open)} />
      <footer className="statusbar">
        <span>{stale ? "構文エラー" : "DBML"}</span>
        <span>🔑 PK　● NOT NULL　◇ UNIQUE</span>
        <span>{dirty ? "未保存" : "変更なし"}</span>
      </footer>
    </main>
  );
}
