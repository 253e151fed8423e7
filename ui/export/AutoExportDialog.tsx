import { ModalDialog } from "../views/ModalDialog";
import type { AutoExportRequest } from "./exportDocument";

interface Props {
  request: AutoExportRequest;
  onAnswer: (allowed: boolean) => void;
}

/** Asks once per destination before a save writes a design document beside the DBML file. */
export function AutoExportDialog({ request, onAnswer }: Props) {
  return (
    <ModalDialog labelledBy="auto-export-title" onCancel={() => onAnswer(false)}>
      <header className="modal-header">
        <h2 id="auto-export-title">保存時の自動エクスポートを許可</h2>
        <button type="button" className="modal-close" aria-label="閉じる" onClick={() => onAnswer(false)}>
          ×
        </button>
      </header>
      <div className="modal-body">
        <p className="modal-path">{request.projectPath}</p>
        <p>
          {`このプロジェクトは保存時に次のファイルを書き出す設定になっています: ${request.path}（${request.format}）。許可しますか？`}
        </p>
        {request.exists && <p className="field-note">既存のファイルを上書きします</p>}
      </div>
      <footer className="modal-footer">
        <span className="modal-footer-gap" />
        <button type="button" onClick={() => onAnswer(false)}>
          今回はスキップ
        </button>
        <button type="button" className="button-primary" onClick={() => onAnswer(true)}>
          許可して書き出す
        </button>
      </footer>
    </ModalDialog>
  );
}
