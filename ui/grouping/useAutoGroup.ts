// The state of the "Auto Group Tables" dialog: the proposal computed for a
// snapshot of the document and the user's edits of it, the AI's check and the
// judgement service's estimates while they are available, and the apply,
// which writes the chosen groups in one undo step.
import { useEffect, useMemo, useRef, useState } from "react";
import { usePelkStore } from "../ai/pelk/store";
import { useAiSettingsStore } from "../ai/settings";
import type { Schema } from "../dbml";
import { isStale, useDocumentStore, type DocumentState } from "../document/documentStore";
import { errorText } from "../platform/errorText";
import { autoGroupTables, groupChanges, type AutoGroupMode, type AutoGroupResult } from "./autoGroup";
import { adoptAiResult, adoptEstimate, proposalRows, realChanges, rowMessages, wantedGroup } from "./autoGroupRows";
import type { GroupEstimate, GroupRow } from "./autoGroupRows";
import { refineGroupsWithAi, type GroupProposal } from "./groupRefinement";
import { suggestGroups, type GroupSuggestion } from "./groupSuggestions";
import { startLayout, type LayoutJob } from "../diagram/layoutClient";

export const AI_CHECKING = "AI の提案を確認中…";
export const AI_NO_CHANGE = "AI の確認では、計算結果から変更する点はありませんでした。";
export const AI_FAILED = "AI の提案を取得できませんでした。計算結果を使用できます。";
export const AI_ADOPTED = "AI の提案を反映しました。内容を確認して確定してください。";
export const CHANGED_DURING_APPLY = "スキーマまたは配置が変更されました。開き直してください";
export const DOCUMENT_CHANGED = "スキーマが変更されました。開き直してください";

/**
 * The AI's check of each computed proposal: what it would really change, or
 * a status line saying it is asking, found nothing or failed. A new proposal
 * (another mode) asks anew and drops the previous answer.
 */
function useAiCheck(schema: Schema, mode: AutoGroupMode, computed: AutoGroupResult, computedRows: GroupRow[]) {
  const [result, setResult] = useState<GroupProposal | null>(null);
  const [status, setStatus] = useState("");

  useEffect(() => {
    const controller = new AbortController();
    setResult(null);
    setStatus(AI_CHECKING);
    const settings = useAiSettingsStore.getState().settings;
    refineGroupsWithAi(schema, computedRows, settings, controller.signal, mode).then(
      (answer) => {
        if (controller.signal.aborted) return;
        if (answer === null) {
          setStatus("");
          return;
        }
        const reduced = realChanges(answer, computed.groups);
        if (reduced.groups.length > 0 || reduced.moves.length > 0) {
          setResult(reduced);
          setStatus("");
        } else setStatus(AI_NO_CHANGE);
      },
      () => {
        if (!controller.signal.aborted) setStatus(AI_FAILED);
      },
    );
    return () => controller.abort();
  }, [schema, mode, computed, computedRows]);

  /** Takes the AI's answer over: the rows it makes of the computed proposal, or null without one. */
  const adopt = (): GroupRow[] | null => {
    if (!result) return null;
    setResult(null);
    setStatus(AI_ADOPTED);
    return adoptAiResult(computedRows, result);
  };

  return { result, status, adopt };
}

/**
 * The judgement service's estimates for the computed proposal, asked while
 * the service is on with a key and the document is unchanged; an answer to
 * settings that have changed since is dropped.
 */
function useGroupEstimates(
  schema: Schema,
  computed: AutoGroupResult,
  mode: AutoGroupMode,
  changed: boolean,
  liveDocument: number,
) {
  const pelkEnabled = usePelkStore((s) => s.enabled);
  const pelkHasKey = usePelkStore((s) => s.hasKey);
  const pelkRevision = usePelkStore((s) => s.revision);
  const [estimates, setEstimates] = useState<GroupSuggestion[]>([]);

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

  const drop = (estimate: GroupSuggestion) => setEstimates((current) => current.filter((x) => x !== estimate));
  return { estimates, drop };
}

