// The SQL tab: the CREATE script of the document for a chosen dialect in a
// read-only code editor that scrolls to the selected table, with copy and save.

import { EditorView } from "@codemirror/view";
import { useEffect, useMemo, useState } from "react";
import { type Dialect, type Schema } from "../dbml";
import { DialectSelect } from "../views/DialectSelect";
import { useDocumentStore } from "../document/documentStore";
import { useSqlViewer } from "../views/sqlViewer";
import { useStatusAbout } from "../views/statusAbout";
import { generateDdl } from "./ddl";
import { copyText } from "../platform/clipboard";

interface Props {
  onAction: (action: string) => void;
}

/** Where the selected table's CREATE TABLE starts in the whole script, or -1. */
export function tableOffset(schema: Schema, tableId: string, dialect: Dialect, script: string): number {
  const table = schema.tables.find((t) => t.id === tableId);
  if (!table) return -1;
  const alone = generateDdl({ ...schema, tables: [table], refs: [] }, dialect).sql;
  const head = /^CREATE TABLE [\s\S]*? \(\n/m.exec(alone);
  return head ? script.indexOf(head[0]) : -1;
}

export function SqlTab({ onAction }: Props) {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const selected = useDocumentStore((s) => s.selectedTableId);
  const [dialect, setDialect] = useState<Dialect>(
    () => useDocumentStore.getState().lastGoodSchema.project?.dialect ?? "postgres",
  );
  const { sql: script, warnings } = useMemo(() => generateDdl(schema, dialect), [schema, dialect]);
  const [copyStatus, sayAboutCopy] = useStatusAbout(script);
  const { host, viewer: view } = useSqlViewer("SQL preview", script, dialect);

  useEffect(() => {
    const editor = view.current!.view;
    if (selected === null) return;
    const at = tableOffset(schema, selected, dialect, script);
    if (at < 0) return;
    editor.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: "start" }) });
  }, [view, selected, schema, dialect, script]);

  const copy = async () => {
    sayAboutCopy((await copyText(script)) ?? "コピーしました", script);
  };

  const distinct = [...new Set(warnings)];
  return (
    <>
      <div className="preview-toolbar">
        <label>
          データベース <DialectSelect label="SQL dialect" value={dialect} onChange={setDialect} />
        </label>
        <button type="button" onClick={() => void copy()}>
          コピー
        </button>
        <button type="button" onClick={() => onAction(`export-${dialect}`)}>
          SQL を保存…
        </button>
        {copyStatus !== "" && <span role="status">{copyStatus}</span>}
      </div>
      {distinct.length > 0 && (
        <div className="preview-warnings" role="status">
          <ul>
            {distinct.map((w) => (
              <li key={w}>{w}</li>
            ))}
          </ul>
        </div>
      )}
      <div className="editor sql-preview" ref={host} />
    </>
  );
}
