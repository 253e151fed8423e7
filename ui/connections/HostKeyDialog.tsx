import { ModalDialog } from "../views/ModalDialog";
import type { HostKey } from "./profiles";

interface Props {
  hostKey: HostKey;
  busy: boolean;
  onReject: () => void;
  onApprove: () => void;
}

/** Shows the fingerprints of a server key that ssh does not know yet; approving trusts it and retries. */
export function HostKeyDialog({ hostKey, busy, onReject, onApprove }: Props) {
  return (
    <ModalDialog labelledBy="host-key-title" onCancel={onReject}>
      <header className="modal-header">
        <h2 id="host-key-title">SSH ホスト鍵を確認</h2>
      </header>
      <div className="modal-body">
        <p>{`${hostKey.host}:${hostKey.port} のホスト鍵は未登録です。管理者など別の経路で指紋を照合してください。`}</p>
        {hostKey.fingerprints.map((fingerprint, i) => (
          <p key={i}>
            <code>{fingerprint}</code>
          </p>
        ))}
      </div>
      <footer className="modal-footer">
        <span className="modal-footer-gap" />
        <button type="button" disabled={busy} onClick={onReject}>
          キャンセル
        </button>
        <button type="button" className="button-primary" disabled={busy} onClick={onApprove}>
          承認して再試行
        </button>
      </footer>
    </ModalDialog>
  );
}
