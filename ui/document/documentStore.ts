// The single live document. Every edit passes through here, typed or as an
// edit operation; the views read `lastGoodSchema`, never the text.

import { create } from "zustand";
import {
  computeOpChanges,
  lintSchema,
  parseDbml,
  parseSidecar,
  renameTableEdits,
  tableId,
  type Diagnostic,
  type Dialect,
  type EditOp,
  type Schema,
  type SourceSpan,
  type TextChange,
  type WantedGroup,
} from "./dbml";
import {
  checkSidecar,
  hasKey,
  idMap,
  snapToGrid,
  type DocSettings,
  type IdMap,
  type Position,
  type Sidecar,
} from "./dbml/sidecar";
import { errorText } from "../platform/errorText";
import { EditHistory } from "./history";

export const sampleDbml = `Table users [headercolor: #4779ad] {
  id integer [pk, not null]
  email varchar(255) [not null, unique]
}

Table orders [headercolor: #aa7848] {
  id integer [pk, not null]
  user_id integer [not null, ref: > users.id]
  total decimal(10,2)
}

TableGroup commerce [color: #4779ad] {
  users
  orders
}
`;

/** The share of matching columns from which a typed rename carries the table's position along. */
export const RENAME_CARRY_RATIO = 0.8;

export type DiffAction = "add" | "rename" | "alter";

export interface DiffHighlight {
  action: DiffAction;
  columns: Map<string, DiffAction>;
}

export interface DiffSource {
  documentId: number;
  schema: Schema;
  [key: string]: unknown;
}

export interface DiffComparison {
  source: DiffSource | null;
  dialect: Dialect | null;
  /** Rename key → whether the user selected it. */
  overrides: Map<string, boolean>;
}

export interface Navigation {
  id: string | null;
  span?: SourceSpan;
}

export interface TextAndSidecar {
  text: string;
  sidecar: Sidecar;
}

export type GroupMode = "ungrouped" | "all";

export interface DocumentData {
  history: EditHistory;
  path: string | null;
  text: string;
  sidecar: Sidecar;
  lastGoodSchema: Schema;
  diagnostics: Diagnostic[];
  stale: boolean;
  semanticDiagnostics: Diagnostic[];
  inferredRefs: unknown[];
  pelkRenames: unknown[];
  dataDiagnostics: Diagnostic[];
  dataDiagnosticsProfileId: string | null;
  dirty: boolean;
  selectedTableId: string | null;
  diffHighlights: Map<string, DiffHighlight> | null;
  diffComparison: DiffComparison;
  documentId: number;
  externalRevision: number;
  editError: string | null;
  focus: number;
  activeView: string | null;
  navigation: Navigation | null;
}

export interface DocumentActions {
  setDataDiagnostics(diagnostics: Diagnostic[], profileId: string | null): void;
  setFocus(depth: number): void;
  applyView(name: string | null): void;
  jumpTo(id: string | null, span?: SourceSpan): void;
  saveView(name: string, tableIds: string[]): void;
  deleteView(name: string): void;
  setDocSettings(doc: DocSettings): void;
  dispatchOp(op: EditOp): boolean;
  applyGroups(groups: WantedGroup[], positions?: Record<string, Position>, mode?: GroupMode): boolean;
  acceptAiProposal(before: TextAndSidecar, after: TextAndSidecar, documentId: number): boolean;
  undo(): void;
  redo(): void;
  setText(text: string): void;
  parseText(): void;
  load(path: string | null, text: string, sidecar: Sidecar): void;
  reloadExternal(text: string, sidecar: Sidecar): void;
  selectTable(id: string | null): void;
  setPositions(positions: Record<string, Position>, markDirty: boolean, recordStep?: boolean): void;
}

export type DocumentState = DocumentData & DocumentActions;

export function emptySchema(): Schema {
  return { tables: [], refs: [], enums: [], groups: [], refSites: [], opaque: [] };
}

export function documentDialect(schema: Schema): Dialect {
  return schema.project?.dialect ?? "postgres";
}

export interface ParsedDocument {
  schema: Schema;
  diagnostics: Diagnostic[];
  stale: boolean;
}

