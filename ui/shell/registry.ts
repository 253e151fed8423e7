// The workbench's one registry: every action (its id, palette label, keys and
// what it does), the right pane's views and the dialogs that actions open.
// The dispatcher, the command palette, the toolbar and the keyboard read it.
// A new view or action is one entry here (see ARCHITECTURE.md, "Page").
import { createElement, lazy, Suspense, type ComponentType, type ReactNode } from "react";
import { parseSidecar } from "../dbml";
import { isStale, useDocumentStore, type DocumentState } from "../document/documentStore";
import { clearRecent, finishLifecycle } from "../document/projectFiles";
import { useTabsStore } from "../document/tabsStore";
import { visibleTableIds } from "../diagram/visibleTables";
import { exportActions } from "../export/exportActions";
import { invoke } from "../platform/bridge";
import { openFileDialog } from "../platform/fileDialogs";
import { openDocument } from "./openDocument";
import { saveFor } from "./saveDocument";
import type { AutoExportRequest } from "../export/exportDocument";

/** Requests the application root counts; each rise is one request to the view that watches it. */
export type Counter = "layout" | "addTable" | "fit" | "data";

/** What an action may ask of the application root. */
export interface WorkbenchHost {
  /** Shows a notice in the toast; null takes the toast down. */
  announce: (text: string | null) => void;
  raise: (counter: Counter) => void;
  toggleSourceEditor: () => void;
  toggleProblems: () => void;
  openSaveView: (tables: string[]) => void;
  /** Opens the dialog registered under the id. */
  openDialog: (id: string, argument?: string) => void;
  /** Asks before replacing an existing file the save dialog did not confirm. */
  confirmReplace?: (path: string) => Promise<boolean>;
  /** Asks whether a save may write a design document to a destination not trusted yet; without it, no. */
  confirmAutoExport?: (request: AutoExportRequest) => Promise<boolean>;
}

export interface ActionContext {
  host: WorkbenchHost;
  /** A tab id for "close-tab", a path for "open-recent", DBML text for "import-result". */
  argument?: string;
  /** Given with "update" only. */
  install?: () => Promise<void>;
}

export type RunAction = (action: string, argument?: string, install?: () => Promise<void>) => Promise<boolean>;

export interface ActionDef {
  id: string;
  /** Its entry in the command palette; without a label the palette does not list it. */
  label?: string;
  /** Keys that run it from anywhere in the window, in the native menu's notation ("CmdOrCtrl+Shift+Z"). */
  shortcut?: string;
  /** Its keys call it straight, outside the dispatcher: no busy flag, and the error banner stays. */
  direct?: boolean;
  /** The dispatcher asks about unsaved changes first. */
  asksUnsaved?: boolean;
  /** While true the palette and the toolbar disable it and the dispatcher does nothing for it. */
  disabled?: (document: DocumentState) => boolean;
  /** What it does; a returned promise is waited for, its value ignored. */
  run?: (context: ActionContext) => unknown;
}

const docs = () => useDocumentStore.getState();
const tabs = () => useTabsStore.getState();
/** The reference inference loads with its first use: start-up never needs it. */
const inferRefsNow = () => import("../ai/pelk/inferRefs").then((m) => m.inferRefsNow());

/** The id of the tab "close-tab" means: its argument, else the active tab. */
export function closeTabTarget(argument?: string): number {
  return argument !== undefined ? Number(argument) : tabs().activeId;
}

