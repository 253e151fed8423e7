// What reaches the dispatcher from outside the workbench's own buttons: the
// core's menu and Open Recent events, and the window-wide keyboard shortcuts.
import { useEffect, useLayoutEffect, useRef } from "react";
import { listen } from "../platform/bridge";
import { errorText } from "../platform/errorText";
import { setPaletteMode, usePaletteMode } from "./paletteMode";
import type { Dispatcher } from "./useDispatcher";
import { findAction } from "./registry";
import { handleShortcut } from "./shortcuts";

/** Every menu id except "check-updates" (the update dialog's) and every Open Recent choice become actions. */
export function useCoreEvents({ runAction, setError }: Pick<Dispatcher, "runAction" | "setError">): void {
  // Subscribed while the workbench is committed, not after the first paint:
  // an event delivered as soon as the workbench shows must find its listener.
  useLayoutEffect(() => {
    const unlisteners: (() => void)[] = [];
    try {
      unlisteners.push(
        listen<string>("menu-action", (payload) => {
          if (payload !== "check-updates") void runAction(payload);
        }),
        listen<string>("open-recent", (payload) => void runAction("open-recent", payload)),
      );
    } catch (e) {
      setError(errorText(e));
    }
    return () => unlisteners.forEach((stop) => stop());
  }, [runAction, setError]);
}

export interface ShortcutInputs {
  dispatcher: Pick<Dispatcher, "host" | "runAction">;
  closeSaveView: () => void;
}

/** The keyboard shortcuts, in the capture phase so they come before the editor and every field. */
export function useShortcuts({ dispatcher, closeSaveView }: ShortcutInputs): void {
  const { host, runAction } = dispatcher;
  const closeRef = useRef(closeSaveView);
  closeRef.current = closeSaveView;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) =>
      handleShortcut(event, {
        busy: host.busy,
        run: (action) => void runAction(action),
        runDirect: (action) => void findAction(action)?.run?.({ host }),
        palette: () => usePaletteMode.getState().mode,
        setPalette: setPaletteMode,
        closeSaveView: () => closeRef.current(),
      });
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [runAction, host]);
}
