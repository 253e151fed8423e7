// What the judgement service found about each open document's text: its
// semantic lint and the references it believes the schema lacks. Kept with
// the document in its tab, void once the text is replaced wholesale.
import type { Diagnostic, Endpoint, Ref } from "../../dbml";
import { setDocumentValue, type DocumentValue } from "../../document/tabsStore";

/** A reference the judgement service believes the schema lacks: drawn dashed, accepted as a real one. */
export interface InferredRef {
  id: string;
  from: Endpoint;
  to: Endpoint;
  cardinality: Ref["cardinality"];
  inline: boolean;
  confidence: number;
}

export interface Judgements {
  semanticDiagnostics: readonly Diagnostic[];
  inferredRefs: readonly InferredRef[];
}

export const judgements: DocumentValue<Judgements> = {
  key: "pelk.judgements",
  empty: { semanticDiagnostics: [], inferredRefs: [] },
  ofContent: true,
};

/** Stores part of what the service found for a document. */
export function setJudgements(documentId: number, found: Partial<Judgements>): void {
  setDocumentValue(documentId, judgements, (current) => ({ ...current, ...found }));
}
