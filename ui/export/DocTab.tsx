// The design-document tab: the HTML design document live in a sandboxed
// frame, kept in step with the table selection both ways, and the cover and
// revision editor.

import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { useDocumentStore } from "../document/documentStore";
import type { DocSettings, Revision } from "../dbml/sidecar";
import { ModalDialog } from "../views/ModalDialog";
import { designDocHtml } from "./designDocHtml";

interface Props {
  onAction: (action: string) => void;
}

export function DocTab({ onAction }: Props) {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const sidecar = useDocumentStore((s) => s.sidecar);
  const selected = useDocumentStore((s) => s.selectedTableId);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const frame = useRef<HTMLIFrameElement>(null);

  const html = useMemo(
    () => designDocHtml({ lastGoodSchema: schema, sidecar, diagnostics: useDocumentStore.getState().diagnostics }),
    [schema, sidecar],
  );

  const reveal = (table: string | null) => {
    if (table !== null) frame.current?.contentWindow?.postMessage({ type: "quarvel:reveal", table }, "*");
  };

  useEffect(() => reveal(selected), [selected]);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!frame.current || event.source !== frame.current.contentWindow) return;
      const data: unknown = event.data;
      if (typeof data !== "object" || data === null) return;
      const { type, table } = data as { type?: unknown; table?: unknown };
      if (type !== "quarvel:select" || typeof table !== "string") return;
      const state = useDocumentStore.getState();
      if (state.lastGoodSchema.tables.some((t) => t.id === table)) state.jumpTo(table);
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  return (
    <>
      <div className="preview-toolbar">
        <button type="button" onClick={() => onAction("export-html")}>
          HTML エクスポート
        </button>
        <button type="button" onClick={() => onAction("export-xlsx")}>
          Excel エクスポート
        </button>
        <button type="button" onClick={() => setSettingsOpen(true)}>
          表紙と改訂履歴…
        </button>
      </div>
      <iframe
        ref={frame}
        title="DB 設計書"
        className="doc-preview"
        sandbox="allow-scripts"
        srcDoc={html}
        onLoad={() => reveal(useDocumentStore.getState().selectedTableId)}
      />
      {settingsOpen && <DocSettingsDialog onClose={() => setSettingsOpen(false)} />}
    </>
  );
}

export const coverFields = [
  ["title", "タイトル"],
  ["system", "システム名"],
  ["docNumber", "文書番号"],
  ["version", "版"],
  ["author", "作成者"],
] as const;

export const revisionFields = [
  ["version", "版"],
  ["date", "日付"],
  ["author", "作成者"],
  ["summary", "概要"],
] as const;

type CoverKey = (typeof coverFields)[number][0];
interface Row extends Revision {
  key: number;
}

/** The cover and revision editor; saving keeps the `doc` keys it does not show. */
export function DocSettingsDialog({ onClose }: { onClose: () => void }) {
  const [cover, setCover] = useState<Record<CoverKey, string>>(() => {
    const doc = useDocumentStore.getState().sidecar.doc ?? {};
    return Object.fromEntries(coverFields.map(([key]) => [key, doc[key] ?? ""])) as Record<CoverKey, string>;
  });
  const nextKey = useRef(0);
  const [rows, setRows] = useState<Row[]>(() =>
    (useDocumentStore.getState().sidecar.doc?.revisions ?? []).map((r) => ({ ...r, key: nextKey.current++ })),
  );

  const updateRow = (index: number, patch: Partial<Revision>) =>
    setRows((all) => all.map((r, i) => (i === index ? { ...r, ...patch } : r)));
  const swap = (a: number, b: number) =>
    setRows((all) => {
      const next = [...all];
      [next[a], next[b]] = [next[b]!, next[a]!];
      return next;
    });

  const save = (event: FormEvent) => {
    event.preventDefault();
    const doc: DocSettings = { ...(useDocumentStore.getState().sidecar.doc ?? {}) };
    for (const [key] of coverFields) {
      if (cover[key] !== "") doc[key] = cover[key];
      else delete doc[key];
    }
    if (rows.length)
      doc.revisions = rows.map(({ version, date, author, summary }) => ({ version, date, author, summary }));
    else delete doc.revisions;
    useDocumentStore.getState().setDocSettings(doc);
    onClose();
  };

  return (
    <ModalDialog labelledBy="doc-settings-title" className="modal-wide" onCancel={onClose}>
      <form onSubmit={save}>
        <header className="modal-header">
          <h2 id="doc-settings-title">表紙と改訂履歴</h2>
          <button type="button" className="modal-close" aria-label="閉じる" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="modal-body">
          {coverFields.map(([key, label]) => (
            <label key={key} className="field-row">
              {label}
              <input type="text" value={cover[key]} onChange={(e) => setCover({ ...cover, [key]: e.target.value })} />
            </label>
          ))}
          <h3>改訂履歴</h3>
          <div className="doc-revisions">
            <table>
              <thead>
                <tr>
                  {revisionFields.map(([, label]) => (
                    <th key={label}>{label}</th>
                  ))}
                  <th>操作</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((row, index) => {
                  const n = index + 1;
                  return (
                    <tr key={row.key}>
                      {revisionFields.map(([field, label]) => (
                        <td key={field}>
                          <input
                            type={field === "date" ? "date" : "text"}
                            aria-label={`改訂 ${n} ${label}`}
                            value={row[field]}
                            onChange={(e) => updateRow(index, { [field]: e.target.value })}
                          />
                        </td>
                      ))}
                      <td className="doc-revision-actions">
                        <button
                          type="button"
                          aria-label={`改訂 ${n} を上へ`}
                          disabled={index === 0}
                          onClick={() => swap(index, index - 1)}
                        >
                          上へ
                        </button>
                        <button
                          type="button"
                          aria-label={`改訂 ${n} を下へ`}
                          disabled={index === rows.length - 1}
                          onClick={() => swap(index, index + 1)}
                        >
                          下へ
                        </button>
                        <button
                          type="button"
                          aria-label={`改訂 ${n} を削除`}
                          onClick={() => setRows((all) => all.filter((_, i) => i !== index))}
                        >
                          削除
                        </button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
          <button
            type="button"
            onClick={() =>
              setRows((all) => [...all, { version: "", date: "", author: "", summary: "", key: nextKey.current++ }])
            }
          >
            行を追加
          </button>
        </div>
        <footer className="modal-footer">
          <span className="modal-footer-gap" />
          <button type="button" onClick={onClose}>
            キャンセル
          </button>
          <button type="submit" className="button-primary">
            保存
          </button>
        </footer>
      </form>
    </ModalDialog>
  );
}
