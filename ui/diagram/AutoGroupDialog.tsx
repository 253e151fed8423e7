// The "Auto Group Tables" dialog: the automatic grouping proposal for a
// snapshot of the document, edited by the user, checked by the AI and the
// judgement service when they are available, and applied in one undo step.
import { Fragment, useEffect, useMemo, useRef, useState } from "react";
import { pelkLimits, usePelkStore } from "../ai/pelk/store";
import { useAiSettingsStore } from "../ai/settings";
import type { WantedGroup } from "../dbml/model";
import { isStale, useDocumentStore } from "../document/documentStore";
import { groupPalette } from "../document/groupPalette";
import { errorText } from "../platform/errorText";
import { ModalDialog } from "../views/ModalDialog";
import { autoGroupTables, groupChanges, type AutoGroupMode, type ProposedGroup } from "./autoGroup";
import { refineGroupsWithAi, type GroupProposal } from "./groupRefinement";
import { suggestGroups, type GroupSuggestion } from "./groupSuggestions";
import { startLayout, type LayoutJob } from "./layoutClient";

export interface GroupRow extends ProposedGroup {
  selected: boolean;
}

const GROUP_NAME = /^[a-zA-Z_][a-zA-Z0-9_]*$/;

export const AI_CHECKING = "AI の提案を確認中…";
export const AI_NO_CHANGE = "AI の確認では、計算結果から変更する点はありませんでした。";
export const AI_FAILED = "AI の提案を取得できませんでした。計算結果を使用できます。";
export const AI_ADOPTED = "AI の提案を反映しました。内容を確認して確定してください。";
export const CHANGED_DURING_APPLY = "スキーマまたは配置が変更されました。開き直してください";
export const DOCUMENT_CHANGED = "スキーマが変更されました。開き直してください";
const NAME_INVALID = "英数字と _ を使用し、先頭は英字か _ にしてください";
const NAME_TAKEN = "同じ名前のグループがあります";

/** The proposal as rows: all selected, new groups coloured from the palette by position. */
export function proposalRows(groups: readonly ProposedGroup[]): GroupRow[] {
  return groups.map((g, i) => ({
    ...g,
    tables: [...g.tables],
    selected: true,
    color: g.previousName === undefined ? groupPalette[i % groupPalette.length] : g.color,
  }));
}

/** One message per row at most; only selected rows are checked against each other. */
export function rowMessages(rows: readonly GroupRow[], existingNames: readonly string[]): (string | null)[] {
  const chosen = rows.filter((r) => r.selected && r.tables.length > 0);
  return rows.map((row) => {
    if (row.name !== row.previousName && !GROUP_NAME.test(row.name)) return NAME_INVALID;
    const existing = existingNames.includes(row.name) && row.name !== row.previousName;
    const twin = chosen.some((other) => other !== row && other.name === row.name);
    return existing || twin ? NAME_TAKEN : null;
  });
}

/** The AI's answer less what would change nothing in the computed proposal. */
export function realChanges(answer: GroupProposal, computed: readonly ProposedGroup[]): GroupProposal {
  const groupOf = new Map<string, string>();
  for (const g of computed) for (const t of g.tables) if (!groupOf.has(t)) groupOf.set(t, g.name);
  return {
    groups: answer.groups.filter((r) => r.name !== r.group),
    moves: answer.moves.filter((m) => m.group !== (groupOf.get(m.table) ?? null)),
  };
}

/** The computed proposal with the AI's renames and moves; rows left empty are dropped. */
export function adoptAiResult(computed: readonly GroupRow[], result: GroupProposal): GroupRow[] {
  const moved = new Set(result.moves.map((m) => m.table));
  return computed
    .map((row) => {
      const rename = result.groups.find((r) => r.group === row.name);
      return {
        ...row,
        name: rename ? rename.name : row.name,
        tables: [
          ...row.tables.filter((t) => !moved.has(t)),
          ...result.moves.filter((m) => m.group === row.name).map((m) => m.table),
        ],
        reason: "AI の提案",
      };
    })
    .filter((row) => row.tables.length > 0);
}

/** An estimate adopted: its table leaves every row and joins the one it names, if any. */
export function adoptEstimate(rows: readonly GroupRow[], table: string, group: string | null): GroupRow[] {
  return rows.map((row) => {
    const tables = row.tables.filter((t) => t !== table);
    if (row.name === group) tables.push(table);
    return { ...row, tables };
  });
}

