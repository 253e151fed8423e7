// The document's content: its text and sidecar with their undo history, and
// the last parse of the text. Every change of either passes through here,
// typed or as an edit operation.
import { startParse } from "virtual:start-parse";
import {
  parseDbml,
  parseSidecar,
  tableId,
  type Diagnostic,
  type EditOp,
  type Schema,
  type TextChange,
  type WantedGroup,
} from "../../dbml";
import { hasKey, idMap, snapToGrid, type Sidecar } from "../../dbml/sidecar";
import { errorText } from "../../platform/errorText";
import { later } from "../../platform/later";
import type {
  ContentActions,
  ContentData,
  DocumentData,
  DocumentSlice,
  DocumentState,
  GroupMode,
  TextAndSidecar,
} from "./state";
import { EditHistory } from "../history";
import { navigationCleared } from "./navigation";
import {
  applyTextChanges,
  emptySchema,
  hasErrorDiagnostic,
  lintFor,
  parseAndLint,
  ParseAndLintJob,
  type ParsedDocument,
} from "./parse";
import { runInTurns } from "./turns";
import { sampleDbml } from "./sample";
import { carryRenamedTable, hasPositions, removeSidecarTable, renameSidecarTable, withPositions } from "./sidecarEdits";

export { sampleDbml };

/**
 * Whether the views show an older schema than the text: from a keystroke until
 * the parse, and while the text has errors. Edit operations, placement, exports
 * and grouping wait for it to clear.
 */
export function isStale(state: Pick<ContentData, "parsePending" | "hasErrors">): boolean {
  return state.parsePending || state.hasErrors;
}

let lastDocumentId = 0;

/** Raised by each parse in turns; an older one seeing a newer number stops. */
let lastTurnParse = 0;

let editorChangeListener: ((changes: TextChange[]) => void) | undefined;

/** The source editor installs this to apply edit-operation changes itself and keep its cursor. */
export function setEditorChangeListener(listener?: (changes: TextChange[]) => void): void {
  editorChangeListener = listener;
}

function notifyEditor(changes: TextChange[]): void {
  try {
    editorChangeListener?.(changes);
  } catch (error) {
    // The editor resynchronises from the store's text; its failure must not lose the edit.
    console.error("The source editor failed to apply an edit", error);
  }
}

/** The content keys for a parse result: the schema replaces the last good one only when clean. */
function parsedContent(parsed: ParsedDocument): Partial<ContentData> {
  return {
    diagnostics: parsed.diagnostics,
    parsePending: false,
    hasErrors: parsed.hasErrors,
    ...(parsed.hasErrors ? {} : { lastGoodSchema: parsed.schema }),
  };
}

/** The state change for replacing a document's content with what is on disk (undoable). */
export function externalReloadState(state: DocumentData, text: string, sidecar: Sidecar): Partial<DocumentData> {
  state.history.record({ text: state.text, sidecar: state.sidecar });
  return {
    text,
    sidecar,
    ...parsedContent(parseAndLint(text, sidecar)),
    dirty: false,
    editError: null,
    selectedTableId: null,
    navigation: null,
    externalRevision: state.externalRevision + 1,
    contentGeneration: state.contentGeneration + 1,
  };
}

/** A fresh document: nothing to undo, nothing selected, clean. */
function freshDocument(
  documentId: number,
  path: string | null,
  text: string,
  sidecar: Sidecar,
  parsed: ParsedDocument = parseAndLint(text, sidecar),
): DocumentData {
  return {
    history: new EditHistory(),
    path,
    text,
    sidecar,
    lastGoodSchema: parsed.hasErrors ? emptySchema() : parsed.schema,
    diagnostics: parsed.diagnostics,
    parsePending: false,
    hasErrors: parsed.hasErrors,
    dirty: false,
    documentId,
    externalRevision: 0,
    contentGeneration: 0,
    editError: null,
    ...navigationCleared(),
  };
}

/** The start-up document: the untitled sample, document 0. */
export function startDocument(): DocumentData {
  // Parsed by the build: a fresh engine ran the parser and lint cold here, before the first render.
  return freshDocument(0, null, sampleDbml, parseSidecar(null), startParse as ParsedDocument);
}

