// The updater, resources and process plugins of the core, called by the wire
// names the page has always used. A download's progress comes back on an
// event whose name the page picks for that one call.
import { invoke, listen } from "./bridge";

/** An offered update, held in the core until it is released with `closeResource`. */
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

/** How long the core may take to read the update manifest. */
export const CHECK_TIMEOUT_MS = 30000;

/** The newer version the manifest offers, or null. */
export function checkForUpdate(): Promise<UpdateHandle | null> {
  return invoke<UpdateHandle | null>("plugin:updater|check", { timeout: CHECK_TIMEOUT_MS });
}

let channels = 0;

/** Downloads, verifies and installs the update; resolves once it is installed. */
export async function downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = `updater-progress-${++channels}`;
  const stop = listen<DownloadEvent>(channel, onEvent);
  try {
    await invoke("plugin:updater|download_and_install", { rid, onEvent: channel });
  } finally {
    stop();
  }
}

/** Releases a handle the core holds for the page. */
export async function closeResource(rid: number): Promise<void> {
  await invoke("plugin:resources|close", { rid });
}

/** Ends the application and starts the installed version; never resolves. */
export async function restartApp(): Promise<void> {
  await invoke("plugin:process|restart");
}
