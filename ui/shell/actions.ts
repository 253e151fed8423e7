// The action dispatcher: every user command of the workbench, whatever its
// origin, runs here one at a time; unsaved changes are asked about first and
// every failure ends in the error banner. What each action does is in the
// registry.
import { useDocumentStore } from "../document/documentStore";
import { tabTitle, useTabsStore } from "../document/tabsStore";
import { errorText } from "../platform/errorText";
import { closeTabTarget, findAction, type RunAction, type WorkbenchHost } from "./registry";
import { saveFor } from "./saveDocument";
import type { UnsavedAnswer } from "./UnsavedChangesDialog";

export type { Counter, RunAction } from "./registry";

/** What the dispatcher needs of the application root. */
export interface ActionHost extends WorkbenchHost {
  busy: () => boolean;
  setBusy: (busy: boolean) => void;
  setError: (text: string | null) => void;
  /**
   * Asks about unsaved changes: of the documents named (closing the window,
   * quitting, updating), or of the one tab closing, named when it is not the
   * document in view.
   */
  askUnsaved: (names?: { id: number; name: string }[], closing?: string) => Promise<UnsavedAnswer>;
}

export function createActionRunner(host: ActionHost): RunAction {
  const tabs = () => useTabsStore.getState();

  /** Returns false when the action must stop here. */
  async function guard(action: string, argument?: string): Promise<boolean> {
    const all = tabs().tabs;
    const candidates = action === "close-tab" ? all.filter((t) => t.id === closeTabTarget(argument)) : all;
    const dirty = candidates.filter((t) => t.project.dirty);
    if (dirty.length) {
      const { activeId } = tabs();
      const answer =
        action === "close-tab"
          ? await host.askUnsaved(undefined, dirty[0].id === activeId ? undefined : tabTitle(dirty[0]))
          : await host.askUnsaved(dirty.map((t) => ({ id: t.id, name: tabTitle(t) })));
      if (answer === "cancel") return false;
      if (answer === "save") {
        for (const tab of dirty) {
          tabs().activate(tab.id);
          if (!(await saveFor(host, false))) return false;
        }
        const ids = new Set(candidates.map((t) => t.id));
        if (tabs().tabs.some((t) => ids.has(t.id) && t.project.dirty)) return false;
      }
    }
    return true;
  }

  return async (action, argument, install) => {
    if (host.busy()) return false;
    host.setBusy(true);
    host.setError(null);
    try {
      const def = findAction(action);
      if (!def) return true; // the right pane and the AI panel act on their own menu ids
      if (def.asksUnsaved && !(await guard(action, argument))) return false;
      if (def.disabled?.(useDocumentStore.getState())) return true;
      await def.run?.({ host, argument, install });
      return true;
    } catch (error) {
      host.setError(errorText(error));
      return false;
    } finally {
      host.setBusy(false);
    }
  };
}
