// The source column: the DBML editor, made once for the window, which the
// user collapses and expands, and the splitter that sets its width.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import type { DbmlEditorHandle } from "../document/sourceEditor";
import { firstTaskDone } from "../platform/afterMount";
import { startPressDrag } from "../views/pressDrag";
import { findAction } from "./registry";
import { shortcutLabel } from "./shortcuts";

const COLLAPSED_KEY = "quarvel.sourceCollapsed";
export const SPLIT_MIN = 20;
export const SPLIT_MAX = 75;
const clampSplit = (value: number) => Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, value));
const toggleTitle = `Toggle Source Editor (${shortcutLabel(findAction("toggle-source-editor")!.shortcut!)})`;

function readCollapsed(): boolean {
  try {
    return localStorage.getItem(COLLAPSED_KEY) === "true";
  } catch {
    return false;
  }
}

/** The editor in its element for the window's life (documents are swapped inside it), and the collapsed flag. */
export function useSourcePane() {
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const editorParent = useRef<HTMLDivElement>(null);
  const editor = useRef<DbmlEditorHandle | null>(null);

  // The code editor loads after the first frame's task, not in it.
  useEffect(() => {
    let handle: DbmlEditorHandle | null = null;
    let gone = false;
    void firstTaskDone
      .then(() => import("../document/sourceEditor"))
      .then(({ createDbmlEditor }) => {
        if (gone || !editorParent.current) return;
        handle = createDbmlEditor(editorParent.current);
        editor.current = handle;
      });
    return () => {
      gone = true;
      handle?.destroy();
      editor.current = null;
    };
  }, []);

  const toggle = useCallback(() => {
    setCollapsed((was) => {
      const next = !was;
      try {
        localStorage.setItem(COLLAPSED_KEY, String(next));
      } catch {
        return false;
      }
      if (!next)
        requestAnimationFrame(() =>
          editorParent.current?.querySelector<HTMLElement>("[contenteditable]")?.focus({ preventScroll: true }),
        );
      return next;
    });
  }, []);

  const selectTable = useCallback((id: string) => editor.current?.selectTable(id), []);
  return { collapsed, toggle, editorParent, selectTable };
}

interface SourcePaneProps {
  collapsed: boolean;
  editorParent: RefObject<HTMLDivElement | null>;
  onToggle: () => void;
}

export function SourcePane({ collapsed, editorParent, onToggle }: SourcePaneProps) {
  return (
    <div className="source-pane">
      {collapsed && (
        <button
          type="button"
          className="source-expand"
          aria-label="ソースエディタを開く"
          aria-expanded={false}
          title={toggleTitle}
          onClick={onToggle}
        >
          ›
        </button>
      )}
      <section className="editor-pane" aria-label="DBML" inert={collapsed} hidden={collapsed}>
        <div className="pane-heading">
          <div>
            DBML <span>ソース</span>
          </div>
          <button
            type="button"
            aria-label="ソースエディタを折りたたむ"
            aria-expanded={!collapsed}
            title={toggleTitle}
            onClick={onToggle}
          >
            ‹
          </button>
        </div>
        <div className="editor" ref={editorParent} />
      </section>
    </div>
  );
}

interface SplitterProps {
  split: number;
  setSplit: (update: (value: number) => number) => void;
  hidden: boolean;
  /** The workbench, whose width the split is a percentage of. */
  workbench: RefObject<HTMLDivElement | null>;
}

export function Splitter({ split, setSplit, hidden, workbench }: SplitterProps) {
  const startDrag = (event: ReactMouseEvent<HTMLDivElement>) =>
    startPressDrag(event, {
      move: (e) => {
        const box = workbench.current?.getBoundingClientRect();
        if (box && box.width > 0) setSplit(() => clampSplit(((e.clientX - box.left) / box.width) * 100));
      },
    });
  return (
    <div
      className="splitter"
      role="separator"
      tabIndex={0}
      aria-label="エディタ幅"
      aria-orientation="vertical"
      aria-valuenow={Math.round(split)}
      aria-valuemin={SPLIT_MIN}
      aria-valuemax={SPLIT_MAX}
      hidden={hidden}
      onMouseDown={startDrag}
      onKeyDown={(e) => {
        if (e.key === "ArrowLeft") setSplit((v) => clampSplit(v - 2));
        if (e.key === "ArrowRight") setSplit((v) => clampSplit(v + 2));
      }}
    />
  );
}