/** In the command palette's order; actions without a label follow. */
export const actions: readonly ActionDef[] = [
  ...exportActions.map(([id, label]): ActionDef => ({
    id,
    label,
    run: async ({ host }) => {
      const { exportToFile } = await import("../export/exportToFile");
      await exportToFile(id.slice("export-".length), host.announce);
    },
  })),
  {
    id: "revoke-auto-exports",
    label: "Revoke Auto Export Permissions for This Project",
    disabled: (document) => document.path === null,
    run: async ({ host }) => {
      await invoke("revoke_auto_exports", { projectPath: docs().path });
      host.announce("このプロジェクトの自動エクスポートの許可を取り消しました");
    },
  },
  {
    id: "import-sql",
    label: "Import SQL ファイル…",
    run: async ({ host }) => {
      const path = await openFileDialog({ multiple: false, filters: [{ name: "SQL", extensions: ["sql"] }] });
      if (path !== null) host.openDialog("import-sql", path);
    },
  },
  { id: "import-database", label: "Import データベースから…", run: ({ host }) => host.openDialog("import-database") },
  {
    id: "claude-code-integration",
    label: "Claude Code と連携…",
    run: ({ host }) => host.openDialog("claude-code-integration"),
  },
  { id: "new", label: "New", shortcut: "CmdOrCtrl+N", run: () => tabs().newTab() },
  { id: "open", label: "Open", run: () => openDocument(null) },
  { id: "save", label: "Save", run: ({ host }) => saveFor(host, false) },
  { id: "auto-layout", label: "Auto Layout", disabled: isStale, run: ({ host }) => host.raise("layout") },
  {
    id: "auto-group",
    label: "Auto Group Tables…",
    disabled: isStale,
    run: ({ host }) => host.openDialog("auto-group"),
  },
  { id: "infer-refs", label: "未宣言の Ref を推定", run: () => inferRefsNow() },
  { id: "zoom-to-fit", label: "Zoom to Fit", run: ({ host }) => host.raise("fit") },
  { id: "add-table", label: "Add Table", disabled: isStale, run: ({ host }) => host.raise("addTable") },
  { id: "toggle-problems", label: "Toggle Problems", run: ({ host }) => host.toggleProblems() },
  { id: "tab-data", label: "データ", run: ({ host }) => host.raise("data") },
  {
    id: "toggle-source-editor",
    label: "Toggle Source Editor",
    shortcut: "CmdOrCtrl+Backslash",
    run: ({ host }) => host.toggleSourceEditor(),
  },
  ...[0, 1, 2].map((depth): ActionDef => ({
    id: `focus-${depth}`,
    label: ["Focus Off", "Focus 1 hop", "Focus 2 hops"][depth],
    run: () => docs().setFocus(depth),
  })),
  {
    id: "save-view",
    label: "Save View",
    run: ({ host }) => {
      const s = docs();
      const view =
        s.activeView !== null && Object.prototype.hasOwnProperty.call(s.sidecar.views, s.activeView)
          ? s.sidecar.views[s.activeView]
          : undefined;
      host.openSaveView([...visibleTableIds(s.lastGoodSchema, s.selectedTableId, s.focus, view)]);
    },
  },
  { id: "undo", label: "Undo", shortcut: "CmdOrCtrl+Z", direct: true, run: () => docs().undo() },
  { id: "redo", label: "Redo", shortcut: "CmdOrCtrl+Shift+Z", direct: true, run: () => docs().redo() },
  { id: "update", asksUnsaved: true, run: ({ install }) => install?.() },
  { id: "close", asksUnsaved: true, run: () => finishLifecycle("close") },
  { id: "quit", asksUnsaved: true, run: () => finishLifecycle("quit") },
  {
    id: "close-tab",
    shortcut: "CmdOrCtrl+W",
    asksUnsaved: true,
    run: ({ argument }) => {
      const id = closeTabTarget(argument);
      if (tabs().tabs.some((t) => t.id === id)) tabs().close(id);
    },
  },
  { id: "recent-clear", run: () => clearRecent() },
  {
    id: "import-result",
    run: ({ argument }) => {
      tabs().open(null, argument ?? "", parseSidecar(null), true);
      // An imported schema often lacks its references; the service may find them (when the user allowed it).
      void inferRefsNow();
    },
  },
  { id: "open-recent", run: ({ argument }) => openDocument(argument ?? null) },
  { id: "save-as", run: ({ host }) => saveFor(host, true) },
];

