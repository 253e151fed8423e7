// AI proposals: a whole new text and sidecar offered for the document,
// adopted as one undo step; what was computed about the old text is void.
import { checkSidecar, type Sidecar } from "../../dbml/sidecar";
import { parseAndLint } from "./parse";
import type { DocumentSlice, ProposalActions } from "./state";

const sidecarJson = (sidecar: Sidecar) => JSON.stringify(sidecar);

export const proposalsSlice: DocumentSlice<ProposalActions> = (set, get) => ({
  acceptAiProposal(before, after, documentId) {
    const state = get();
    let adopted: ReturnType<typeof checkSidecar>;
    try {
      if (state.documentId !== documentId || state.text !== before.text || typeof after.text !== "string") return false;
      if (sidecarJson(state.sidecar) !== sidecarJson(before.sidecar)) return false;
      if (before.text === after.text && sidecarJson(before.sidecar) === sidecarJson(after.sidecar)) return false;
      // The proposal comes from outside the document: only what fits the format is adopted.
      adopted = checkSidecar(after.sidecar);
    } catch {
      return false;
    }
    const text = after.text;
    const parsed = parseAndLint(text, adopted.sidecar);
    if (parsed.hasErrors) return false;
    state.history.record({ text: state.text, sidecar: state.sidecar });
    set({
      text,
      sidecar: adopted.sidecar,
      lastGoodSchema: parsed.schema,
      diagnostics: [...parsed.diagnostics, ...adopted.problems],
      parsePending: false,
      hasErrors: false,
      dirty: true,
      editError: null,
      selectedTableId: null,
      contentGeneration: state.contentGeneration + 1,
    });
    return true;
  },
});
