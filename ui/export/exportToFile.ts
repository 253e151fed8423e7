// An export the user starts: the last valid schema to a file chosen in the
// save dialog; the CREATE script's warnings go to the toast, in place of
// whatever it showed before.
import { isStale, useDocumentStore } from "../document/documentStore";
import { saveFileDialog } from "../platform/fileDialogs";
import { exportDocument, isExportKind } from "./exportDocument";

export const STALE_EXPORT = "構文エラーを修正してからエクスポートしてください";
/** Shown in the toast while a picture renders, with how far it has got. */
export const pictureProgress = (done: number) => `画像を作成中… ${Math.floor(done * 100)}%`;

export async function exportToFile(kind: string, announce: (text: string | null) => void): Promise<void> {
  if (!isExportKind(kind)) return;
  // An earlier export's warnings left up would read as this export's.
  announce(null);
  useDocumentStore.getState().parseText();
  const state = useDocumentStore.getState();
  if (isStale(state)) throw new Error(STALE_EXPORT);
  const extension = kind === "svg" || kind === "png" || kind === "html" || kind === "xlsx" ? kind : "sql";
  const path = await saveFileDialog({
    defaultPath: (state.path ?? "untitled.dbml").replace(/\.dbml$/i, `.${extension}`),
    filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
  });
  if (path === null) return;
  const progress = kind === "png" || kind === "xlsx" ? (done: number) => announce(pictureProgress(done)) : undefined;
  progress?.(0);
  let warnings: string[];
  try {
    warnings = await exportDocument(kind, path, state, undefined, progress);
  } finally {
    if (progress) announce(null);
  }
  if (warnings.length) announce(warnings.join("\n"));
}
