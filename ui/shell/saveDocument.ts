// Saving the live document: the DBML file and its sidecar through the core,
// then the design documents the project writes on every save.
import { serializeSidecar } from "../dbml";
import { isStale, useDocumentStore, type DocumentData } from "../document/documentStore";
import { canonicalPath, fileExists, saveWatchedProject } from "../document/projectFiles";
import { documentOf, patchDocument, useTabsStore } from "../document/tabsStore";
import type { AutoExportRequest } from "../export/exportDocument";
import { saveFileDialog } from "../platform/fileDialogs";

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

/** The document as it stands now, parsed when it is the live one. */
function currentState(documentId: number): DocumentData | undefined {
  const live = useDocumentStore.getState();
  if (live.documentId === documentId) live.parseText();
  return documentOf(documentId);
}

/**
 * Saves the live document; true when its tab is clean afterwards. The
 * document is read once its path is known, after the save dialog, so what is
 * written is what the user saw when naming the file (the diagram goes on
 * placing cards while the dialog is open); every later step uses that one
 * reading, so edits or tab switches during the write are not written and
 * leave the tab dirty.
 */
export async function saveDocument(saveAs: boolean, callbacks: SaveCallbacks): Promise<boolean> {
  const { documentId, path: currentPath } = useDocumentStore.getState();

  let path = currentPath;
  if (path === null || saveAs) {
    const chosen = await saveFileDialog({
      defaultPath: currentPath ?? "untitled.dbml",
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

  const state = currentState(documentId);
  if (!state) return false;
  const { text, sidecar } = state;

  const keep = isStale(state) ? Object.keys(sidecar.tables) : state.lastGoodSchema.tables.map((t) => t.id);
  await saveWatchedProject(path, text, serializeSidecar(sidecar, keep));

  const tab = useTabsStore.getState().tabs.find((t) => t.id === documentId);
  if (tab) {
    const changed = tab.project.text !== text || tab.project.sidecar !== sidecar;
    patchDocument(documentId, { path, dirty: changed });
  }

  // The design documents the project writes on every save, from the state that was saved.
  // The exporters load on the first save that asks for one, not with the window.
  if (state.sidecar.doc?.autoExport?.length) {
    const { runAutoExports } = await import("../export/exportDocument");
    const failures = await runAutoExports(path, state, callbacks.confirm);
    if (failures.length) callbacks.announce(`${AUTO_EXPORT_FAILED}\n${failures.join("\n")}`);
  }

  const after = useTabsStore.getState().tabs.find((t) => t.id === documentId);
  return !!after && !after.project.dirty;
}

/** What a save needs of the application root. */
export interface SaveHost {
  announce: (text: string) => void;
  confirmReplace?: (path: string) => Promise<boolean>;
  confirmAutoExport?: (request: AutoExportRequest) => Promise<boolean>;
}

/** `saveDocument` with the root's questions; a design document not yet trusted is skipped when nobody can ask. */
export function saveFor(host: SaveHost, saveAs: boolean): Promise<boolean> {
  return saveDocument(saveAs, {
    announce: host.announce,
    confirmReplace: host.confirmReplace,
    confirm: host.confirmAutoExport ?? (async () => false),
  });
}
