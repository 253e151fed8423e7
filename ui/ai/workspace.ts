// The assistant's staging copy of a document. Every write is parsed and
// refused whole when the result would not parse, linted, and answered with the
// lint problems it introduced and resolved; the document itself is never
// touched. Bundled for node with the MCP server script, so it imports nothing
// of the page beyond the DBML language.
import {
  computeOpChanges,
  lintSchema,
  parseDbml,
  renameTableEdits,
  type Diagnostic,
  type Dialect,
  type EditOp,
  type Endpoint,
  type LintSettings,
  type Ref,
  type Schema,
  type Sidecar,
  type TextChange,
} from "../dbml";
import { hasKey, idMap, type IdMap, type Position } from "../dbml/sidecar";

export interface Snapshot {
  text: string;
  sidecar: Sidecar;
}

export interface WorkspaceOptions {
  /** Used when the schema names no dialect of its own. */
  dialect: Dialect;
  lint: LintSettings;
}

export type WorkspaceResult =
  | { ok: true; introduced: Diagnostic[]; resolved: Diagnostic[] }
  | { ok: false; error: string; diagnostics?: Diagnostic[] };

export interface AiWorkspace {
  readonly before: Snapshot;
  readonly after: Snapshot;
  readonly schema: Schema;
  readonly dialect: Dialect;
  runLint(): Diagnostic[];
  writeDbml(text: string): WorkspaceResult;
  editDbml(oldText: string, newText: string): WorkspaceResult;
  applyOps(ops: readonly EditOp[]): WorkspaceResult;
}

const INVALID_WORKSPACE = "Cannot create a workspace from invalid DBML";
const INVALID_EDIT = "This edit would produce invalid DBML";
const NOT_UNIQUE = "old_string must occur exactly once";
const REF_DELETED = "Reference was deleted earlier in this batch";

// Placement geometry, in canvas pixels.
const GRID = 8;
const COLUMN_STEP = 380;
const BAND = 328;
const GAP = 48;
const HEADER_HEIGHT = 40;
const ROW_HEIGHT = 28;

export function copySidecar(sidecar: Sidecar): Sidecar {
  const copy: Sidecar = {
    version: 1,
    tables: idMap(Object.entries(sidecar.tables).map(([id, [x, y]]) => [id, [x, y] as Position] as const)),
    views: idMap(Object.entries(sidecar.views).map(([name, ids]) => [name, [...ids]] as const)),
    lint: structuredClone(sidecar.lint),
  };
  if (sidecar.doc !== undefined) copy.doc = structuredClone(sidecar.doc);
  return copy;
}

function copySnapshot(s: Snapshot): Snapshot {
  return { text: s.text, sidecar: copySidecar(s.sidecar) };
}

const hasErrors = (diagnostics: readonly Diagnostic[]) => diagnostics.some((d) => d.severity === "error");

const ceilToGrid = (v: number) => Math.ceil(v / GRID) * GRID + 0;
const roundToGrid = (v: number) => Math.round(v / GRID) * GRID + 0;

function identity(d: Diagnostic): string {
  return JSON.stringify([d.code, d.severity, d.table ?? null, d.message]);
}

/** `a` minus `b` as multisets of diagnostic identities. */
function minus(a: readonly Diagnostic[], b: readonly Diagnostic[]): Diagnostic[] {
  const counts = new Map<string, number>();
  for (const d of b) counts.set(identity(d), (counts.get(identity(d)) ?? 0) + 1);
  return a.filter((d) => {
    const n = counts.get(identity(d)) ?? 0;
    if (n === 0) return true;
    counts.set(identity(d), n - 1);
    return false;
  });
}

function applyDescending(text: string, changes: readonly TextChange[]): string {
  const ordered = [...changes].sort((a, b) => b.from - a.from || b.to - a.to);
  for (const c of ordered) text = text.slice(0, c.from) + c.insert + text.slice(c.to);
  return text;
}

function withoutTable(sidecar: Sidecar, id: string): void {
  delete sidecar.tables[id];
  for (const name of Object.keys(sidecar.views)) sidecar.views[name] = sidecar.views[name].filter((t) => t !== id);
}

function renameInSidecar(sidecar: Sidecar, from: string, to: string): void {
  if (hasKey(sidecar.tables, from)) {
    const position = sidecar.tables[from];
    delete sidecar.tables[from];
    sidecar.tables[to] = position;
  }
  for (const name of Object.keys(sidecar.views))
    sidecar.views[name] = sidecar.views[name].map((t) => (t === from ? to : t));
}

