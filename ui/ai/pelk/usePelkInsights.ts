// Runs the judgement service's semantic lint and rename judgements while the
// user works, and keeps their results with the document only for the
// document and settings they were computed for.
import { useEffect, useRef } from "react";
import { diffComparison, judgedRenames } from "../../diff/comparison";
import { isStale, useDocumentStore } from "../../document/documentStore";
import { documentValue, setDocumentValue, useDocumentValue } from "../../document/tabsStore";
import { setJudgementLintSource } from "../judgementLintSource";
import { judgements, setJudgements } from "./judgements";
import { pelkReady, usePelkStore } from "./store";

const docs = () => useDocumentStore.getState();

/** Whether a run begun for this document under this revision may still store its result. */
function stillCurrent(documentId: number, revision: number): boolean {
  return docs().documentId === documentId && usePelkStore.getState().revision === revision;
}

/**
 * Loads the service's code (a chunk of its own: start-up never needs it) and
 * runs `work` with it; `store` gets the result unless the run was aborted or
 * the document or settings changed meanwhile. Failures are in the service's
 * own error state; nothing is stored.
 */
function runJudged<M, R>(
  load: () => Promise<M>,
  work: (module: M) => Promise<R>,
  store: (result: R) => void,
  documentId: number,
  signal: AbortSignal,
): void {
  const started = usePelkStore.getState().revision;
  load()
    .then(async (module) => {
      if (signal.aborted) return;
      const result = await work(module);
      if (!signal.aborted && stillCurrent(documentId, started)) store(result);
    })
    .catch(() => undefined);
}

export function usePelkInsights(): void {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const documentId = useDocumentStore((s) => s.documentId);
  const stale = useDocumentStore(isStale);
  const disabled = useDocumentStore((s) => s.sidecar.lint.disable);
  const comparison = useDocumentValue(diffComparison);
  const enabled = usePelkStore((s) => s.enabled);
  const hasKey = usePelkStore((s) => s.hasKey);
  const revision = usePelkStore((s) => s.revision);
  const seen = useRef<{ documentId: number; schema: unknown } | null>(null);
  const disabledKey = JSON.stringify(disabled);

  useEffect(() => {
    void usePelkStore.getState().refreshKey();
    setJudgementLintSource(() => {
      if (!pelkReady()) return null;
      const s = docs();
      const { semanticDiagnostics } = documentValue(s.documentId, judgements);
      return { stale: isStale(s), text: s.text, lint: s.sidecar.lint, semanticDiagnostics };
    });
    return () => setJudgementLintSource(() => null);
  }, []);

  useEffect(() => {
    const ready = enabled && hasKey;
    const previous = seen.current;
    seen.current = { documentId, schema };
    const schemaChanged = previous !== null && previous.documentId === documentId && previous.schema !== schema;
    if (!ready || schemaChanged) {
      const found = documentValue(documentId, judgements);
      if (found.semanticDiagnostics.length > 0 || found.inferredRefs.length > 0)
        setJudgements(documentId, { semanticDiagnostics: [], inferredRefs: [] });
    }
    if (!ready || stale) return;
    const controller = new AbortController();
    runJudged(
      () => import("./semanticLint"),
      ({ semanticLint }) => semanticLint(schema, JSON.parse(disabledKey) as string[], controller.signal),
      (found) => setJudgements(documentId, { semanticDiagnostics: found }),
      documentId,
      controller.signal,
    );
    return () => controller.abort();
  }, [schema, documentId, stale, disabledKey, enabled, hasKey, revision]);

  useEffect(() => {
    if (documentValue(documentId, judgedRenames).length > 0) setDocumentValue(documentId, judgedRenames, []);
    const source = comparison.source;
    if (!enabled || !hasKey || stale || !source || source.documentId !== documentId) return;
    const controller = new AbortController();
    runJudged(
      () => import("./renames"),
      ({ judgeRenames }) => judgeRenames(source.schema, schema, comparison.overrides, controller.signal),
      (judged) => setDocumentValue(documentId, judgedRenames, judged),
      documentId,
      controller.signal,
    );
    return () => controller.abort();
  }, [schema, comparison, documentId, stale, enabled, hasKey, revision]);
}
