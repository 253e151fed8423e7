import { useRef, type KeyboardEvent } from "react";
import { tabTitle, useTabsStore } from "../document/tabsStore";

interface Props {
  /** Closing goes through the dispatcher's unsaved-changes guard. */
  onClose: (tabId: number) => void;
}

/** The strip of open documents: switching, reordering by dragging, closing. */
export function DocumentTabs({ onClose }: Props) {
  const tabs = useTabsStore((s) => s.tabs);
  const activeId = useTabsStore((s) => s.activeId);
  const buttons = useRef(new Map<number, HTMLButtonElement>());

  const go = (index: number) => {
    const tab = tabs[(index + tabs.length) % tabs.length];
    if (!tab) return;
    useTabsStore.getState().activate(tab.id);
    buttons.current.get(tab.id)?.focus();
  };

  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const target = { ArrowLeft: index - 1, ArrowRight: index + 1, Home: 0, End: tabs.length - 1 }[event.key];
    if (target === undefined) return;
    event.preventDefault();
    go(target);
  };

  return (
    <div className="document-tabs" role="tablist" aria-label="ファイル">
      {tabs.map((tab, index) => {
        const title = tabTitle(tab);
        const active = tab.id === activeId;
        const marks = (tab.project.dirty ? " ●" : "") + (tab.external.pending || tab.external.error ? " ⚠" : "");
        return (
          <div
            key={tab.id}
            className={active ? "document-tab selected" : "document-tab"}
            role="presentation"
            draggable
            onDragStart={(e) => e.dataTransfer.setData("text/plain", String(tab.id))}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              const dragged = Number(e.dataTransfer.getData("text/plain"));
              if (Number.isInteger(dragged)) useTabsStore.getState().move(dragged, tab.id);
            }}
          >
            <button
              type="button"
              role="tab"
              aria-selected={active}
              aria-label={title}
              title={tab.project.path ?? title}
              tabIndex={active ? 0 : -1}
              ref={(el) => {
                if (el) buttons.current.set(tab.id, el);
                else buttons.current.delete(tab.id);
              }}
              onClick={() => useTabsStore.getState().activate(tab.id)}
              onKeyDown={(e) => onKeyDown(e, index)}
            >
              {title + marks}
            </button>
            <button
              type="button"
              className="document-tab-close"
              aria-label={`${title} を閉じる`}
              onClick={() => onClose(tab.id)}
            >
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}
