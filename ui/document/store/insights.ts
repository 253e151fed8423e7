// Results that others compute about one version of the schema: the judgement
// service's semantic lint, inferred references and rename judgements, and the
// data tab's suggestions. They are emptied whenever the text is replaced
// wholesale; their services clear or replace them otherwise.
import type { DocumentSlice, InsightsActions, InsightsData } from "./state";

export function insightsEmptied(): InsightsData {
  return {
    semanticDiagnostics: [],
    inferredRefs: [],
    pelkRenames: [],
    dataDiagnostics: [],
    dataDiagnosticsProfileId: null,
  };
}

export const insightsSlice: DocumentSlice<InsightsActions> = (set) => ({
  setDataDiagnostics(diagnostics, profileId) {
    set({ dataDiagnostics: diagnostics, dataDiagnosticsProfileId: profileId });
  },
  setJudgements(judgements) {
    set(judgements);
  },
});
