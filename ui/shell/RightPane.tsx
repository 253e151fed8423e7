import { useEffect, useRef, useState, type ComponentType, type KeyboardEvent, type ReactNode } from "react";
import { listen } from "./bridge";
import { useDocumentStore } from "../document/documentStore";

export const rightPaneTabs = [
  { id: "diagram", label: "図" },
  { id: "doc", label: "設計書" },
  { id: "sql", label: "SQL" },
  { id: "data", label: "データ" },
  { id: "diff", label: "差分" },
] as const;

export type RightTab = (typeof rightPaneTabs)[number]["id"];
const STORAGE_KEY = "quarvel.rightTab";
export const STALE_LINE = "最後に有効な内容を表示中";

/** The views of the document tabs other than the diagram, as their modules land. */
export interface PaneViews {
  doc?: ComponentType<{ onAction: (action: string) => void }>;
  sql?: ComponentType<{ onAction: (action: string) => void }>;
  diff?: ComponentType<{ onAction: (action: string) => void }>;
  data?: ComponentType<object>;
}
export const paneViews: PaneViews = {};

function storedTab(): RightTab {
  try {
    const value = localStorage.getItem(STORAGE_KEY);
    if (rightPaneTabs.some((t) => t.id === value)) return value as RightTab;
  } catch {
    // unreadable storage: the diagram
  }
  return "diagram";
}

interface Props {
  children: ReactNode;
  onAction: (action: string) => void;
  dataRequest: number;
}

export function RightPane({ children, onAction, dataRequest }: Props) {
  const [selected, setSelected] = useState<RightTab>(storedTab);
  const [dataShown, setDataShown] = useState(() => selected === "data");
  const buttons = useRef(new Map<RightTab, HTMLButtonElement>());
  const stale = useDocumentStore((s) => s.stale);
  const documentId = useDocumentStore((s) => s.documentId);

  useEffect(() => {
    try {
      localStorage.setItem(STORAGE_KEY, selected);
    } catch {
      // ignored
    }
    if (selected === "data") setDataShown(true);
  }, [selected]);

  useEffect(() => {
    if (dataRequest !== 0) setSelected("data");
  }, [dataRequest]);

  useEffect(
    () =>
      listen<string>("menu-action", (payload) => {
        const id = typeof payload === "string" && payload.startsWith("tab-") ? payload.slice(4) : "";
        const tab = rightPaneTabs.find((t) => t.id === id);
        if (tab) setSelected(tab.id);
      }),
    [],
  );

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || event.altKey || event.shiftKey) return;
      const index = ["1", "2", "3", "4", "5"].indexOf(event.key);
      if (index < 0) return;
      event.preventDefault();
      setSelected(rightPaneTabs[index]!.id);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const onTabKey = (event: KeyboardEvent, index: number) => {
    const n = rightPaneTabs.length;
    const target = { ArrowRight: (index + 1) % n, ArrowLeft: (index - 1 + n) % n, Home: 0, End: n - 1 }[event.key];
    if (target === undefined) return;
    event.preventDefault();
    const id = rightPaneTabs[target]!.id;
    setSelected(id);
    buttons.current.get(id)?.focus();
  };

  const staleLine = stale ? (
    <div className="preview-warnings" role="status">
      {STALE_LINE}
    </div>
  ) : null;
  const View = selected === "doc" || selected === "sql" || selected === "diff" ? paneViews[selected] : undefined;
  const DataView = paneViews.data;

  return (
    <section className="right-pane" aria-label="プレビュー">
      <div className="preview-tabs" role="tablist" aria-label="右ペイン">
        {rightPaneTabs.map((tab, index) => (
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
      <div
        className="preview-panel"
        role="tabpanel"
        id="panel-diagram"
        aria-labelledby="tab-diagram"
        hidden={selected !== "diagram"}
      >
        {children}
      </div>
      {(selected === "doc" || selected === "sql" || selected === "diff") && (
        <div className="preview-panel" role="tabpanel" id={`panel-${selected}`} aria-labelledby={`tab-${selected}`}>
          {staleLine}
          {View && <View key={documentId} onAction={onAction} />}
        </div>
      )}
      {(dataShown || selected === "data") && (
        <div
          className="preview-panel"
          role="tabpanel"
          id="panel-data"
          aria-labelledby="tab-data"
          hidden={selected !== "data"}
        >
          {staleLine}
          {DataView && <DataView key={documentId} />}
        </div>
      )}
    </section>
  );
}