function tableHeight(schema: Schema, id: string): number {
  const table = schema.tables.find((t) => t.id === id);
  return HEADER_HEIGHT + ROW_HEIGHT * (table?.columns.length ?? 0);
}

/** Gives every table without a position one, next to a related table when there is one. */
function placeTables(schema: Schema, tables: IdMap<Position>, loose: Set<string>): void {
  const anchorOf = (id: string): string | null => {
    for (const ref of schema.refs) {
      const other =
        ref.from.table === id ? ref.to.table : ref.to.table === id ? ref.from.table : (null as string | null);
      if (other !== null && other !== id && hasKey(tables, other)) return other;
    }
    return null;
  };
  const pending = schema.tables
    .map((t) => t.id)
    .filter((id) => !hasKey(tables, id) || (loose.has(id) && anchorOf(id) !== null));
  while (pending.length > 0) {
    let at = pending.findIndex((id) => anchorOf(id) !== null);
    if (at < 0) at = 0;
    const [id] = pending.splice(at, 1);
    if (hasKey(tables, id) && !loose.has(id)) continue;
    delete tables[id];
    const anchor = anchorOf(id);
    let x: number;
    let y: number;
    if (anchor === null) {
      loose.add(id);
      const xs = Object.values(tables).map(([px]) => px);
      x = ceilToGrid(Math.max(0, xs.length === 0 ? 0 : Math.max(...xs) + COLUMN_STEP));
      y = 0;
    } else {
      loose.delete(id);
      loose.delete(anchor);
      x = ceilToGrid(tables[anchor][0] + COLUMN_STEP);
      y = roundToGrid(tables[anchor][1]);
    }
    const height = tableHeight(schema, id);
    for (let moved = true; moved;) {
      moved = false;
      for (const [other, [px, py]] of Object.entries(tables)) {
        const otherHeight = tableHeight(schema, other);
        if (Math.abs(px - x) < BAND && y < py + otherHeight + GAP && y + height + GAP > py) {
          y = ceilToGrid(py + otherHeight + GAP);
          moved = true;
        }
      }
    }
    tables[id] = [x, y];
  }
}

// ---- reference identity across the ops of one batch ----

function sourceOrder(refs: readonly Ref[]): Ref[] {
  return [...refs].sort((a, b) => (a.src?.span.from ?? 0) - (b.src?.span.from ?? 0));
}

function signature(r: Pick<Ref, "name" | "from" | "to" | "cardinality" | "inline" | "onDelete" | "onUpdate">): string {
  return JSON.stringify([
    r.name ?? null,
    r.from,
    r.to,
    r.cardinality,
    r.inline,
    r.onDelete ?? null,
    r.onUpdate ?? null,
  ]);
}

function renameEnd(end: Endpoint, table: string, from: string, to: string): Endpoint {
  return end.table === table ? { table, columns: end.columns.map((c) => (c === from ? to : c)) } : end;
}

/** Whether the op removes the reference, directly or with its table or column. */
function deletes(op: EditOp, ref: Ref): boolean {
  switch (op.type) {
    case "deleteRef":
      return op.ref === ref.id;
    case "deleteTable":
      return ref.from.table === op.table || ref.to.table === op.table;
    case "deleteColumn":
      return [ref.from, ref.to].some((e) => e.table === op.table && e.columns.includes(op.column));
    default:
      return false;
  }
}

