// The native file dialogs of the core's dialog plugin.
import { invoke } from "./bridge";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  multiple?: false;
  filters?: FileFilter[];
  defaultPath?: string;
}

export interface SaveOptions {
  defaultPath?: string;
  filters?: FileFilter[];
}

/** The chosen path, or null when the dialog was cancelled. */
export function openFileDialog(options: OpenOptions): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options: { multiple: false, ...options } });
}

/** The chosen path, or null when the dialog was cancelled. */
export function saveFileDialog(options: SaveOptions): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options });
}