/** Parses the text and, when it has no errors, lints it with the sidecar's settings. */
export function parseAndLint(text: string, sidecar: Sidecar): ParsedDocument {
  const { schema, diagnostics } = parseDbml(text);
  const stale = diagnostics.some((d) => d.severity === "error");
  if (stale) return { schema, diagnostics, stale };
  const lint = lintSchema(schema, { ...sidecar.lint, dialect: documentDialect(schema) });
  return { schema, diagnostics: [...diagnostics, ...lint], stale };
}

/** Applies non-overlapping changes from the end backwards. */
export function applyTextChanges(text: string, changes: readonly TextChange[]): string {
  const ordered = [...changes].sort((a, b) => b.from - a.from || b.to - a.to);
  for (const change of ordered) text = text.slice(0, change.from) + change.insert + text.slice(change.to);
  return text;
}

// Sidecars are shared with the undo history by reference, so every change makes new objects.

function replaceInViews(views: IdMap<string[]>, from: string, to: string | null): IdMap<string[]> {
  return idMap(
    Object.entries(views).map(([name, ids]) => [
      name,
      to === null ? ids.filter((id) => id !== from) : ids.map((id) => (id === from ? to : id)),
    ]),
  );
}

/** Moves a table's position (when it has one) and its view entries to a new id. */
export function renameSidecarTable(sidecar: Sidecar, from: string, to: string): Sidecar {
  let tables = sidecar.tables;
  if (hasKey(tables, from) && from !== to) {
    const position = tables[from];
    tables = idMap(Object.entries(tables).filter(([id]) => id !== from));
    tables[to] = position;
  }
  return { ...sidecar, tables, views: replaceInViews(sidecar.views, from, to) };
}

export function removeSidecarTable(sidecar: Sidecar, id: string): Sidecar {
  const tables = idMap(Object.entries(sidecar.tables).filter(([key]) => key !== id));
  return { ...sidecar, tables, views: replaceInViews(sidecar.views, id, null) };
}

function withPositions(sidecar: Sidecar, positions: Record<string, Position>): Sidecar {
  const tables = idMap(Object.entries(sidecar.tables));
  for (const [id, [x, y]] of Object.entries(positions)) tables[id] = [x, y];
  return { ...sidecar, tables };
}

/** When a clean parse shows exactly one table gone and one new, with mostly the same columns, it was renamed. */
function carryRenamedTable(previous: Schema, next: Schema, sidecar: Sidecar): Sidecar {
  const oldIds = new Set(previous.tables.map((t) => t.id));
  const newIds = new Set(next.tables.map((t) => t.id));
  const gone = previous.tables.filter((t) => !newIds.has(t.id));
  const added = next.tables.filter((t) => !oldIds.has(t.id));
  if (gone.length !== 1 || added.length !== 1) return sidecar;
  const [before] = gone;
  const [after] = added;
  if (!hasKey(sidecar.tables, before.id)) return sidecar;
  const types = new Map(after.columns.map((c) => [c.name, c.type.raw]));
  const same = before.columns.filter((c) => types.has(c.name) && types.get(c.name) === c.type.raw).length;
  const ratio = same / Math.max(before.columns.length, after.columns.length, 1);
  return ratio >= RENAME_CARRY_RATIO ? renameSidecarTable(sidecar, before.id, after.id) : sidecar;
}

function derivedResultsEmptied() {
  return {
    semanticDiagnostics: [] as Diagnostic[],
    inferredRefs: [] as unknown[],
    pelkRenames: [] as unknown[],
    dataDiagnostics: [] as Diagnostic[],
    dataDiagnosticsProfileId: null,
  };
}

function freshDiffComparison(): DiffComparison {
  return { source: null, dialect: null, overrides: new Map() };
}

let lastDocumentId = 0;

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

function sidecarJson(sidecar: Sidecar): string {
  return JSON.stringify(sidecar);
}

