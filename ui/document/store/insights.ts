// Results that others compute about one version of the schema: the judgement
// service's semantic lint, inferred references and rename judgements, and the
// data tab's suggestions. They are emptied whenever the text is replaced
// wholesale; their services clear or replace them otherwise.
import type { StateCreator } from "zustand";
import type { Diagnostic } from "../dbml";
import type { DocumentState } from "../documentStore";

export interface InsightsData {
  semanticDiagnostics: Diagnostic[];
  inferredRefs: unknown[];
  pelkRenames: unknown[];
  dataDiagnostics: Diagnostic[];
  /** The connection profile the data suggestions were computed with. */
  dataDiagnosticsProfileId: string | null;
}

export interface InsightsActions {
  setDataDiagnostics(diagnostics: Diagnostic[], profileId: string | null): void;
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
});
