// The data tab as a view of the right pane: it reads the active document and
// stores suggestions into the document it was made for, even when they
// arrive after a switch to another document.
import { useCallback } from "react";
import type { Diagnostic } from "../dbml";
import { useDocumentStore } from "../document/documentStore";
import { patchDocument } from "../document/tabsStore";
import { DataTab } from "./DataTab";

export function DataPane() {
  const documentId = useDocumentStore((s) => s.documentId);
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const selectedTableId = useDocumentStore((s) => s.selectedTableId);
  const suggestionsProfileId = useDocumentStore((s) => s.dataDiagnosticsProfileId);
  const onSuggestions = useCallback(
    (dataDiagnostics: Diagnostic[], dataDiagnosticsProfileId: string | null) =>
      patchDocument(documentId, { dataDiagnostics, dataDiagnosticsProfileId }),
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
