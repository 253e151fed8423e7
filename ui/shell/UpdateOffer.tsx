// The update dialog's markup: what a check found, the download's progress
// and the outcome. Its owner (UpdateDialog) does the checking and installing.
import type { UpdateHandle } from "../platform/updater";
import { ModalDialog } from "../views/ModalDialog";
import type { Progress } from "./UpdateDialog";

interface Props {
  update: UpdateHandle | null;
  notes: string | null;
  message: string | null;
  progress: Progress | null;
  onDismiss: () => void;
  onInstall: () => void;
}

export function UpdateOffer({ update, notes, message, progress, onDismiss, onInstall }: Props) {
  const downloading = progress !== null;
  return (
    <ModalDialog labelledBy="update-title" onCancel={onDismiss}>
      <header className="modal-header">
        <h2 id="update-title">{update ? `Quarvel ${update.version} があります` : "アップデート"}</h2>
      </header>
      <div className="modal-body">
        {update?.body && notes !== null && <div className="update-notes" dangerouslySetInnerHTML={{ __html: notes }} />}
        {message !== null && <p role="status">{message}</p>}
        {progress && (
          <>
            <p>
              {`ダウンロード中: ${progress.downloaded.toLocaleString()} / ${progress.total?.toLocaleString() ?? "不明"} bytes`}
            </p>
            <progress
              aria-label="更新のダウンロード"
              max={progress.total}
              value={progress.total === undefined ? undefined : progress.downloaded}
            />
          </>
        )}
      </div>
      <footer className="modal-footer">
        <button type="button" disabled={downloading} onClick={onDismiss}>
          {update ? "あとで" : "閉じる"}
        </button>
        <span className="modal-footer-gap" />
        {update && (
          <button type="button" className="button-primary" disabled={downloading} onClick={onInstall}>
            今すぐ更新
          </button>
        )}
      </footer>
    </ModalDialog>
  );
}
