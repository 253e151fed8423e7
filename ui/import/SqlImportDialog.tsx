import { useState, type FormEvent } from "react";
import type { Dialect } from "../dbml";
import { DialectSelect } from "../views/DialectSelect";
import { errorText } from "../platform/errorText";
import { ModalDialog } from "../views/ModalDialog";
import { NotCarriedList } from "../views/NotCarriedList";
import type { SkippedStatement } from "./importTypes";
import { importSqlFile, type FileImportProgress } from "./importSqlFile";

interface Props {
  /** The file to import. */
  path: string;
  /** Opens the DBML as a document; false when it was not opened. */
  onImport: (dbml: string) => Promise<boolean>;
  onClose: () => void;
}

/** What the dialog says while an import runs. */
export function progressText(progress: FileImportProgress): string {
  switch (progress.stage) {
    case "reading":
      return "ファイルを読み込み中…";
    case "evaluating":
      return "SQLite で評価中…";
    case "loading":
      return "取り込み機能を準備中…";
    case "scanning":
      return "文を切り分け中…";
    case "importing":
      return (
        `${progress.statements.toLocaleString("ja-JP")} 文を解釈中…` +
        (progress.skipped > 0 ? `（スキップ ${progress.skipped.toLocaleString("ja-JP")} 文）` : "")
      );
    case "finishing":
      return "DBML を組み立て中…";
  }
}

/** Imports one SQL file as a new document and lists the statements it had to skip. */
export function SqlImportDialog({ path, onImport, onClose }: Props) {
  const [dialect, setDialect] = useState<Dialect>("postgres");
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<FileImportProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [skipped, setSkipped] = useState<SkippedStatement[] | null>(null);
  const [notCarried, setNotCarried] = useState<string[]>([]);

  const close = () => {
    if (!busy) onClose();
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const result = await importSqlFile(path, dialect, setProgress);
      if (!(await onImport(result.dbml))) return;
      const lost = result.notCarried ?? [];
      if (result.skipped.length > 0 || lost.length > 0) {
        setSkipped(result.skipped);
        setNotCarried(lost);
      } else onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
      setProgress(null);
    }
  };

  return (
    <ModalDialog labelledBy="sql-import-title" onCancel={close}>
      <header className="modal-header">
        <h2 id="sql-import-title">SQL ファイルを取り込み</h2>
        <button type="button" className="modal-close" aria-label="閉じる" disabled={busy} onClick={onClose}>
          ×
        </button>
      </header>
      {skipped ? (
        <>
          <div className="modal-body">
            <p className="modal-path">{path}</p>
            {skipped.length > 0 && (
              <p>{`取り込みました。次の ${skipped.length} 文は解釈できなかったため、スキップしました。`}</p>
            )}
            <ul className="skipped-list">
              {skipped.map((s, i) => (
                <li key={i}>
                  <p className="skipped-line">{`${s.line} 行目`}</p>
                  <pre>{s.statement}</pre>
                  <p>{s.reason}</p>
                </li>
              ))}
            </ul>
            <NotCarriedList items={notCarried} />
          </div>
          <footer className="modal-footer">
            <span className="modal-footer-gap" />
            <button type="button" className="button-primary" onClick={onClose}>
              完了
            </button>
          </footer>
        </>
      ) : (
        <form onSubmit={submit}>
          <fieldset className="modal-fields" disabled={busy}>
            <p className="modal-path">{path}</p>
            <label className="field-row">
              <span>データベース</span>
              <DialectSelect label="Import dialect" value={dialect} onChange={setDialect} />
            </label>
            {dialect === "sqlite" && (
              <p className="field-note">
                SQLite はテーブルとインデックスの DDL
                のみ取り込めます。INSERT、PRAGMA、トリガーなどほかの文はスキップして一覧にし、取り込めない DDL
                がある場合は取り込みを中止します。
              </p>
            )}
          </fieldset>
          {progress && (
            <p className="modal-status import-progress" role="status">
              {progressText(progress)}
            </p>
          )}
          {error !== null && (
            <p className="modal-status" role="alert">
              {error}
            </p>
          )}
          <footer className="modal-footer">
            <button type="button" disabled={busy} onClick={onClose}>
              キャンセル
            </button>
            <span className="modal-footer-gap" />
            <button type="submit" className="button-primary" disabled={busy}>
              取り込む
            </button>
          </footer>
        </form>
      )}
    </ModalDialog>
  );
}