/** The state change for replacing a document's content with what is on disk (undoable). */
export function externalReloadState(state: DocumentData, text: string, sidecar: Sidecar): Partial<DocumentData> {
  state.history.record({ text: state.text, sidecar: state.sidecar });
  const parsed = parseAndLint(text, sidecar);
  return {
    text,
    sidecar,
    diagnostics: parsed.diagnostics,
    stale: parsed.stale,
    dirty: false,
    editError: null,
    selectedTableId: null,
    navigation: null,
    ...derivedResultsEmptied(),
    externalRevision: state.externalRevision + 1,
    ...(parsed.stale ? {} : { lastGoodSchema: parsed.schema }),
  };
}

function initialData(): DocumentData {
  const sidecar = parseSidecar(null);
  const parsed = parseAndLint(sampleDbml, sidecar);
  return {
    history: new EditHistory(),
    path: null,
    text: sampleDbml,
    sidecar,
    lastGoodSchema: parsed.stale ? emptySchema() : parsed.schema,
    diagnostics: parsed.diagnostics,
    stale: parsed.stale,
    ...derivedResultsEmptied(),
    dirty: false,
    selectedTableId: null,
    diffHighlights: null,
    diffComparison: freshDiffComparison(),
    documentId: 0,
    externalRevision: 0,
    editError: null,
    focus: 0,
    activeView: null,
    navigation: null,
  };
}