/** The references as they should read after the op, in source order, deleted ones marked. */
function adjustRefs(
  refs: readonly Ref[],
  op: EditOp,
  renamedTable: [string, string] | null,
): { id: string; ref: Ref | null }[] {
  const kept: { id: string; ref: Ref | null }[] = [];
  const moved: { id: string; ref: Ref | null }[] = [];
  for (const original of sourceOrder(refs)) {
    if (deletes(op, original)) {
      kept.push({ id: original.id, ref: null });
      continue;
    }
    let ref: Ref = { ...original };
    if (renamedTable) {
      const [from, to] = renamedTable;
      if (ref.from.table === from) ref.from = { ...ref.from, table: to };
      if (ref.to.table === from) ref.to = { ...ref.to, table: to };
    }
    if (op.type === "updateColumn" && op.patch.name !== undefined && op.patch.name !== op.column) {
      ref.from = renameEnd(ref.from, op.table, op.column, op.patch.name);
      ref.to = renameEnd(ref.to, op.table, op.column, op.patch.name);
    }
    if (op.type === "updateRef" && op.ref === original.id) {
      const { cardinality, onDelete, onUpdate } = op.patch;
      ref = { ...ref };
      if (cardinality !== undefined) ref.cardinality = cardinality;
      const becomesStandalone = ref.inline && (onDelete != null || onUpdate != null);
      if (onDelete !== undefined) ref.onDelete = onDelete ?? undefined;
      if (onUpdate !== undefined) ref.onUpdate = onUpdate ?? undefined;
      if (becomesStandalone) {
        ref.inline = false;
        moved.push({ id: original.id, ref });
        continue;
      }
    }
    kept.push({ id: original.id, ref });
  }
  return [...kept, ...moved];
}

/** Old ref id → new ref id (null when the op removed it or nothing matches). */
function matchRefs(adjusted: { id: string; ref: Ref | null }[], next: readonly Ref[]): Map<string, string | null> {
  const free = new Map<string, Ref[]>();
  for (const r of sourceOrder(next)) {
    const key = signature(r);
    const list = free.get(key);
    if (list) list.push(r);
    else free.set(key, [r]);
  }
  const result = new Map<string, string | null>();
  for (const { id, ref } of adjusted) {
    const match = ref ? free.get(signature(ref))?.shift() : undefined;
    result.set(id, match ? match.id : null);
  }
  return result;
}

// ---- the lint copy: the schema before the batch with the batch's renames applied ----

function renameTableInCopy(schema: Schema, from: string, to: string, name: string): void {
  for (const t of schema.tables)
    if (t.id === from) {
      t.id = to;
      t.name = name;
    }
  for (const r of schema.refs) {
    if (r.from.table === from) r.from.table = to;
    if (r.to.table === from) r.to.table = to;
  }
}

function renameColumnInCopy(schema: Schema, table: string, from: string, to: string): void {
  const t = schema.tables.find((x) => x.id === table);
  if (!t) return;
  for (const c of t.columns) if (c.name === from) c.name = to;
  for (const index of t.indexes)
    index.parts = index.parts.map((p) => ("column" in p && p.column === from ? { column: to } : p));
  for (const r of schema.refs) {
    r.from = renameEnd(r.from, table, from, to);
    r.to = renameEnd(r.to, table, from, to);
  }
}

const sameSpan = (a: Diagnostic, b: Diagnostic) => a.span?.from === b.span?.from && a.span?.to === b.span?.to;

/** Baseline messages as the renamed schema words them, so a rename alone changes no diagnostic. */
function rewordBaseline(baseline: Diagnostic[], renamedLint: readonly Diagnostic[]): Diagnostic[] {
  const unused = [...renamedLint];
  return baseline.map((d) => {
    const at = unused.findIndex((f) => f.code === d.code && f.table === d.table && sameSpan(f, d));
    if (at < 0) return d;
    const [found] = unused.splice(at, 1);
    return { ...d, message: found.message };
  });
}

class Workspace implements AiWorkspace {
  private readonly initial: Snapshot;
  private current: Snapshot;
  private parsed: Schema;
  private loose = new Set<string>();

  constructor(
    text: string,
    sidecar: Sidecar,
    private readonly options: WorkspaceOptions,
  ) {
    const { schema, diagnostics } = parseDbml(text);
    if (hasErrors(diagnostics)) throw new Error(INVALID_WORKSPACE);
    this.initial = { text, sidecar: copySidecar(sidecar) };
    this.current = copySnapshot(this.initial);
    this.parsed = schema;
  }

  get before(): Snapshot {
    return copySnapshot(this.initial);
  }

  get after(): Snapshot {
    return copySnapshot(this.current);
  }

  get schema(): Schema {
    return structuredClone(this.parsed);
  }

  get dialect(): Dialect {
    return this.dialectOf(this.parsed);
  }

  private dialectOf(schema: Schema): Dialect {
    return schema.project?.dialect ?? this.options.dialect;
  }

  private lint(schema: Schema): Diagnostic[] {
    return lintSchema(schema, { ...this.options.lint, dialect: this.dialectOf(schema) });
  }

