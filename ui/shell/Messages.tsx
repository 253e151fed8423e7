// The application-wide messages: the toast for notices, the error banner for
// failed actions and edits, and the status bar.
import { isStale, useDocumentStore } from "../document/documentStore";

export function Toast({ text, onClose }: { text: string | null; onClose: () => void }) {
  if (text === null) return null;
  return (
    <div className="export-toast" role="status">
      {text}
      <button type="button" aria-label="通知を閉じる" onClick={onClose}>
        ×
      </button>
    </div>
  );
}

/** The dispatcher's error, else the last failed edit's; closing clears both. */
export function ErrorBanner({ error, onClose }: { error: string | null; onClose: () => void }) {
  const editError = useDocumentStore((s) => s.editError);
  const shown = error ?? editError;
  if (shown === null) return null;
  return (
    <div className="error-banner" role="alert">
      <span>{shown}</span>
      <button
        type="button"
        aria-label="エラーを閉じる"
        onClick={() => {
          onClose();
          useDocumentStore.setState({ editError: null });
        }}
      >
        ×
      </button>
    </div>
  );
}

export function StatusBar() {
  const stale = useDocumentStore(isStale);
  const dirty = useDocumentStore((s) => s.dirty);
  return (
    <footer className="statusbar">
      <span>{stale ? "構文エラー" : "DBML"}</span>
      <span>🔑 PK　● NOT NULL　◇ UNIQUE</span>
      <span>{dirty ? "未保存" : "変更なし"}</span>
    </footer>
  );
}