/**
 * Applies the chosen rows, first laying the diagram out anew when asked; a
 * change of the document or its positions meanwhile refuses the apply. The
 * layout still running when the dialog goes is cancelled.
 */
function useGroupApply(snapshot: DocumentState, onClose: () => void) {
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const layoutJob = useRef<LayoutJob | null>(null);

  useEffect(() => () => layoutJob.current?.cancel(), []);

  const apply = async (chosen: readonly GroupRow[], mode: AutoGroupMode, relayout: boolean) => {
    const schema = snapshot.lastGoodSchema;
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
      if (now.applyGroups(chosen.map(wantedGroup), positions, mode)) onClose();
      else setError(useDocumentStore.getState().editError ?? "");
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      layoutJob.current = null;
      setApplying(false);
    }
  };

  return { applying, error, apply };
}

/** Everything the dialog shows and does, for the document as it was when the dialog opened. */
export function useAutoGroup(onClose: () => void) {
  const [snapshot] = useState(() => useDocumentStore.getState());
  const schema = snapshot.lastGoodSchema;
  const liveText = useDocumentStore((s) => s.text);
  const liveDocument = useDocumentStore((s) => s.documentId);
  const stale = useDocumentStore(isStale);
  const changed = liveText !== snapshot.text || liveDocument !== snapshot.documentId;

  const [mode, setMode] = useState<AutoGroupMode>("ungrouped");
  const computed = useMemo(() => autoGroupTables(schema, { mode }), [schema, mode]);
  const computedRows = useMemo(() => proposalRows(computed.groups), [computed]);
  const [rows, setRows] = useState<GroupRow[]>(computedRows);
  // Another mode computes another proposal, which replaces the user's edits.
  useEffect(() => setRows(computedRows), [computedRows]);
  const ai = useAiCheck(schema, mode, computed, computedRows);
  const { estimates, drop } = useGroupEstimates(schema, computed, mode, changed, liveDocument);
  const [relayout, setRelayout] = useState(true);
  const { applying, error, apply } = useGroupApply(snapshot, onClose);

  const existingNames = useMemo(() => schema.groups.map((g) => g.name), [schema]);
  const messages = rowMessages(rows, existingNames);
  const chosen = rows.filter((r) => r.selected && r.tables.length > 0);
  const changes = groupChanges(schema, chosen, { mode });
  const blocked = changed || stale;
  const rowBlocked = rows.some((r, i) => r.selected && messages[i] !== null);

  return {
    schema,
    mode,
    setMode,
    rows,
    messages,
    chosen,
    changes,
    /** Rows to create, or existing groups that the regrouping removes. */
    somethingToApply: rows.length > 0 || changes.removed.length > 0,
    /** The document changed since the dialog opened, or has no valid parse: only closing is left. */
    blocked,
    applying,
    applyDisabled: applying || rowBlocked || (mode === "ungrouped" && chosen.length === 0) || blocked,
    statusText: error !== null ? error : blocked ? DOCUMENT_CHANGED : null,
    patchRow: (index: number, patch: Partial<GroupRow>) =>
      setRows((current) => current.map((r, i) => (i === index ? { ...r, ...patch } : r))),
    aiResult: ai.result,
    aiStatus: ai.status,
    adoptAi: () => {
      const adopted = ai.adopt();
      if (adopted) setRows(adopted);
    },
    estimates: blocked ? [] : estimates,
    rowNames: new Set(rows.map((r) => r.name)),
    adoptEstimate: (estimate: GroupEstimate) => {
      setRows((current) => adoptEstimate(current, estimate.table, estimate.group));
      drop(estimate);
    },
    relayout,
    setRelayout,
    apply: () => void apply(chosen, mode, relayout),
  };
}
