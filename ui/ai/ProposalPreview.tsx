// An AI proposal as the user reviews it: a coloured diagram, the tables it
// touches, the structural diff, the line diff and a warning about deletions.
import { useMemo, type ReactNode } from "react";
import { changesText, previewProposal } from "./proposalChanges";
import type { AiProposal } from "./session";

export function ProposalPreview({ proposal, children }: { proposal: AiProposal; children?: ReactNode }) {
  const preview = useMemo(() => previewProposal(proposal), [proposal]);
  const { lines, deletions } = preview;
  const listed = preview.statuses.filter((s) => s.status !== "未変更");
  return (
    <section className="ai-preview" aria-label="AI 差分プレビュー">
      <h3>差分プレビュー</h3>
      <p className="ai-legend">
        <span className="ai-added">緑: 追加</span> · <span className="ai-changed">黄: 変更</span> ·{" "}
        <span className="ai-removed">赤: 削除</span>
      </p>
      <div className="ai-preview-canvas">
        <img
          alt="AI 提案の差分キャンバス"
          src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(preview.svg)}`}
        />
      </div>
      {listed.length > 0 && (
        <ul className="ai-table-status">
          {listed.map((s) => (
            <li key={`${s.status}:${s.table}`}>{`${s.status}: ${s.table}`}</li>
          ))}
        </ul>
      )}
      <details>
        <summary>構造差分 ({preview.changes.length})</summary>
        <pre>{changesText(preview.changes)}</pre>
      </details>
      <div className="ai-text-diff">
        {lines.firstLine === null ? (
          <p>テキスト変更なし</p>
        ) : (
          <>
            <p>テキスト差分（{lines.firstLine} 行目から）</p>
            <pre>
              {lines.removed.map((line, i) => (
                <span key={`r${i}`} className="ai-line-removed">
                  {line + "\n"}
                </span>
              ))}
              {lines.added.map((line, i) => (
                <span key={`a${i}`} className="ai-line-added">
                  {line + "\n"}
                </span>
              ))}
            </pre>
          </>
        )}
      </div>
      <div className="ai-actions">
        {deletions.length > 0 && (
          <div className="ai-removed" role="alert">
            この提案には {deletions.length} 件の削除が含まれます
            <ul>
              {deletions.map((d, i) => (
                <li key={i}>{d}</li>
              ))}
            </ul>
          </div>
        )}
        {children}
      </div>
    </section>
  );
}
