// The guarded apply of the diff's script to the database it was compared
// with: the apply button, the confirmation dialog (a typed database name for
// production), and the outcome with the check of what remains different.
import { useMemo, useState } from "react";
import type { Profile } from "../connections/profiles";
import { useDocumentStore } from "../document/documentStore";
import { useTabUiState } from "../document/tabsStore";
import { ModalDialog } from "../views/ModalDialog";
import type { DiffSource } from "./comparison";
import { countsLine, databaseName, isProduction, mayApplyPartly } from "./applyRules";
import { APPLY_STATE_KEY, idleApply, runApply, verificationText, type ApplyState, type PendingApply } from "./applyRun";
import type { DiffDialect } from "./useDiffReview";

export const DIALECT_MISMATCH = "適用するには、接続の DB 種別と差分のデータベースを一致させてください。";

interface Props {
  source: DiffSource;
  profile: Profile;
  dialect: DiffDialect;
  sql: string;
  warnings: string[];
  onCompare: () => void;
  announce: (text: string) => void;
}

export function ApplyToDatabase({ source, profile, dialect, sql, warnings, onCompare, announce }: Props) {
  const documentId = useDocumentStore((s) => s.documentId);
  const document = useDocumentStore((s) => s.lastGoodSchema);
  const [state, setState] = useTabUiState<ApplyState>(APPLY_STATE_KEY, idleApply);
  const [pending, setPending] = useState<PendingApply | null>(null);
  const [typed, setTyped] = useState("");
  const { busy, result, error } = state;
  const verification = useMemo(
    () => verificationText(result?.after, document, state.dialect),
    [result, document, state.dialect],
  );
  const mismatch = dialect !== profile.kind;

  const open = () => {
    setTyped("");
    setPending({ source, profile, dialect, sql, warnings });
  };

  const execute = async () => {
    if (!pending || !pending.source.fingerprint || !pending.source.schemas) return;
    const confirm = isProduction(pending.profile) ? typed : undefined;
    try {
      await runApply(documentId, pending, confirm, announce);
    } finally {
      setPending(null);
    }
  };

  const compareAgain = () => {
    setState((s) => ({ ...s, result: null }));
    onCompare();
  };

  return (
    <div className="diff-summary diff-apply">
      {profile.allowWrite === true ? (
        <button type="button" disabled={busy || sql === "" || !source.fingerprint || mismatch} onClick={open}>
          この DB に適用
        </button>
      ) : (
        <p>接続設定で書き込みを許可すると適用できる</p>
      )}
      {profile.allowWrite === true && mismatch && <p>{DIALECT_MISMATCH}</p>}
      {result && (
        <div role="status" className="diff-apply-result">
          <p>{countsLine(result)}</p>
          {result.failedStatement !== undefined && <p>{`${result.failedStatement} 文目で失敗`}</p>}
          {result.error && <p>{result.error}</p>}
          {verification && <p>{verification}</p>}
          {result.status === "applied" && !result.after && <p>適用後の検証は未完了です。</p>}
          {(result.status === "rejected_drift" || !source.fingerprint) && (
            <button type="button" onClick={compareAgain}>
              比較し直す
            </button>
          )}
        </div>
      )}
      {error && <p role="alert">{error}</p>}
      {pending && (
        <ConfirmApply
          pending={pending}
          typed={typed}
          busy={busy}
          onType={setTyped}
          onCancel={() => {
            if (!busy) setPending(null);
          }}
          onExecute={() => void execute()}
        />
      )}
    </div>
  );
}

interface ConfirmProps {
  pending: PendingApply;
  typed: string;
  busy: boolean;
  onType: (text: string) => void;
  onCancel: () => void;
  onExecute: () => void;
}

function ConfirmApply({ pending, typed, busy, onType, onCancel, onExecute }: ConfirmProps) {
  const { profile, sql, warnings } = pending;
  const name = databaseName(profile);
  const production = isProduction(profile);
  const confirmed = !production || (name !== "" && typed === name);
  return (
    <ModalDialog label="マイグレーションの確認" className="modal-wide" kind={profile.kind} onCancel={onCancel}>
      <header className="modal-header">
        <h2>この DB に適用</h2>
      </header>
      <div className="modal-body">
        <p>{`${profile.name} / ${profile.environment ?? "dev"}`}</p>
        <p>{`DB: ${name}`}</p>
        {[...new Set(warnings)].map((w) => (
          <p key={w} role="alert" className="diff-warning">{`⚠ ${w}`}</p>
        ))}
        {mayApplyPartly(profile.kind, sql) && (
          <p role="alert" className="diff-warning">
            途中で失敗すると一部だけ適用される
          </p>
        )}
        <pre className="diff-confirm-sql">{sql}</pre>
        {production && (
          <label>
            {`DB 名を入力して確認（${name}）`}
            <input
              aria-label="確認用 DB 名"
              autoComplete="off"
              spellCheck={false}
              value={typed}
              disabled={busy}
              onChange={(e) => onType(e.target.value)}
            />
          </label>
        )}
      </div>
      <footer className="modal-footer">
        <button type="button" disabled={busy} onClick={onCancel}>
          キャンセル
        </button>
        <button type="button" className="button-primary" disabled={busy || !confirmed} onClick={onExecute}>
          {busy ? "適用中…" : "実行"}
        </button>
      </footer>
    </ModalDialog>
  );
}
