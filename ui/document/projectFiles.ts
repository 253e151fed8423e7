// The page's side of project files: thin wrappers of the core's commands.
// Saving the live document, with its automatic exports, is the shell's.
import { invoke } from "../platform/bridge";

export interface Project {
  dbml: string;
  sidecar: string | null;
  mtimeMs: number;
}

type FileTexts = Pick<Project, "dbml" | "sidecar">;

/**
 * What the page last read from or wrote to each project file: a disk that
 * still holds exactly this has not been changed by anyone else, however the
 * tab has moved on since (placing cards, typing, a save still running).
 */
const knownOnDisk = new Map<string, FileTexts>();

export function rememberOnDisk(path: string, texts: FileTexts): void {
  knownOnDisk.set(path, { dbml: texts.dbml, sidecar: texts.sidecar });
}

/** Whether the file holds what the page itself last read or wrote there. */
export function isKnownOnDisk(path: string, texts: FileTexts): boolean {
  const known = knownOnDisk.get(path);
  return known !== undefined && known.dbml === texts.dbml && known.sidecar === texts.sidecar;
}

export const readProject = (path: string) => invoke<Project>("read_project", { path });

export async function openProject(path: string): Promise<Project> {
  const project = await invoke<Project>("open_project", { path });
  rememberOnDisk(path, project);
  return project;
}

export async function saveWatchedProject(path: string, dbml: string, sidecar: string): Promise<{ mtimeMs: number }> {
  const written = await invoke<{ mtimeMs: number }>("save_watched_project", { path, dbml, sidecar });
  rememberOnDisk(path, { dbml, sidecar });
  return written;
}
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
