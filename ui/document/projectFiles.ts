// The page's side of project files: thin wrappers of the core's commands.
// Saving the live document, with its automatic exports, is the shell's.
import { invoke } from "../platform/bridge";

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
