// Runs the judgement service's semantic lint and rename judgements while the
// user works, and keeps their results with the document only for the
// document and settings they were computed for.
import { useEffect, useRef } from "react";
import { diffComparison, judgedRenames } from "../../diff/comparison";
import { isStale, useDocumentStore } from "../../document/documentStore";
import { documentValue, setDocumentValue, useDocumentValue } from "../../document/tabsStore";
import { setJudgementLintSource } from "../judgementLintSource";
import { judgements, setJudgements } from "./judgements";
import { judgeRenames } from "./renames";
import { semanticLint } from "./semanticLint";
import { pelkReady, usePelkStore } from "./store";

const docs = () => useDocumentStore.getState();

/** Whether a run begun for this document under this revision may still store its result. */
function stillCurrent(documentId: number, revision: number): boolean {
  return docs().documentId === documentId && usePelkStore.getState().revision === revision;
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
    const started = usePelkStore.getState().revision;
    semanticLint(schema, JSON.parse(disabledKey) as string[], controller.signal).then(
      (found) => {
        if (!controller.signal.aborted && stillCurrent(documentId, started))
          setJudgements(documentId, { semanticDiagnostics: found });
      },
      () => undefined,
    );
    return () => controller.abort();
  }, [schema, documentId, stale, disabledKey, enabled, hasKey, revision]);

  useEffect(() => {
    if (documentValue(documentId, judgedRenames).length > 0) setDocumentValue(documentId, judgedRenames, []);
    const source = comparison.source;
    if (!enabled || !hasKey || stale || !source || source.documentId !== documentId) return;
    const controller = new AbortController();
    const started = usePelkStore.getState().revision;
    judgeRenames(source.schema, schema, comparison.overrides, controller.signal).then(
      (judged) => {
        if (!controller.signal.aborted && stillCurrent(documentId, started))
          setDocumentValue(documentId, judgedRenames, judged);
      },
      () => undefined,
    );
    return () => controller.abort();
  }, [schema, comparison, documentId, stale, enabled, hasKey, revision]);
}
