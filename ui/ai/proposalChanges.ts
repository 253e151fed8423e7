// What an AI proposal changes, worked out once per proposal for its preview:
// renames recognised, the structural diff, a status per table, a coloured
// diagram, a line diff of the text and the list of deletions.
import { parseDbml, type Dialect, type Enum, type Ref, type Schema, type Table } from "../dbml";
import { hasKey, type IdMap, type Position } from "../dbml/sidecar";
import { renderDiagramSvg } from "../document/picture/svg";
import {
  diffSchemas,
  itemKey,
  renameCandidates,
  type DiffChange,
  type RenameCandidate,
  type RenameDecision,
} from "../diff/diff";
import type { AiProposal } from "./session";

export type TableStatus = "追加" | "削除" | "変更" | "未変更";

export interface LineDiff {
  /** The first differing line, counted from 1; null when the texts are equal. */
  firstLine: number | null;
  removed: string[];
  added: string[];
}

export interface ProposalPreviewModel {
  changes: DiffChange[];
  /** Tables of the after schema, then the dropped ones. */
  statuses: { table: string; status: TableStatus }[];
  svg: string;
  lines: LineDiff;
  deletions: string[];
}

/** Renames at least this likely are taken as renames in the preview. */
const RENAME_CONFIDENCE = 0.7;

const statusColors: Readonly<Record<TableStatus, string | null>> = {
  追加: "#257847",
  変更: "#a16b13",
  削除: "#b83b46",
  未変更: null,
};

/** Confident candidates, without those that share their from or to with another of the same table. */
function unambiguous<T extends { table: string; from: string; to: string }>(candidates: readonly T[]): T[] {
  return candidates.filter(
    (c) => !candidates.some((o) => o !== c && o.table === c.table && (o.from === c.from || o.to === c.to)),
  );
}

function confident(candidates: readonly RenameCandidate[], tables: boolean): RenameCandidate[] {
  return unambiguous(candidates.filter((c) => (c.table === "") === tables && c.confidence >= RENAME_CONFIDENCE));
}

/** The schema with its tables renamed (ids, names and reference ends). */
function withTableRenames(schema: Schema, renames: ReadonlyMap<string, Table>): Schema {
  const copy = structuredClone(schema);
  for (const t of copy.tables) {
    const to = renames.get(t.id);
    if (to) {
      t.id = to.id;
      t.name = to.name;
      t.schema = to.schema;
    }
  }
  for (const r of copy.refs)
    for (const end of [r.from, r.to]) {
      const to = renames.get(end.table);
      if (to) end.table = to.id;
    }
  return copy;
}

function refShape(ref: Ref): string {
  return JSON.stringify([
    ref.from,
    ref.to,
    ref.cardinality,
    ref.cardinality === "1-1" ? ref.inline : null,
    (ref.onDelete ?? "no action").toLowerCase(),
    (ref.onUpdate ?? "no action").toLowerCase(),
  ]);
}

function renamedRef(ref: Ref, tables: ReadonlyMap<string, string>, columns: readonly RenameDecision[]): Ref {
  const end = (e: Ref["from"]) => ({
    table: tables.get(e.table) ?? e.table,
    columns: e.columns.map((c) => columns.find((d) => d.table === e.table && d.from === c)?.to ?? c),
  });
  return { ...ref, from: end(ref.from), to: end(ref.to) };
}

const valueNames = (e: Enum) => JSON.stringify(e.values.map((v) => v.name).sort());

/** Enum and reference renames hidden among the drops and adds of a first diff. */
function laterRenames(
  changes: readonly DiffChange[],
  tables: ReadonlyMap<string, string>,
  columns: readonly RenameDecision[],
): RenameDecision[] {
  const dropped = <K extends DiffChange["kind"]>(kind: K) =>
    changes.filter((c) => c.kind === kind && c.action === "drop").map((c) => c.before) as NonNullable<
      Extract<DiffChange, { kind: K }>["before"]
    >[];
  const added = <K extends DiffChange["kind"]>(kind: K) =>
    changes.filter((c) => c.kind === kind && c.action === "add").map((c) => c.after) as NonNullable<
      Extract<DiffChange, { kind: K }>["after"]
    >[];
  const enums = dropped("enum").flatMap((b) =>
    added("enum")
      .filter((a) => valueNames(a) === valueNames(b))
      .map((a) => ({ kind: "enum" as const, table: "", from: itemKey.enum(b), to: itemKey.enum(a) })),
  );
  const refs = dropped("fk").flatMap((b) => {
    // The diff keys a reference under its renamed tables and columns, as it pairs it.
    const moved = renamedRef(b, tables, columns);
    const shape = refShape(moved);
    return added("fk")
      .filter((a) => refShape(a) === shape)
      .map((a) => ({ kind: "fk" as const, table: "", from: itemKey.fk(moved), to: itemKey.fk(a) }));
  });
  return [...unambiguous(enums), ...unambiguous(refs)];
}

function blockText(text: string, table: Table | undefined): string | null {
  return table?.src ? text.slice(table.src.block.from, table.src.block.to) : null;
}

const positionOf = (tables: IdMap<Position>, id: string) => (hasKey(tables, id) ? JSON.stringify(tables[id]) : null);

/** The tables a change is about; a reference change also names both ends' tables. */
function touched(change: DiffChange): string[] {
  if (change.kind === "table") return [change.before?.id, change.after?.id].filter((x): x is string => !!x);
  if (change.kind === "fk")
    return [change.before, change.after].flatMap((r) => (r ? [r.from.table, r.to.table] : [])).concat(change.table);
  return [change.table];
}

