// Window-wide keyboard shortcuts, in the capture phase so they run before the
// editor and every field.
import { useDocumentStore } from "../document/documentStore";
import { useTabsStore } from "../document/tabsStore";
import type { PaletteMode } from "./CommandPalette";

export interface ShortcutHost {
  busy: () => boolean;
  run: (action: string) => void;
  palette: () => PaletteMode | null;
  setPalette: (mode: PaletteMode | null) => void;
  closeSaveView: () => void;
}

export function handleShortcut(event: KeyboardEvent, host: ShortcutHost): void {
  if (host.busy()) return;
  const mod = event.metaKey || event.ctrlKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;

  if (event.ctrlKey && event.key === "Tab") {
    event.preventDefault();
    const { tabs, activeId, activate } = useTabsStore.getState();
    const index = tabs.findIndex((t) => t.id === activeId);
    const next = tabs[(index + (event.shiftKey ? -1 : 1) + tabs.length) % tabs.length];
    if (next) activate(next.id);
  }
  if (mod && !event.shiftKey && (key === "n" || key === "w")) {
    event.preventDefault();
    host.run(key === "n" ? "new" : "close-tab");
  }
  if (mod && event.code === "Backslash" && !event.altKey && !event.shiftKey) {
    event.preventDefault();
    event.stopPropagation();
    host.run("toggle-source-editor");
  }
  if (mod && (key === "k" || key === "p")) {
    event.preventDefault();
    const mode: PaletteMode = key === "k" ? "commands" : "tables";
    host.setPalette(host.palette() === mode ? null : mode);
  }
  if (event.key === "Escape") {
    const docs = useDocumentStore.getState();
    docs.setFocus(0);
    docs.applyView(null);
    host.closeSaveView();
  }
  if (mod && key === "z") {
    event.preventDefault();
    event.stopPropagation();
    if (event.shiftKey) useDocumentStore.getState().redo();
    else useDocumentStore.getState().undo();
  }
}
