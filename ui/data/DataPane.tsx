// The data tab as a view of the right pane: it reads the active document and
// stores suggestions into the document it was made for, even when they
// arrive after a switch to another document.
import { useCallback } from "react";
import type { Diagnostic } from "../dbml";
import { useDocumentStore } from "../document/documentStore";
import { setDocumentValue, useDocumentValue } from "../document/tabsStore";
import { DataTab } from "./DataTab";
import { dataSuggestions } from "./documentSuggestions";

export function DataPane() {
  const documentId = useDocumentStore((s) => s.documentId);
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const selectedTableId = useDocumentStore((s) => s.selectedTableId);
  const suggestionsProfileId = useDocumentValue(dataSuggestions).profileId;
  const onSuggestions = useCallback(
    (diagnostics: Diagnostic[], profileId: string | null) =>
      setDocumentValue(documentId, dataSuggestions, { diagnostics, profileId }),
    [documentId],
  );
  return (
    <DataTab
      schema={schema}
      selectedTableId={selectedTableId}
      suggestionsProfileId={suggestionsProfileId}
      onSuggestions={onSuggestions}
    />
  );
}
