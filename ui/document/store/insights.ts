// Results that others compute about one version of the schema: the judgement
// service's semantic lint, inferred references and rename judgements, and the
// data tab's suggestions. They are emptied whenever the text is replaced
// wholesale; their services clear or replace them otherwise.
import type { StateCreator } from "zustand";
import type { Diagnostic, Endpoint, Ref } from "../../dbml";
import type { DocumentState } from "../documentStore";

/** A reference the judgement service believes the schema lacks: drawn dashed, accepted as a real one. */
export interface InferredRef {
  id: string;
  from: Endpoint;
  to: Endpoint;
  cardinality: Ref["cardinality"];
  inline: boolean;
  confidence: number;
}

export interface InsightsData {
  semanticDiagnostics: Diagnostic[];
  inferredRefs: InferredRef[];
  pelkRenames: unknown[];
  dataDiagnostics: Diagnostic[];
  /** The connection profile the data suggestions were computed with. */
  dataDiagnosticsProfileId: string | null;
}

export type Judgements = Partial<Pick<InsightsData, "semanticDiagnostics" | "inferredRefs" | "pelkRenames">>;

export interface InsightsActions {
  setDataDiagnostics(diagnostics: Diagnostic[], profileId: string | null): void;
  /** Stores what the judgement service found for the live document. */
  setJudgements(judgements: Judgements): void;
}

export function insightsEmptied(): InsightsData {
  return {
    semanticDiagnostics: [],
    inferredRefs: [],
    pelkRenames: [],
    dataDiagnostics: [],
    dataDiagnosticsProfileId: null,
  };
}

export const insightsSlice: StateCreator<DocumentState, [], [], InsightsActions> = (set) => ({
  setDataDiagnostics(diagnostics, profileId) {
    set({ dataDiagnostics: diagnostics, dataDiagnosticsProfileId: profileId });
  },
  setJudgements(judgements) {
    set(judgements);
  },
});
