import { ModalDialog } from "../views/ModalDialog";

export type UnsavedAnswer = "cancel" | "discard" | "save";

interface Props {
  onAnswer: (answer: UnsavedAnswer) => void;
  /** The dirty documents, for closing the window, quitting and updating. */
  names?: { id: number; name: string }[];
  /** The document of a closing tab that is not the one in view: the question names it. */
  closing?: string;
}

/** Asks what to do with unsaved documents; reports one answer and saves nothing itself. */
export function UnsavedChangesDialog({ onAnswer, names, closing }: Props) {
  const listed =
    names?.map((entry) => ({ key: entry.id, name: entry.name })) ?? (closing ? [{ key: 0, name: closing }] : null);
  return (
    <ModalDialog labelledBy="unsaved-title" onCancel={() => onAnswer("cancel")}>
      <header className="modal-header">
        <h2 id="unsaved-title">未保存の変更を保存しますか？</h2>
        <button type="button" className="modal-close" aria-label="閉じる" onClick={() => onAnswer("cancel")}>
          ×
        </button>
      </header>
      <div className="modal-body">
        {listed && (
          <ul>
            {listed.map((entry) => (
              <li key={entry.key}>{entry.name}</li>
            ))}
          </ul>
        )}
        <p>保存しない場合、現在の変更は失われます。</p>
      </div>
      <footer className="modal-footer">
        <button type="button" onClick={() => onAnswer("cancel")}>
          キャンセル
        </button>
        <span className="modal-footer-gap" />
        <button type="button" onClick={() => onAnswer("discard")}>
          保存しない
        </button>
        <button type="button" className="button-primary" onClick={() => onAnswer("save")}>
          {names ? "すべて保存" : "保存"}
        </button>
      </footer>
    </ModalDialog>
  );
}