const byId = new Map(actions.map((action) => [action.id, action]));

/** The registered action; menu ids that other views handle themselves ("tab-doc", "toggle-ai") have none. */
export function findAction(id: string): ActionDef | undefined {
  return byId.get(id);
}

/** Whether the action is disabled for the live document, for the controls that offer it. */
export function useActionDisabled(id: string): boolean {
  return useDocumentStore((s) => findAction(id)?.disabled?.(s) ?? false);
}

export interface PaneViewProps {
  /** Runs an action of the dispatcher (the export buttons). */
  onAction: (action: string) => void;
  /** Shows a notice in the toast, for work that finishes after the view has gone. */
  announce: (text: string) => void;
}

/** A tab of the right pane; its position is its Cmd+number. */
export interface PaneView {
  id: string;
  label: string;
  /** Once shown it stays mounted, hidden, so that its work goes on while another tab is selected. */
  keepMounted?: boolean;
  /** Created anew for each document; without one the panel is empty. */
  view?: ComponentType<PaneViewProps>;
}

/** In tab order. The diagram's panel holds what the application root hands in. */
export const paneViews: readonly PaneView[] = [
  { id: "diagram", label: "図" },
  { id: "doc", label: "設計書", view: lazy(() => import("../export/DocTab").then((m) => ({ default: m.DocTab }))) },
  { id: "sql", label: "SQL", view: lazy(() => import("../export/SqlTab").then((m) => ({ default: m.SqlTab }))) },
  {
    id: "data",
    label: "データ",
    keepMounted: true,
    view: lazy(() => import("../data/DataPane").then((m) => ({ default: m.DataPane }))),
  },
  { id: "diff", label: "差分", view: lazy(() => import("../diff/DiffTab").then((m) => ({ default: m.DiffTab }))) },
];

export interface DialogProps {
  /** What the action gave when it opened the dialog (a path for "import-sql"). */
  argument?: string;
  /** Removes the dialog. */
  close: () => void;
  runAction: RunAction;
}

/** A dialog that an action opens with `openDialog` (id); in the order they stack. */
export interface DialogDef {
  id: string;
  render: (props: DialogProps) => ReactNode;
}

// Dialogs load their code when first opened, so that it stays out of the first load.
const ClaudeCodeDialog = lazy(() => import("../ai/ClaudeCodeDialog").then((m) => ({ default: m.ClaudeCodeDialog })));
const AutoGroupDialog = lazy(() => import("../grouping/AutoGroupDialog").then((m) => ({ default: m.AutoGroupDialog })));
const SqlImportDialog = lazy(() => import("../import/SqlImportDialog").then((m) => ({ default: m.SqlImportDialog })));
const ConnectionDialog = lazy(() =>
  import("../connections/ConnectionDialog").then((m) => ({ default: m.ConnectionDialog })),
);

/** The dialog's element under its own boundary: nothing shows while its code loads. */
function loading(dialog: ReactNode): ReactNode {
  return createElement(Suspense, { fallback: null }, dialog);
}

export const dialogs: readonly DialogDef[] = [
  {
    id: "claude-code-integration",
    render: ({ close }) => loading(createElement(ClaudeCodeDialog, { onClose: close })),
  },
  { id: "auto-group", render: ({ close }) => loading(createElement(AutoGroupDialog, { onClose: close })) },
  {
    id: "import-sql",
    render: ({ argument, close, runAction }) =>
      loading(
        createElement(SqlImportDialog, {
          path: argument ?? "",
          onImport: (dbml) => runAction("import-result", dbml),
          onClose: close,
        }),
      ),
  },
  {
    id: "import-database",
    render: ({ close, runAction }) =>
      loading(
        createElement(ConnectionDialog, { onImport: (dbml) => runAction("import-result", dbml), onClose: close }),
      ),
  },
];