/** The edit operations' code; an operation asked for before it has come runs once it has. */
export const editCode = later(() => import("./opEdits"));
type EditCode = NonNullable<ReturnType<typeof editCode.now>>;

/** A document made afresh from a file, an import or the sample, with the next document id. */
export function loadedDocument(path: string | null, text: string, sidecar: Sidecar): DocumentData {
  lastDocumentId += 1;
  return freshDocument(lastDocumentId, path, text, sidecar);
}

/** The text of every step of an edit must parse; an edit never leaves the document with errors. */
function parseEdited(text: string, sidecar: Sidecar): ParsedDocument {
  const parsed = parseAndLint(text, sidecar);
  if (parsed.hasErrors) throw new Error("This edit would produce invalid DBML");
  return parsed;
}

/** The sidecar and selection after an edit operation, kept in step with the tables it renames, adds or deletes. */
function followTables(
  code: EditCode,
  state: DocumentState,
  op: EditOp,
): { sidecar: Sidecar; selectedTableId: string | null } {
  let { sidecar, selectedTableId } = state;
  if (op.type === "renameTable") {
    const { sidecarKeyRename } = code.renameTableEdits(state.text, state.lastGoodSchema, op.table, op.name);
    if (sidecarKeyRename) {
      const [from, to] = sidecarKeyRename;
      sidecar = renameSidecarTable(sidecar, from, to);
      if (selectedTableId === from) selectedTableId = to;
    }
  } else if (op.type === "addTable") {
    const id = tableId(op.schema ?? null, op.name);
    if (op.position)
      sidecar = withPositions(sidecar, { [id]: [snapToGrid(op.position[0]), snapToGrid(op.position[1])] });
    selectedTableId = id;
  } else if (op.type === "deleteTable") {
    sidecar = removeSidecarTable(sidecar, op.table);
    if (selectedTableId === op.table) selectedTableId = null;
  }
  return { sidecar, selectedTableId };
}

function groupOps(groups: WantedGroup[], mode: GroupMode): EditOp[] {
  if (mode === "all") return [{ type: "replaceGroups", groups }];
  return groups.flatMap((group): EditOp[] => [
    ...group.tables.map((table): EditOp => ({ type: "setGroup", table, group: group.name })),
    ...(group.color ? [{ type: "setGroupColor", group: group.name, color: group.color } as EditOp] : []),
  ]);
}

