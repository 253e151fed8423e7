// The right pane: the diagram and the document's other views as tabs. The
// diagram stays mounted so its viewport survives; views marked `keepMounted`
// stay once shown; the others exist only while selected.
import { Suspense, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { listen } from "../platform/bridge";
import { isStale, useDocumentStore } from "../document/documentStore";
import { paneViews } from "./registry";

const STORAGE_KEY = "quarvel.rightTab";
export const STALE_LINE = "最後に有効な内容を表示中";
/** The pane whose panel holds what the application root hands in. */
const DIAGRAM = "diagram";

function storedTab(): string {
  try {
    const value = localStorage.getItem(STORAGE_KEY);
    if (paneViews.some((t) => t.id === value)) return value!;
  } catch {
    // unreadable storage: the diagram
  }
  return DIAGRAM;
}

interface Props {
  children: ReactNode;
  onAction: (action: string) => void;
  announce: (text: string) => void;
  dataRequest: number;
}

export function RightPane({ children, onAction, announce, dataRequest }: Props) {
  const [selected, setSelected] = useState(storedTab);
  const [shown, setShown] = useState<ReadonlySet<string>>(() => new Set([selected]));
  const buttons = useRef(new Map<string, HTMLButtonElement>());
  const stale = useDocumentStore(isStale);
  const documentId = useDocumentStore((s) => s.documentId);

  useEffect(() => {
    try {
      localStorage.setItem(STORAGE_KEY, selected);
    } catch {
      // ignored
    }
    setShown((was) => (was.has(selected) ? was : new Set([...was, selected])));
  }, [selected]);

  useEffect(() => {
    if (dataRequest !== 0) setSelected("data");
  }, [dataRequest]);

  useEffect(
    () =>
      listen<string>("menu-action", (payload) => {
        const id = typeof payload === "string" && payload.startsWith("tab-") ? payload.slice(4) : "";
        const tab = paneViews.find((t) => t.id === id);
        if (tab) setSelected(tab.id);
      }),
    [],
  );

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || event.altKey || event.shiftKey) return;
      const index = Number(event.key) - 1;
      if (!/^[1-9]$/.test(event.key) || index >= paneViews.length) return;
      event.preventDefault();
      setSelected(paneViews[index]!.id);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const onTabKey = (event: KeyboardEvent, index: number) => {
    const n = paneViews.length;
    const target = { ArrowRight: (index + 1) % n, ArrowLeft: (index - 1 + n) % n, Home: 0, End: n - 1 }[event.key];
    if (target === undefined) return;
    event.preventDefault();
    const id = paneViews[target]!.id;
    setSelected(id);
    buttons.current.get(id)?.focus();
  };

  const staleLine = stale ? (
    <div className="preview-warnings" role="status">
      {STALE_LINE}
    </div>
  ) : null;
  return (
    <section className="right-pane" aria-label="プレビュー">
      <div className="preview-tabs" role="tablist" aria-label="右ペイン">
        {paneViews.map((tab, index) => (
          <button
            key={tab.id}
            type="button"
            role="tab"
            id={`tab-${tab.id}`}
            aria-controls={`panel-${tab.id}`}
            aria-selected={selected === tab.id}
            tabIndex={selected === tab.id ? 0 : -1}
            title={`⌘${index + 1}`}
            ref={(el) => {
              if (el) buttons.current.set(tab.id, el);
            }}
            onClick={() => setSelected(tab.id)}
            onKeyDown={(e) => onTabKey(e, index)}
          >
            {tab.label}
          </button>
        ))}
      </div>
      {paneViews.map(({ id, keepMounted, view: View }) => {
        const open = id === selected;
        if (id !== DIAGRAM && !open && !(keepMounted && shown.has(id))) return null;
        return (
          <div
            key={id}
            className="preview-panel"
            role="tabpanel"
            id={`panel-${id}`}
            aria-labelledby={`tab-${id}`}
            hidden={!open}
          >
            {id === DIAGRAM ? (
              children
            ) : (
              <>
                {staleLine}
                {View && (
                  // Views load their code when first shown, not with the window.
                  <Suspense fallback={null}>
                    <View key={documentId} onAction={onAction} announce={announce} />
                  </Suspense>
                )}
              </>
            )}
          </div>
        );
      })}
    </section>
  );
}
