// The "Auto Group Tables" dialog: the automatic grouping proposal for a
// snapshot of the document, edited by the user, checked by the AI and the
// judgement service when they are available, and applied in one undo step.
// Its state is useAutoGroup's; the parts show it.
import { ModalDialog } from "../views/ModalDialog";
import { AiProposal, PelkEstimates } from "./AutoGroupAdvice";
import { GroupRowList, ModeChoice, RemovedGroups, TableMoves } from "./AutoGroupProposal";
import { useAutoGroup } from "./useAutoGroup";

interface Props {
  onClose: () => void;
}

export function AutoGroupDialog({ onClose }: Props) {
  const group = useAutoGroup(onClose);
  const { mode, applying, blocked, changes } = group;

  return (
    <ModalDialog labelledBy="auto-group-title" className="modal-wide" onCancel={onClose}>
      <header className="modal-header">
        <h2 id="auto-group-title">Auto Group Tables</h2>
        <button type="button" className="modal-close" aria-label="閉じる" onClick={onClose}>
          ×
        </button>
      </header>
      <div className="modal-body auto-group-body">
        <ModeChoice
          mode={mode}
          canRegroup={group.schema.groups.length > 0}
          disabled={applying || blocked}
          onChange={group.setMode}
        />
        {group.aiStatus !== "" && (
          <p className="auto-group-ai-status" role="status">
            {group.aiStatus}
          </p>
        )}
        {group.estimates.length > 0 && (
          <PelkEstimates
            estimates={group.estimates}
            rowNames={group.rowNames}
            applying={applying}
            onAdopt={group.adoptEstimate}
          />
        )}
        {group.aiResult && (
          <AiProposal result={group.aiResult} disabled={applying || blocked} onAdopt={group.adoptAi} />
        )}
        {mode === "all" && changes.removed.length > 0 && <RemovedGroups names={changes.removed} />}
        <GroupRowList
          rows={group.rows}
          messages={group.messages}
          mode={mode}
          applying={applying}
          onPatch={group.patchRow}
        />
        {mode === "all" && changes.moves.length > 0 && <TableMoves moves={changes.moves} />}
        {group.statusText !== null && (
          <p className="modal-status" role="alert">
            {group.statusText}
          </p>
        )}
      </div>
      <footer className="modal-footer">
        {group.somethingToApply && (
          <label>
            <input
              type="checkbox"
              checked={group.relayout}
              disabled={applying}
              onChange={(event) => group.setRelayout(event.target.checked)}
            />
            適用後に自動配置する
          </label>
        )}
        <span className="modal-footer-gap" />
        <button type="button" onClick={onClose}>
          キャンセル
        </button>
        {group.somethingToApply && (
          <button type="button" className="button-primary" disabled={group.applyDisabled} onClick={group.apply}>
            {applying
              ? "適用中…"
              : `${group.chosen.length}${mode === "all" ? " 個のグループで組み直す" : " 個のグループを作成"}`}
          </button>
        )}
      </footer>
    </ModalDialog>
  );
}
