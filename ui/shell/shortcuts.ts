// Window-wide keyboard shortcuts, in the capture phase so they run before the
// editor and every field: the keys of the registered actions, and the keys
// that are no action (tab cycling, the palette, Escape).
import { useDocumentStore } from "../document/documentStore";
import { useTabsStore } from "../document/tabsStore";
import type { PaletteMode } from "./paletteMode";
import { actions } from "./registry";

export interface ShortcutHost {
  busy: () => boolean;
  /** Runs an action through the dispatcher. */
  run: (action: string) => void;
  /** Runs an action straight (those marked `direct`). */
  runDirect: (action: string) => void;
  palette: () => PaletteMode | null;
  setPalette: (mode: PaletteMode | null) => void;
  closeSaveView: () => void;
}

const MODIFIERS = new Set(["CmdOrCtrl", "Shift", "Alt"]);

/**
 * Whether the event is the accelerator ("CmdOrCtrl+Shift+Z"). Shift must be
 * held exactly when named. A letter is compared in either case, and Alt does
 * not change it; any other key is the physical key (`code`), which Alt must
 * not hold down, since with Alt such keys type other characters.
 */
export function matchesShortcut(event: KeyboardEvent, shortcut: string): boolean {
  const parts = shortcut.split("+");
  const key = parts.find((p) => !MODIFIERS.has(p)) ?? "";
  if (parts.includes("CmdOrCtrl") !== (event.metaKey || event.ctrlKey)) return false;
  if (parts.includes("Shift") !== event.shiftKey) return false;
  if (key.length === 1) return event.key.toLowerCase() === key.toLowerCase();
  return event.code === key && event.altKey === parts.includes("Alt");
}

const KEY_MARKS: Record<string, string> = { CmdOrCtrl: "⌘", Shift: "⇧", Alt: "⌥", Backslash: "\\" };

/** The accelerator as the page shows it, e.g. "⌘\\". */
export function shortcutLabel(shortcut: string): string {
  return shortcut
    .split("+")
    .map((part) => KEY_MARKS[part] ?? part)
    .join("");
}

export function handleShortcut(event: KeyboardEvent, host: ShortcutHost): void {
  if (host.busy()) return;
  const mod = event.metaKey || event.ctrlKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;

  // The physical key: WebKitGTK names X's Shift+Tab (ISO_Left_Tab) "Unidentified".
  if (event.ctrlKey && (event.key === "Tab" || event.code === "Tab")) {
    event.preventDefault();
    const { tabs, activeId, activate } = useTabsStore.getState();
    const index = tabs.findIndex((t) => t.id === activeId);
    const next = tabs[(index + (event.shiftKey ? -1 : 1) + tabs.length) % tabs.length];
    if (next) activate(next.id);
  }
  for (const action of actions) {
    if (action.shortcut === undefined || !matchesShortcut(event, action.shortcut)) continue;
    event.preventDefault();
    event.stopPropagation();
    if (action.direct) host.runDirect(action.id);
    else host.run(action.id);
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
}