function wanted(row: GroupRow): WantedGroup {
  return {
    name: row.name,
    tables: [...row.tables],
    color: row.color ?? null,
    ...(row.note !== undefined ? { note: row.note } : {}),
    ...(row.previousName !== undefined ? { previousName: row.previousName } : {}),
  };
}

interface Props {
  onClose: () => void;
}

export function AutoGroupDialog({ onClose }: Props) {
  const [snapshot] = useState(() => useDocumentStore.getState());
  const schema = snapshot.lastGoodSchema;
  const liveText = useDocumentStore((s) => s.text);
  const liveDocument = useDocumentStore((s) => s.documentId);
  const stale = useDocumentStore(isStale);
  const changed = liveText !== snapshot.text || liveDocument !== snapshot.documentId;
  const pelkEnabled = usePelkStore((s) => s.enabled);
  const pelkHasKey = usePelkStore((s) => s.hasKey);
  const pelkRevision = usePelkStore((s) => s.revision);

  const [mode, setMode] = useState<AutoGroupMode>("ungrouped");
  const computed = useMemo(() => autoGroupTables(schema, { mode }), [schema, mode]);
  const computedRows = useMemo(() => proposalRows(computed.groups), [computed]);
  const [rows, setRows] = useState<GroupRow[]>(computedRows);
  const [aiResult, setAiResult] = useState<GroupProposal | null>(null);
  const [aiStatus, setAiStatus] = useState("");
  const [estimates, setEstimates] = useState<GroupSuggestion[]>([]);
  const [relayout, setRelayout] = useState(true);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const layoutJob = useRef<LayoutJob | null>(null);

  useEffect(() => {
    const controller = new AbortController();
    setRows(computedRows);
    setAiResult(null);
    setAiStatus(AI_CHECKING);
    const settings = useAiSettingsStore.getState().settings;
    refineGroupsWithAi(schema, computedRows, settings, controller.signal, mode).then(
      (answer) => {
        if (controller.signal.aborted) return;
        if (answer === null) {
          setAiStatus("");
          return;
        }
        const reduced = realChanges(answer, computed.groups);
        if (reduced.groups.length > 0 || reduced.moves.length > 0) {
          setAiResult(reduced);
          setAiStatus("");
        } else setAiStatus(AI_NO_CHANGE);
      },
      () => {
        if (!controller.signal.aborted) setAiStatus(AI_FAILED);
      },
    );
    return () => controller.abort();
  }, [schema, mode, computed, computedRows]);

  useEffect(() => {
    setEstimates([]);
    if (!pelkEnabled || !pelkHasKey || changed) return;
    const controller = new AbortController();
    const revision = usePelkStore.getState().revision;
    suggestGroups(schema, computed.groups, mode, controller.signal).then(
      (list) => {
        if (!controller.signal.aborted && usePelkStore.getState().revision === revision) setEstimates(list);
      },
      () => undefined,
    );
    return () => controller.abort();
  }, [schema, computed, mode, changed, liveDocument, pelkEnabled, pelkHasKey, pelkRevision]);

  useEffect(() => () => layoutJob.current?.cancel(), []);

  const existingNames = useMemo(() => schema.groups.map((g) => g.name), [schema]);
  const messages = rowMessages(rows, existingNames);
  const chosen = rows.filter((r) => r.selected && r.tables.length > 0);
  const changes = groupChanges(schema, chosen, { mode });
  const somethingToApply = rows.length > 0 || changes.removed.length > 0;
  const blocked = changed || stale;
  const rowBlocked = rows.some((r, i) => r.selected && messages[i] !== null);
  const applyDisabled = applying || rowBlocked || (mode === "ungrouped" && chosen.length === 0) || blocked;
  const rowNames = new Set(rows.map((r) => r.name));

  const patchRow = (index: number, patch: Partial<GroupRow>) =>
    setRows((current) => current.map((r, i) => (i === index ? { ...r, ...patch } : r)));

  const apply = async () => {
    setApplying(true);
    setError(null);
    const live = useDocumentStore.getState();
    try {
      let positions: Record<string, [number, number]> | undefined;
      if (relayout) {
        const groups = mode === "all" ? chosen : [...schema.groups, ...chosen];
        const job = startLayout({
          schema: { ...schema, groups: groups.map((g) => ({ name: g.name, tables: [...g.tables] })) },
          positions: live.sidecar.tables,
          all: true,
        });
        layoutJob.current = job;
        positions = await job.result;
        layoutJob.current = null;
      }
      const now = useDocumentStore.getState();
      if (
        now.text !== snapshot.text ||
        now.documentId !== snapshot.documentId ||
        now.sidecar !== live.sidecar ||
        isStale(now)
      )
        throw new Error(CHANGED_DURING_APPLY);
      if (now.applyGroups(chosen.map(wanted), positions, mode)) onClose();
      else setError(useDocumentStore.getState().editError ?? "");
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      layoutJob.current = null;
      setApplying(false);
    }
  };

  const adoptAi = () => {
    if (!aiResult) return;
    setRows(adoptAiResult(computedRows, aiResult));
    setAiResult(null);
    setAiStatus(AI_ADOPTED);
  };

  const showEstimates = estimates.length > 0 && !blocked;
  const statusText = error !== null ? error : blocked ? DOCUMENT_CHANGED : null;

  return (
    <ModalDialog labelledBy="auto-group-title" className="modal-wide" onCancel={onClose}>
      <header className="modal-header">
        <h2 id="auto-group-title">Auto Group Tables</h2>
        <button type="button" className="modal-close" aria-label="閉じる" onClick={onClose}>
          ×
        </button>
      </header>
      <div className="modal-body auto-group-body">
        <fieldset className="segmented" role="radiogroup" aria-label="対象" disabled={applying || blocked}>
          <legend>対象</legend>
          <label>
            <input
              type="radio"
              name="group-mode"
              value="ungrouped"
              checked={mode === "ungrouped"}
              onChange={() => setMode("ungrouped")}
            />
            未分類のみ
          </label>
          <label>
            <input
              type="radio"
              name="group-mode"
              value="all"
              checked={mode === "all"}
              disabled={schema.groups.length === 0}
              onChange={() => setMode("all")}
            />
            すべて組み直す
          </label>
        </fieldset>
        <p className="modal-hint">
          {mode === "all"
            ? "既存のグループを含めて計算し直し、採用したグループで置き換えます。採用しないテーブルは未所属になります。"
            : "まだグループに入っていないテーブルだけをまとめます。既存のグループは変更しません。"}
        </p>
        {aiStatus !== "" && (
          <p className="auto-group-ai-status" role="status">
            {aiStatus}
          </p>
        )}
        {showEstimates && (
          <section className="auto-group-ai" aria-labelledby="auto-group-estimates">
            <h3 id="auto-group-estimates" className="auto-group-ai-head">
              Pelk の推定
            </h3>
            <ul>
              {estimates.map((e) => {
                const percent = Math.round(e.confidence * 100);
                const strong = e.confidence >= pelkLimits.group;
                return (
                  <li key={`${e.table}:${"master" in e ? "master" : e.group}`}>
                    {e.table}
                    {" → "}
                    {"master" in e ? "共通マスタの可能性" : (e.group ?? "どれでもない")}{" "}
                    <span className="auto-group-tag">
                      {strong ? <strong>{`Pelk 推定 ${percent}%`}</strong> : `Pelk 推定 ${percent}%`}
                    </span>
                    {!("master" in e) && (
                      <button
                        type="button"
                        disabled={applying || (e.group !== null && !rowNames.has(e.group))}
                        onClick={() => {
                          setRows((current) => adoptEstimate(current, e.table, e.group));
                          setEstimates((current) => current.filter((x) => x !== e));
                        }}
                      >
                        採用
                      </button>
                    )}
                  </li>
                );
              })}
            </ul>
          </section>
        )}
        {aiResult && (
          <section className="auto-group-ai" aria-labelledby="auto-group-ai-head">
            <h3 id="auto-group-ai-head" className="auto-group-ai-head">
              AI の提案
            </h3>
            <button type="button" disabled={applying || blocked} onClick={adoptAi}>
              AI の提案を採用
            </button>
            <ul>
              {aiResult.groups.map((r) => (
                <li key={`rename:${r.group}`}>
                  <span className="auto-group-tag">名前</span>
                  {`${r.group} → ${r.name}`}
                </li>
              ))}
              {aiResult.moves.map((m) => (
                <li key={`move:${m.table}`}>
                  <span className="auto-group-tag">移動</span>
                  {`${m.table} → ${m.group ?? "どれにも入れない"}`}
                </li>
              ))}
            </ul>
          </section>
        )}
        {mode === "all" && changes.removed.length > 0 && (
          <section className="auto-group-removed" aria-labelledby="auto-group-removed-head">
            <h3 id="auto-group-removed-head">消える既存グループ</h3>
            <ul>
              {changes.removed.map((name) => (
                <li key={name}>
                  <code>{name}</code>
                </li>
              ))}
            </ul>
          </section>
        )}
        {rows.length === 0 ? (
          <p className="auto-group-empty">
            まとめられるテーブルが見つかりませんでした（未所属のテーブルが少ないか、つながりがありません）
          </p>
        ) : (
          <ol className="auto-group-list">
            {rows.map((row, i) => {
              const message = row.selected ? messages[i] : null;
              return (
                <li key={i} className="auto-group-row" data-selected={row.selected}>
                  <div className="auto-group-head">
                    <input
                      type="checkbox"
                      aria-label={`グループ ${i + 1} を採用`}
                      checked={row.selected}
                      disabled={applying}
                      onChange={(event) => patchRow(i, { selected: event.target.checked })}
                    />
                    <span
                      className="auto-group-color"
                      style={{ background: row.color ?? "transparent" }}
                      title={row.color ?? ""}
                    />
                    <input
                      className="auto-group-name"
                      aria-label={`グループ ${i + 1} の名前`}
                      aria-invalid={message !== null}
                      aria-describedby={message !== null ? `group-error-${i}` : undefined}
                      value={row.name}
                      disabled={applying}
                      onChange={(event) => patchRow(i, { name: event.target.value })}
                    />
                    {mode === "all" && (
                      <span className="auto-group-badge" data-new={row.previousName === undefined}>
                        {row.previousName === undefined ? "新規" : `引き継ぎ元: ${row.previousName}`}
                      </span>
                    )}
                    <span className="auto-group-count">{`${row.tables.length} テーブル`}</span>
                  </div>
                  {message !== null && (
                    <p className="auto-group-error" id={`group-error-${i}`} role="alert">
                      {message}
                    </p>
                  )}
                  {row.reason !== "" && (
                    <div className="auto-group-reasons">
                      {row.reason.split("・").map((part, k) => (
                        <span key={k} className="auto-group-tag">
                          {part}
                        </span>
                      ))}
                    </div>
                  )}
                  <div className="auto-group-tables">
                    {row.tables.map((t, k) => (
                      <Fragment key={t}>
                        {k > 0 && <br />}
                        {t}
                      </Fragment>
                    ))}
                  </div>
                </li>
              );
            })}
          </ol>
        )}
        {mode === "all" && changes.moves.length > 0 && (
          <section className="auto-group-moves" aria-label="テーブルの移動">
            <h3>{`テーブルの移動 ${changes.moves.length}`}</h3>
            <ul>
              {changes.moves.map((m) => (
                <li key={m.table}>
                  <code>{m.table}</code>
                  {`: ${m.from ?? "未所属"} → ${m.to ?? "未所属"}`}
                </li>
              ))}
            </ul>
          </section>
        )}
        {statusText !== null && (
          <p className="modal-status" role="alert">
            {statusText}
          </p>
        )}
      </div>
      <footer className="modal-footer">
        {somethingToApply && (
          <label>
            <input
              type="checkbox"
              checked={relayout}
              disabled={applying}
              onChange={(event) => setRelayout(event.target.checked)}
            />
            適用後に自動配置する
          </label>
        )}
        <span className="modal-footer-gap" />
        <button type="button" onClick={onClose}>
          キャンセル
        </button>
        {somethingToApply && (
          <button type="button" className="button-primary" disabled={applyDisabled} onClick={() => void apply()}>
            {applying
              ? "適用中…"
              : `${chosen.length}${mode === "all" ? " 個のグループで組み直す" : " 個のグループを作成"}`}
          </button>
        )}
      </footer>
    </ModalDialog>
  );
}