export function lineDiff(before: string, after: string): LineDiff {
  const a = before.split("\n");
  const b = after.split("\n");
  let lead = 0;
  while (lead < a.length && lead < b.length && a[lead] === b[lead]) lead++;
  let trail = 0;
  while (trail < a.length - lead && trail < b.length - lead && a[a.length - 1 - trail] === b[b.length - 1 - trail])
    trail++;
  const removed = a.slice(lead, a.length - trail);
  const added = b.slice(lead, b.length - trail);
  return {
    firstLine: removed.length === 0 && added.length === 0 ? null : lead + 1,
    removed: removed.map((l) => `- ${l}`),
    added: added.map((l) => `+ ${l}`),
  };
}

function deletionsOf(changes: readonly DiffChange[]): string[] {
  const out: string[] = [];
  for (const c of changes) {
    if (c.kind === "table" && c.action === "drop") out.push(`Table: ${c.before!.id}`);
    else if (c.kind === "column" && c.action === "drop") out.push(`Column: ${c.table}.${c.before!.name}`);
    else if (c.kind === "fk" && c.action === "drop") {
      const r = c.before!;
      out.push(`Ref: ${r.from.table}.${r.from.columns.join(", ")} → ${r.to.table}.${r.to.columns.join(", ")}`);
    } else if (c.kind === "enum" && c.action === "drop") out.push(`Enum: ${c.before!.id}`);
    else if (c.kind === "enum" && c.action === "alter") {
      const kept = new Set(c.after!.values.map((v) => v.name));
      for (const v of c.before!.values) if (!kept.has(v.name)) out.push(`Enum value: ${c.before!.id}.${v.name}`);
    }
  }
  return out;
}

/**
 * The structural diff as the preview prints it: the changes the user reviews, without the diff's
 * bookkeeping for the scripts (a column rename's whole before table, the names a read holds).
 */
export function changesText(changes: readonly DiffChange[]): string {
  return JSON.stringify(
    changes,
    (key, value: unknown) => (key === "tableBefore" || key === "heldRefNames" ? undefined : value),
    2,
  );
}

export function previewProposal(proposal: AiProposal): ProposalPreviewModel {
  const before = parseDbml(proposal.before.text).schema;
  const after = parseDbml(proposal.after.text).schema;
  const dialect: Dialect = after.project?.dialect ?? "postgres";

  const afterById = new Map(after.tables.map((t) => [t.id, t] as const));
  const tableRenames = confident(renameCandidates(before, after), true);
  const renamedTo = new Map(tableRenames.map((c) => [c.from, afterById.get(c.to)!] as const));
  const renamedFrom = new Map(tableRenames.map((c) => [c.to, c.from] as const));
  const columnRenames: RenameDecision[] = confident(
    renameCandidates(withTableRenames(before, renamedTo), after),
    false,
  ).map((c) => ({ kind: "column", table: renamedFrom.get(c.table) ?? c.table, from: c.from, to: c.to }));
  const renames: RenameDecision[] = [
    ...tableRenames.map((c) => ({ kind: "table" as const, table: "", from: c.from, to: c.to })),
    ...columnRenames,
  ];
  const first = diffSchemas(before, after, dialect, { renames });
  const tableIds = new Map([...renamedTo].map(([from, to]) => [from, to.id] as const));
  const later = laterRenames(first, tableIds, columnRenames);
  const changes = later.length > 0 ? diffSchemas(before, after, dialect, { renames: [...renames, ...later] }) : first;

  const beforeById = new Map(before.tables.map((t) => [t.id, t] as const));
  const touchedIds = new Set(changes.flatMap(touched));
  const droppedTables = changes.flatMap((c) => (c.kind === "table" && c.action === "drop" ? [c.before!] : []));
  const addedIds = new Set(changes.flatMap((c) => (c.kind === "table" && c.action === "add" ? [c.after!.id] : [])));
  const beforeTables = proposal.before.sidecar.tables;
  const afterTables = proposal.after.sidecar.tables;
  const statusOf = (t: Table): TableStatus => {
    if (addedIds.has(t.id)) return "追加";
    const old = beforeById.get(renamedFrom.get(t.id) ?? t.id);
    const changed =
      touchedIds.has(t.id) ||
      blockText(proposal.before.text, old) !== blockText(proposal.after.text, t) ||
      positionOf(beforeTables, old?.id ?? t.id) !== positionOf(afterTables, t.id);
    return changed ? "変更" : "未変更";
  };
  const statuses = [
    ...after.tables.map((t) => ({ table: t.id, status: statusOf(t) })),
    ...droppedTables.map((t) => ({ table: t.id, status: "削除" as const })),
  ];

  const statusById = new Map(statuses.map((s) => [s.table, s.status] as const));
  const coloured = (t: Table): Table => {
    const color = statusColors[statusById.get(t.id) ?? "未変更"];
    return color ? { ...t, headerColor: color } : t;
  };
  const picture: Schema = { ...after, tables: [...after.tables, ...droppedTables].map(coloured) };
  const positions: IdMap<Position> = Object.assign(Object.create(null), beforeTables, afterTables);

  return {
    changes,
    statuses,
    svg: renderDiagramSvg(picture, positions, { theme: "light" }),
    lines: lineDiff(proposal.before.text, proposal.after.text),
    deletions: deletionsOf(changes),
  };
}