export const useDocumentStore = create<DocumentState>()((set, get) => {
  const snapshot = (): TextAndSidecar => ({ text: get().text, sidecar: get().sidecar });

  /** Parses an edit's result; an edit never leaves the document with errors. */
  const parseEdited = (text: string, sidecar: Sidecar): ParsedDocument => {
    const parsed = parseAndLint(text, sidecar);
    if (parsed.stale) throw new Error("This edit would produce invalid DBML");
    return parsed;
  };

  const restore = (target: TextAndSidecar | undefined) => {
    if (!target) return;
    const parsed = parseAndLint(target.text, target.sidecar);
    set({
      text: target.text,
      sidecar: target.sidecar,
      dirty: true,
      editError: null,
      selectedTableId: null,
      stale: parsed.stale,
      diagnostics: parsed.diagnostics,
      ...(parsed.stale ? {} : { lastGoodSchema: parsed.schema }),
    });
  };

  return {
    ...initialData(),

    setDataDiagnostics(diagnostics, profileId) {
      set({ dataDiagnostics: diagnostics, dataDiagnosticsProfileId: profileId });
    },

    setFocus(depth) {
      set({ focus: depth, activeView: null });
    },

    applyView(name) {
      set({ activeView: name, focus: 0 });
    },

    jumpTo(id, span) {
      set({ selectedTableId: id, navigation: { id, span }, activeView: null });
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

    dispatchOp(op) {
      const state = get();
      if (state.stale) return false;
      try {
        const changes = computeOpChanges(state.text, state.lastGoodSchema, op);
        if (changes.length === 0) return true;
        const text = applyTextChanges(state.text, changes);
        let sidecar = state.sidecar;
        let selectedTableId = state.selectedTableId;
        if (op.type === "renameTable") {
          const { sidecarKeyRename } = renameTableEdits(state.text, state.lastGoodSchema, op.table, op.name);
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
        const parsed = parseEdited(text, sidecar);
        state.history.record(snapshot());
        notifyEditor(changes);
        set({
          text,
          sidecar,
          selectedTableId,
          lastGoodSchema: parsed.schema,
          diagnostics: parsed.diagnostics,
          dirty: true,
          editError: null,
        });
        return true;
      } catch (error) {
        set({ editError: errorText(error) });
        return false;
      }
    },

    applyGroups(groups, positions, mode = "ungrouped") {
      const state = get();
      if (state.stale || (mode === "ungrouped" && groups.length === 0)) return false;
      const ops: EditOp[] =
        mode === "all"
          ? [{ type: "replaceGroups", groups }]
          : groups.flatMap((group): EditOp[] => [
              ...group.tables.map((table): EditOp => ({ type: "setGroup", table, group: group.name })),
              ...(group.color ? [{ type: "setGroupColor", group: group.name, color: group.color } as EditOp] : []),
            ]);
      try {
        let text = state.text;
        let schema = state.lastGoodSchema;
        for (const op of ops) {
          text = applyTextChanges(text, computeOpChanges(text, schema, op));
          const step = parseDbml(text);
          if (step.diagnostics.some((d) => d.severity === "error"))
            throw new Error("This edit would produce invalid DBML");
          schema = step.schema;
        }
        const sidecar = positions ? withPositions(state.sidecar, positions) : state.sidecar;
        const parsed = parseEdited(text, sidecar);
        state.history.record(snapshot());
        notifyEditor([{ from: 0, to: state.text.length, insert: text }]);
        set({
          text,
          sidecar,
          lastGoodSchema: parsed.schema,
          diagnostics: parsed.diagnostics,
          dirty: true,
          editError: null,
        });
        return true;
      } catch (error) {
        set({ editError: errorText(error) });
        return false;
      }
    },

    acceptAiProposal(before, after, documentId) {
      const state = get();
      let adopted: ReturnType<typeof checkSidecar>;
      try {
        if (state.documentId !== documentId || state.text !== before.text || typeof after.text !== "string")
          return false;
        if (sidecarJson(state.sidecar) !== sidecarJson(before.sidecar)) return false;
        if (before.text === after.text && sidecarJson(before.sidecar) === sidecarJson(after.sidecar)) return false;
        // The proposal comes from outside the document: only what fits the format is adopted.
        adopted = checkSidecar(after.sidecar);
      } catch {
        return false;
      }
      const text = after.text;
      const parsed = parseAndLint(text, adopted.sidecar);
      if (parsed.stale) return false;
      state.history.record(snapshot());
      set({
        text,
        sidecar: adopted.sidecar,
        lastGoodSchema: parsed.schema,
        diagnostics: [...parsed.diagnostics, ...adopted.problems],
        stale: false,
        dirty: true,
        editError: null,
        selectedTableId: null,
        ...derivedResultsEmptied(),
      });
      return true;
    },

    undo() {
      restore(get().history.undo(snapshot()));
    },

    redo() {
      restore(get().history.redo(snapshot()));
    },

    setText(text) {
      const state = get();
      if (text === state.text) return;
      state.history.record(snapshot(), true);
      set({ text, dirty: true, stale: true, editError: null });
    },

    parseText() {
      const state = get();
      const { schema, diagnostics } = parseDbml(state.text);
      if (diagnostics.some((d) => d.severity === "error")) {
        set({ diagnostics, stale: true });
        return;
      }
      const sidecar = carryRenamedTable(state.lastGoodSchema, schema, state.sidecar);
      const lint = lintSchema(schema, { ...sidecar.lint, dialect: documentDialect(schema) });
      set({ sidecar, diagnostics: [...diagnostics, ...lint], stale: false, lastGoodSchema: schema });
    },

    load(path, text, sidecar) {
      const parsed = parseAndLint(text, sidecar);
      lastDocumentId += 1;
      set({
        path,
        text,
        sidecar,
        diagnostics: parsed.diagnostics,
        stale: parsed.stale,
        history: new EditHistory(),
        documentId: lastDocumentId,
        externalRevision: 0,
        dirty: false,
        selectedTableId: null,
        navigation: null,
        editError: null,
        focus: 0,
        activeView: null,
        ...derivedResultsEmptied(),
        diffHighlights: null,
        diffComparison: freshDiffComparison(),
        lastGoodSchema: parsed.stale ? emptySchema() : parsed.schema,
      });
    },

    reloadExternal(text, sidecar) {
      set(externalReloadState(get(), text, sidecar));
    },

    selectTable(id) {
      set({ selectedTableId: id });
    },

    setPositions(positions, markDirty, recordStep = markDirty) {
      const state = get();
      if (state.stale) return;
      const entries = Object.entries(positions);
      const unchanged = entries.every(([id, [x, y]]) => {
        const current = hasKey(state.sidecar.tables, id) ? state.sidecar.tables[id] : undefined;
        return current !== undefined && current[0] === x && current[1] === y;
      });
      if (unchanged) return;
      if (recordStep) state.history.record(snapshot());
      set({ sidecar: withPositions(state.sidecar, positions), dirty: markDirty ? true : state.dirty });
    },
  };
});
