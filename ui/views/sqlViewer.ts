// A read-only code editor showing generated SQL: line numbers, the dialect's
// highlighting, reachable by the tab key and announced as a read-only text box.
import { defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { MSSQL, MySQL, PostgreSQL, SQLite, sql, type SQLDialect } from "@codemirror/lang-sql";
import { Compartment, EditorState } from "@codemirror/state";
import { EditorView, lineNumbers } from "@codemirror/view";
import { useEffect, useRef, type RefObject } from "react";
import type { Dialect } from "../dbml";

export const sqlViewerDialects: Record<Dialect, SQLDialect> = {
  postgres: PostgreSQL,
  mysql: MySQL,
  sqlite: SQLite,
  mssql: MSSQL,
};

export interface SqlViewer {
  view: EditorView;
  /** Replaces the whole text and the SQL flavour. */
  show(text: string, dialect: Dialect): void;
  destroy(): void;
}

export function createSqlViewer(parent: HTMLElement, label: string): SqlViewer {
  const language = new Compartment();
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: "",
      extensions: [
        lineNumbers(),
        syntaxHighlighting(defaultHighlightStyle),
        language.of(sql({ dialect: sqlViewerDialects.postgres })),
        EditorState.readOnly.of(true),
        EditorView.editable.of(false),
        EditorView.contentAttributes.of({
          "aria-label": label,
          role: "textbox",
          "aria-readonly": "true",
          tabindex: "0",
        }),
      ],
    }),
  });
  return {
    view,
    show(text, dialect) {
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: text },
        effects: language.reconfigure(sql({ dialect: sqlViewerDialects[dialect] })),
      });
    },
    destroy: () => view.destroy(),
  };
}

/**
 * A viewer made once for the component's life inside the returned host
 * element, showing the text whenever it or the dialect changes.
 */
export function useSqlViewer(
  label: string,
  text: string,
  dialect: Dialect,
): { host: RefObject<HTMLDivElement | null>; viewer: RefObject<SqlViewer | null> } {
  const host = useRef<HTMLDivElement>(null);
  const viewer = useRef<SqlViewer | null>(null);
  useEffect(() => {
    const made = createSqlViewer(host.current!, label);
    viewer.current = made;
    return () => {
      made.destroy();
      viewer.current = null;
    };
  }, [label]);
  useEffect(() => {
    viewer.current!.show(text, dialect);
  }, [text, dialect]);
  return { host, viewer };
}
