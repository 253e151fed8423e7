// The AI panel's frame: its toggle in the toolbar, Cmd/Ctrl+I and the menu's
// "toggle-ai", and one chat per document, made anew when the document is
// switched or reloaded from disk.
import { lazy, Suspense, useCallback, useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useDocumentStore } from "../document/documentStore";
import { useAfterMount } from "../platform/afterMount";
import { listen } from "../platform/bridge";

// The chat and the providers' clients are most of the page's code: they load
// just after the window shows, not before its first paint.
const AssistantChat = lazy(() => import("./AssistantChat").then((m) => ({ default: m.AssistantChat })));

const TOOLBAR_SLOT = "toolbar-assistant";

export function AssistantPanel() {
  const [open, setOpen] = useState(false);
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  const documentId = useDocumentStore((s) => s.documentId);
  const externalRevision = useDocumentStore((s) => s.externalRevision);
  const toggle = useCallback(() => setOpen((was) => !was), []);
  const mounted = useAfterMount();

  useEffect(() => setSlot(document.getElementById(TOOLBAR_SLOT)), []);

  useEffect(
    () =>
      listen<string>("menu-action", (action) => {
        if (action === "toggle-ai") toggle();
      }),
    [toggle],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || event.altKey || event.shiftKey || event.key.toLowerCase() !== "i")
        return;
      event.preventDefault();
      event.stopPropagation();
      toggle();
    };
    // Capture on the window: the panel's key comes before every field's and the editor's.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [toggle]);

  return (
    <>
      {slot &&
        createPortal(
          <button
            type="button"
            className="ai-toggle"
            aria-keyshortcuts="Meta+I Control+I"
            aria-expanded={open}
            onClick={toggle}
          >
            アシスタント <kbd>⌘I</kbd>
          </button>,
          slot,
        )}
      <aside className="ai-panel" aria-label="AI パネル" hidden={!open}>
        {mounted && (
          <Suspense fallback={null}>
            <AssistantChat
              key={`${documentId}:${externalRevision}`}
              documentId={documentId}
              open={open}
              onClose={() => setOpen(false)}
            />
          </Suspense>
        )}
      </aside>
    </>
  );
}