  runLint(): Diagnostic[] {
    return this.lint(this.parsed);
  }

  writeDbml(text: string): WorkspaceResult {
    return this.commit(text, copySidecar(this.current.sidecar), this.runLint(), new Set(this.loose));
  }

  editDbml(oldText: string, newText: string): WorkspaceResult {
    const text = this.current.text;
    const at = oldText === "" ? -1 : text.indexOf(oldText);
    // A second occurrence counts even when it overlaps the first.
    if (at < 0 || text.indexOf(oldText, at + 1) >= 0) return { ok: false, error: NOT_UNIQUE };
    const edited = text.slice(0, at) + newText + text.slice(at + oldText.length);
    return this.commit(edited, copySidecar(this.current.sidecar), this.runLint(), new Set(this.loose));
  }

  applyOps(ops: readonly EditOp[]): WorkspaceResult {
    try {
      return this.applyBatch(ops);
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      return { ok: false, error: message, diagnostics: [{ code: "AI_OP", severity: "error", message }] };
    }
  }

  private applyBatch(ops: readonly EditOp[]): WorkspaceResult {
    let text = this.current.text;
    let schema = structuredClone(this.parsed);
    const sidecar = copySidecar(this.current.sidecar);
    const loose = new Set(this.loose);
    const lintCopy = structuredClone(this.parsed);
    let baseline = this.runLint();
    const refIds = new Map<string, string | null>(this.parsed.refs.map((r) => [r.id, r.id]));

    for (const given of ops) {
      let op = given;
      if ("ref" in op) {
        if (refIds.has(op.ref)) {
          const current = refIds.get(op.ref) ?? null;
          if (current === null) throw new Error(REF_DELETED);
          op = { ...op, ref: current };
        }
      }
      const changes = computeOpChanges(text, schema, op);
      let renamedTable: [string, string] | null = null;
      if (op.type === "renameTable") {
        const renamed = renameTableEdits(text, schema, op.table, op.name).sidecarKeyRename;
        if (renamed) {
          renamedTable = renamed;
          const [from, to] = renamed;
          renameInSidecar(sidecar, from, to);
          if (loose.delete(from)) loose.add(to);
          renameTableInCopy(lintCopy, from, to, op.name);
          baseline = baseline.map((d) => (d.table === from ? { ...d, table: to } : d));
        }
      } else if (op.type === "updateColumn" && op.patch.name !== undefined && op.patch.name !== op.column) {
        renameColumnInCopy(lintCopy, op.table, op.column, op.patch.name);
      } else if (op.type === "deleteTable") {
        withoutTable(sidecar, op.table);
        loose.delete(op.table);
      }
      text = applyDescending(text, changes);
      const step = parseDbml(text);
      if (hasErrors(step.diagnostics)) return { ok: false, error: INVALID_EDIT, diagnostics: step.diagnostics };

      const matched = matchRefs(adjustRefs(schema.refs, op, renamedTable), step.schema.refs);
      for (const [original, current] of refIds)
        if (current !== null) refIds.set(original, matched.get(current) ?? null);
      schema = step.schema;
    }
    return this.commit(text, sidecar, rewordBaseline(baseline, this.lint(lintCopy)), loose);
  }

  private commit(text: string, sidecar: Sidecar, baseline: Diagnostic[], loose: Set<string>): WorkspaceResult {
    const { schema, diagnostics } = parseDbml(text);
    if (hasErrors(diagnostics)) return { ok: false, error: INVALID_EDIT, diagnostics };
    const lint = this.lint(schema);
    const ids = new Set(schema.tables.map((t) => t.id));
    const gone = new Set(
      [...this.parsed.tables.map((t) => t.id), ...Object.keys(sidecar.tables)].filter((id) => !ids.has(id)),
    );
    for (const id of gone) {
      withoutTable(sidecar, id);
      loose.delete(id);
    }
    placeTables(schema, sidecar.tables, loose);
    this.current = { text, sidecar };
    this.parsed = schema;
    this.loose = loose;
    return { ok: true, introduced: minus(lint, baseline), resolved: minus(baseline, lint) };
  }
}

/** A staging copy of the document; throws when the text does not parse. */
export function createAiWorkspace(text: string, sidecar: Sidecar, options: WorkspaceOptions): AiWorkspace {
  return new Workspace(text, sidecar, { dialect: options.dialect, lint: structuredClone(options.lint) });
}
