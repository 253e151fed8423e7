// The page's side of project files: thin wrappers of the core's commands and
// `saveDocument`, which writes the live document and its sidecar.
import { invoke } from "../shell/bridge";
import { saveFileDialog } from "../shell/fileDialogs";
import { runAutoExports, type AutoExportRequest } from "../export/exportDocument";
import { serializeSidecar } from "./dbml";
import { useDocumentStore } from "./documentStore";
import { patchDocument, useTabsStore } from "./tabsStore";

export interface Project {
  dbml: string;
  sidecar: string | null;
  mtimeMs: number;
}

export const readProject = (path: string) => invoke<Project>("read_project", { path });
export const openProject = (path: string) => invoke<Project>("open_project", { path });
export const saveWatchedProject = (path: string, dbml: string, sidecar: string) =>
  invoke<{ mtimeMs: number }>("save_watched_project", { path, dbml, sidecar });
export const clearRecent = () => invoke<null>("clear_recent", {});
export const finishLifecycle = (action: "close" | "quit") => invoke<null>("finish_lifecycle", { action });
/** The path with links and ".." resolved, so one file is recognised however it was reached. */
export const canonicalPath = (path: string) => invoke<string>("canonical_path", { path });

/** Whether a file exists at the path (anything but "not found" counts as there). */
export async function fileExists(path: string): Promise<boolean> {
  try {
    await invoke<number>("file_mtime", { path });
    return true;
  } catch (error) {
    return !(error && typeof error === "object" && (error as { kind?: string }).kind === "NotFound");
  }
}

export const OTHER_TAB_MESSAGE = "このファイルは別のタブで開かれています。別の保存先を選んでください。";
export const AUTO_EXPORT_FAILED = "DBML は保存しました。自動生成に失敗しました:";

export interface SaveCallbacks {
  /** Shows a notice in the toast. */
  announce: (text: string) => void;
  /** Asks whether a design document may be written on save to a destination not trusted yet. */
  confirm: (request: AutoExportRequest) => Promise<boolean>;
  /** Asks before replacing an existing file that the save dialog did not confirm. */
  confirmReplace?: (path: string) => Promise<boolean>;
}

const defaultConfirmReplace = async (path: string) => window.confirm(`${path} は既に存在します。置き換えますか？`);

/**
 * Saves the live document; true when its tab is clean afterwards. Every step
 * uses the state read at the start, so edits or tab switches during the save
 * are not written and leave the tab dirty.
 */
export async function saveDocument(saveAs: boolean, callbacks: SaveCallbacks): Promise<boolean> {
  useDocumentStore.getState().parseText();
  const state = useDocumentStore.getState();
  const { documentId, text, sidecar } = state;

  let path = state.path;
  if (path === null || saveAs) {
    const chosen = await saveFileDialog({
      defaultPath: state.path ?? "untitled.dbml",
      filters: [{ name: "DBML", extensions: ["dbml"] }],
    });
    if (chosen === null) return false;
    path = chosen;
    if (!/\.dbml$/i.test(path)) {
      path += ".dbml";
      // The dialog confirmed replacing the name as typed, not this one.
      if (await fileExists(path)) {
        if (!(await (callbacks.confirmReplace ?? defaultConfirmReplace)(path))) return false;
      }
    }
    path = await canonicalPath(path);
  }

  const heldElsewhere = useTabsStore.getState().tabs.some((tab) => tab.id !== documentId && tab.project.path === path);
  if (heldElsewhere) throw new Error(OTHER_TAB_MESSAGE);

  const keep = state.stale ? Object.keys(sidecar.tables) : state.lastGoodSchema.tables.map((t) => t.id);
  await saveWatchedProject(path, text, serializeSidecar(sidecar, keep));

  const tab = useTabsStore.getState().tabs.find((t) => t.id === documentId);
  if (tab) {
    const changed = tab.project.text !== text || tab.project.sidecar !== sidecar;
    patchDocument(documentId, { path, dirty: changed });
  }

  // The design documents the project writes on every save, from the state that was saved.
  const failures = await runAutoExports(path, state, callbacks.confirm);
  if (failures.length) callbacks.announce(`${AUTO_EXPORT_FAILED}\n${failures.join("\n")}`);

  const after = useTabsStore.getState().tabs.find((t) => t.id === documentId);
  return !!after && !after.project.dirty;
}