export const contentSlice: DocumentSlice<ContentActions> = (set, get) => {
  const snapshot = (): TextAndSidecar => ({ text: get().text, sidecar: get().sidecar });

  const restore = (target: TextAndSidecar | undefined) => {
    if (!target) return;
    set({
      text: target.text,
      sidecar: target.sidecar,
      dirty: true,
      editError: null,
      selectedTableId: null,
      ...parsedContent(parseAndLint(target.text, target.sidecar)),
    });
  };

  /** Records one undo step and puts in an edit's clean result; the editor has been told of the change before. */
  const commitEdit = (text: string, sidecar: Sidecar, parsed: ParsedDocument, extra: Partial<DocumentState> = {}) => {
    get().history.record(snapshot());
    set({
      text,
      sidecar,
      lastGoodSchema: parsed.schema,
      diagnostics: parsed.diagnostics,
      dirty: true,
      editError: null,
      ...extra,
    });
  };

  /** Puts in a parse of the current text: the schema only when clean, then with its lint. */
  const putParse = (schema: Schema, diagnostics: Diagnostic[], lint: (sidecar: Sidecar) => Diagnostic[]) => {
    if (hasErrorDiagnostic(diagnostics)) {
      set({ diagnostics, parsePending: false, hasErrors: true });
      return;
    }
    const state = get();
    const sidecar = carryRenamedTable(state.lastGoodSchema, schema, state.sidecar);
    set({
      sidecar,
      diagnostics: [...diagnostics, ...lint(sidecar)],
      parsePending: false,
      hasErrors: false,
      lastGoodSchema: schema,
    });
  };

  return {
    setText(text) {
      const state = get();
      if (text === state.text) return;
      state.history.record(snapshot(), true);
      set({ text, dirty: true, parsePending: true, editError: null });
    },

    parseText() {
      const { schema, diagnostics } = parseDbml(get().text);
      putParse(schema, diagnostics, (sidecar) => lintFor(schema, sidecar));
    },

    parseTextInTurns(onParsed) {
      const { text, documentId, sidecar } = get();
      const job = new ParseAndLintJob(text, sidecar.lint);
      const turnParse = ++lastTurnParse;
      const wanted = () => {
        const now = get();
        return turnParse === lastTurnParse && now.parsePending && now.text === text && now.documentId === documentId;
      };
      runInTurns(
        (deadline) => job.step(deadline),
        wanted,
        () => {
          const { schema, diagnostics } = job.parsed;
          // Lint settings changed meanwhile are honoured as by a parse now.
          putParse(schema, diagnostics, (current) =>
            current.lint === job.lintSettings ? job.lint : lintFor(schema, current),
          );
          onParsed?.();
        },
      );
    },

    dispatchOp(op) {
      const state = get();
      if (isStale(state)) return false;
      const code = editCode.now();
      if (!code) {
        void editCode.load().then(
          () => get().dispatchOp(op),
          (error: unknown) => set({ editError: errorText(error) }),
        );
        return true;
      }
      try {
        const changes = code.computeOpChanges(state.text, state.lastGoodSchema, op);
        if (changes.length === 0) return true;
        const text = applyTextChanges(state.text, changes);
        const { sidecar, selectedTableId } = followTables(code, state, op);
        const parsed = parseEdited(text, sidecar);
        notifyEditor(changes);
        commitEdit(text, sidecar, parsed, { selectedTableId });
        return true;
      } catch (error) {
        set({ editError: errorText(error) });
        return false;
      }
    },

    applyGroups(groups, positions, mode = "ungrouped") {
      const state = get();
      if (isStale(state) || (mode === "ungrouped" && groups.length === 0)) return false;
      // Grouping runs from a dialog whose chunk comes long after start-up's idle fetch.
      const code = editCode.now();
      if (!code) {
        void editCode.load().then(
          () => get().applyGroups(groups, positions, mode),
          (error: unknown) => set({ editError: errorText(error) }),
        );
        return true;
      }
      try {
        let text = state.text;
        let schema = state.lastGoodSchema;
        for (const op of groupOps(groups, mode)) {
          text = applyTextChanges(text, code.computeOpChanges(text, schema, op));
          const step = parseDbml(text);
          if (hasErrorDiagnostic(step.diagnostics)) throw new Error("This edit would produce invalid DBML");
          schema = step.schema;
        }
        const sidecar = positions ? withPositions(state.sidecar, positions) : state.sidecar;
        const parsed = parseEdited(text, sidecar);
        notifyEditor([{ from: 0, to: state.text.length, insert: text }]);
        commitEdit(text, sidecar, parsed);
        return true;
      } catch (error) {
        set({ editError: errorText(error) });
        return false;
      }
    },

    undo() {
      restore(get().history.undo(snapshot()));
    },

    redo() {
      restore(get().history.redo(snapshot()));
    },

    reloadExternal(text, sidecar) {
      set(externalReloadState(get(), text, sidecar));
    },

    saveView(name, tableIds) {
      const trimmed = name.trim();
      if (trimmed === "") return;
      const { history, sidecar } = get();
      history.record(snapshot());
      const views = idMap(Object.entries(sidecar.views));
      views[trimmed] = [...tableIds];
      set({ sidecar: { ...sidecar, views }, dirty: true });
    },

    deleteView(name) {
      const { history, sidecar, activeView } = get();
      if (!hasKey(sidecar.views, name)) return;
      history.record(snapshot());
      const views = idMap(Object.entries(sidecar.views).filter(([key]) => key !== name));
      set({ sidecar: { ...sidecar, views }, dirty: true, activeView: activeView === name ? null : activeView });
    },

    setDocSettings(doc) {
      const { history, sidecar } = get();
      if (JSON.stringify(doc) === JSON.stringify(sidecar.doc ?? {})) return;
      history.record(snapshot());
      set({ sidecar: { ...sidecar, doc }, dirty: true });
    },

    setPositions(positions, markDirty, recordStep = markDirty) {
      const state = get();
      if (isStale(state) || hasPositions(state.sidecar, positions)) return;
      if (recordStep) state.history.record(snapshot());
      set({ sidecar: withPositions(state.sidecar, positions), dirty: markDirty ? true : state.dirty });
    },
  };
};
