// The safe rename: F2 on a table or column name opens a panel on top of the
// editor whose name is applied as an edit operation, so every reference to
// the name changes with it.
import { StateEffect, StateField, type Extension } from "@codemirror/state";
import { showPanel, type EditorView, type KeyBinding, type Panel } from "@codemirror/view";
import type { RefSite } from "../../dbml";
import { isStale, useDocumentStore } from "../documentStore";
import { programmaticEdit } from "./language";

interface RenameRequest {
  site: RefSite;
  initial: string;
}

const openRename = StateEffect.define<RenameRequest>();
const closeRename = StateEffect.define<null>();

/** The open rename, if any; each F2 makes a new request, so the panel starts afresh. */
const renameField = StateField.define<RenameRequest | null>({
  create: () => null,
  update(value, tr) {
    for (const effect of tr.effects) {
      if (effect.is(openRename)) value = effect.value;
      else if (effect.is(closeRename)) value = null;
    }
    return value;
  },
  provide: (field) => showPanel.from(field, (request) => (request ? (view) => renamePanel(view, request) : null)),
});

/** Removes an open rename panel. */
export function closeRenamePanel(view: EditorView): void {
  if (view.state.field(renameField, false)) {
    view.dispatch({ effects: closeRename.of(null), annotations: programmaticEdit.of(true) });
  }
}

function renamePanel(view: EditorView, { site, initial }: RenameRequest): Panel {
  const form = document.createElement("form");
  form.className = "rename-form";
  form.setAttribute("aria-label", "Safe rename");
  const input = document.createElement("input");
  input.type = "text";
  input.setAttribute("aria-label", "New name");
  input.spellcheck = false;
  input.value = initial;
  const submit = document.createElement("button");
  submit.type = "submit";
  submit.textContent = "Rename";
  const cancel = document.createElement("button");
  cancel.type = "button";
  cancel.textContent = "Cancel";
  form.append(input, submit, cancel);
  const close = () => {
    closeRenamePanel(view);
    view.focus();
  };
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const name = input.value;
    const ok = useDocumentStore
      .getState()
      .dispatchOp(
        site.column === undefined
          ? { type: "renameTable", table: site.table, name }
          : { type: "updateColumn", table: site.table, column: site.column, patch: { name } },
      );
    // On failure the panel stays and the store's edit error says why.
    if (ok) close();
  });
  cancel.addEventListener("click", close);
  form.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    close();
  });
  return {
    dom: form,
    top: true,
    mount() {
      input.focus();
      input.select();
    },
  };
}

/** F2: always consumed; opens the rename for the name under the cursor, unless the document is stale. */
function safeRename(view: EditorView): boolean {
  const state = useDocumentStore.getState();
  if (isStale(state)) return true;
  const cursor = view.state.selection.main.head;
  const schema = state.lastGoodSchema;
  const site = schema.refSites?.find((s) => s.span.from <= cursor && cursor <= s.span.to);
  const table = site && schema.tables.find((t) => t.id === site.table);
  if (!site || !table) return true;
  view.dispatch({
    effects: openRename.of({ site, initial: site.column ?? table.name }),
    annotations: programmaticEdit.of(true),
  });
  return true;
}

export const safeRenameKey: KeyBinding = { key: "F2", run: safeRename, preventDefault: true };

export function renamePanelField(): Extension {
  return renameField;
}
