// The action dispatcher: every user command of the workbench, whatever its
// origin, runs here one at a time; unsaved changes are asked about first and
// every failure ends in the error banner.
import { parseSidecar } from "../document/dbml";
import { useDocumentStore } from "../document/documentStore";
import { canonicalPath, clearRecent, finishLifecycle, openProject, saveDocument } from "../document/projectFiles";
import { tabTitle, useTabsStore } from "../document/tabsStore";
import { visibleTableIds } from "../diagram/model";
import { exportDocument, isExportKind, type AutoExportRequest } from "../export/exportDocument";
import { invoke } from "./bridge";
import { openFileDialog, saveFileDialog } from "./fileDialogs";
import type { UnsavedAnswer } from "./UnsavedChangesDialog";

export type Counter = "layout" | "addTable" | "fit" | "data";
export type OpenDialog = "import-database" | "claude-code-integration" | "auto-group" | "import-sql";

/** What the dispatcher needs of the application root. */
export interface ActionHost {
  busy: () => boolean;
  setBusy: (busy: boolean) => void;
  setError: (text: string | null) => void;
  askUnsaved: (names?: { id: number; name: string }[]) => Promise<UnsavedAnswer>;
  announce: (text: string) => void;
  raise: (counter: Counter) => void;
  toggleSourceEditor: () => void;
  toggleProblems: () => void;
  openSaveView: (tables: string[]) => void;
  openDialog: (dialog: OpenDialog, argument?: string) => void;
  /** Asks before replacing an existing file the save dialog did not confirm. */
  confirmReplace?: (path: string) => Promise<boolean>;
  /** Asks whether a save may write a design document to a destination not trusted yet; without it, no. */
  confirmAutoExport?: (request: AutoExportRequest) => Promise<boolean>;
}

export type RunAction = (action: string, argument?: string, install?: () => Promise<void>) => Promise<boolean>;

const GUARDED = new Set(["close", "quit", "update", "close-tab"]);

export const STALE_EXPORT = "構文エラーを修正してからエクスポートしてください";

/** The dispatcher's failure text: the `message` of an object that has one, else the value as text. */
export function actionErrorText(error: unknown): string {
  if (error !== null && typeof error === "object" && "message" in error)
    return String((error as { message: unknown }).message);
  return String(error);
}

