// The data tab's suggestions for each open document (checked against real
// data), with the connection they were computed with. Kept with the document
// in its tab, void once the text is replaced wholesale.
import type { Diagnostic } from "../dbml";
import type { DocumentValue } from "../document/tabsStore";

export interface DataSuggestions {
  diagnostics: readonly Diagnostic[];
  /** The connection profile the suggestions were computed with. */
  profileId: string | null;
}

export const dataSuggestions: DocumentValue<DataSuggestions> = {
  key: "data.suggestions",
  empty: { diagnostics: [], profileId: null },
  ofContent: true,
};