export function createActionRunner(host: ActionHost): RunAction {
  const docs = () => useDocumentStore.getState();
  const tabs = () => useTabsStore.getState();
  const save = (saveAs: boolean) =>
    saveDocument(saveAs, {
      announce: host.announce,
      confirmReplace: host.confirmReplace,
      confirm: host.confirmAutoExport ?? (async () => false),
    });

  /** Returns false when the action must stop here. */
  async function guard(action: string, argument?: string): Promise<boolean> {
    const all = tabs().tabs;
    const candidates =
      action === "close-tab"
        ? all.filter((t) => t.id === (argument !== undefined ? Number(argument) : tabs().activeId))
        : all;
    const dirty = candidates.filter((t) => t.project.dirty);
    if (dirty.length) {
      const answer = await host.askUnsaved(
        action === "close-tab" ? undefined : dirty.map((t) => ({ id: t.id, name: tabTitle(t) })),
      );
      if (answer === "cancel") return false;
      if (answer === "save") {
        for (const tab of dirty) {
          tabs().activate(tab.id);
          if (!(await save(false))) return false;
        }
        const ids = new Set(candidates.map((t) => t.id));
        if (tabs().tabs.some((t) => ids.has(t.id) && t.project.dirty)) return false;
      }
    }
    return true;
  }

  async function open(path: string | null): Promise<void> {
    if (path === null) {
      path = await openFileDialog({ multiple: false, filters: [{ name: "DBML", extensions: ["dbml"] }] });
      if (path === null) return;
    }
    path = await canonicalPath(path);
    const held = tabs().tabs.find((t) => t.project.path === path);
    if (held) {
      tabs().activate(held.id);
      return;
    }
    const project = await openProject(path);
    const sidecar = parseSidecar(project.sidecar);
    tabs().open(path, project.dbml, sidecar);
  }

  /** An export of the last valid schema to a file the user chooses; warnings go to the toast. */
  async function exportTo(kind: string): Promise<void> {
    if (!isExportKind(kind)) return;
    docs().parseText();
    const state = docs();
    if (state.stale) throw new Error(STALE_EXPORT);
    const extension = kind === "svg" || kind === "png" || kind === "html" || kind === "xlsx" ? kind : "sql";
    const path = await saveFileDialog({
      defaultPath: (state.path ?? "untitled.dbml").replace(/\.dbml$/i, `.${extension}`),
      filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
    });
    if (path === null) return;
    const warnings = await exportDocument(kind, path, state);
    if (warnings.length) host.announce(warnings.join("\n"));
  }

  async function perform(action: string, argument: string | undefined, install?: () => Promise<void>): Promise<void> {
    if (action.startsWith("export-")) return exportTo(action.slice("export-".length));
    switch (action) {
      case "update":
        if (install) await install();
        return;
      case "close":
      case "quit":
        await finishLifecycle(action);
        return;
      case "recent-clear":
        await clearRecent();
        return;
      case "import-result":
        tabs().open(null, argument ?? "", parseSidecar(null), true);
        return;
      case "import-database":
      case "claude-code-integration":
        host.openDialog(action);
        return;
      case "import-sql": {
        const path = await openFileDialog({ multiple: false, filters: [{ name: "SQL", extensions: ["sql"] }] });
        if (path !== null) host.openDialog("import-sql", path);
        return;
      }
      case "revoke-auto-exports": {
        const path = docs().path;
        if (path === null) return;
        await invoke("revoke_auto_exports", { projectPath: path });
        host.announce("このプロジェクトの自動エクスポートの許可を取り消しました");
        return;
      }
      case "toggle-problems":
        host.toggleProblems();
        return;
      case "toggle-source-editor":
        host.toggleSourceEditor();
        return;
      case "tab-data":
        host.raise("data");
        return;
      case "add-table":
        host.raise("addTable");
        return;
      case "focus-0":
      case "focus-1":
      case "focus-2":
        docs().setFocus(Number(action.slice(-1)));
        return;
      case "save-view": {
        const s = docs();
        const view =
          s.activeView !== null && Object.prototype.hasOwnProperty.call(s.sidecar.views, s.activeView)
            ? s.sidecar.views[s.activeView]
            : undefined;
        host.openSaveView([...visibleTableIds(s.lastGoodSchema, s.selectedTableId, s.focus, view)]);
        return;
      }
      case "undo":
        docs().undo();
        return;
      case "redo":
        docs().redo();
        return;
      case "new":
        tabs().newTab();
        return;
      case "open":
        await open(null);
        return;
      case "open-recent":
        await open(argument ?? null);
        return;
      case "save":
      case "save-as":
        await save(action === "save-as");
        return;
      case "auto-group":
        if (!docs().stale) host.openDialog("auto-group");
        return;
      case "auto-layout":
        if (!docs().stale) host.raise("layout");
        return;
      case "zoom-to-fit":
        host.raise("fit");
        return;
      default:
        // The right pane and the AI panel act on their own menu ids.
        return;
    }
  }

  return async (action, argument, install) => {
    if (host.busy()) return false;
    host.setBusy(true);
    host.setError(null);
    try {
      if (GUARDED.has(action)) {
        if (!(await guard(action, argument))) return false;
        if (action === "close-tab") {
          const id = argument !== undefined ? Number(argument) : tabs().activeId;
          if (tabs().tabs.some((t) => t.id === id)) tabs().close(id);
          return true;
        }
      }
      await perform(action, argument, install);
      return true;
    } catch (error) {
      host.setError(actionErrorText(error));
      return false;
    } finally {
      host.setBusy(false);
    }
  };
}
