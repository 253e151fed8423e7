// The sidecar's table keys following the tables: renames, deletions and new
// positions. Sidecars are shared with the undo history by reference, so every
// change makes new objects.
import type { Schema } from "../../dbml";
import { hasKey, idMap, type IdMap, type Position, type Sidecar } from "../../dbml/sidecar";

/** The share of matching columns from which a typed rename carries the table's position along. */
export const RENAME_CARRY_RATIO = 0.8;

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

export function withPositions(sidecar: Sidecar, positions: Record<string, Position>): Sidecar {
  const tables = idMap(Object.entries(sidecar.tables));
  for (const [id, [x, y]] of Object.entries(positions)) tables[id] = [x, y];
  return { ...sidecar, tables };
}

/** Whether every given table already stands at exactly its given position. */
export function hasPositions(sidecar: Sidecar, positions: Record<string, Position>): boolean {
  return Object.entries(positions).every(([id, [x, y]]) => {
    const current = hasKey(sidecar.tables, id) ? sidecar.tables[id] : undefined;
    return current !== undefined && current[0] === x && current[1] === y;
  });
}

/** When a clean parse shows exactly one table gone and one new, with mostly the same columns, it was renamed. */
export function carryRenamedTable(previous: Schema, next: Schema, sidecar: Sidecar): Sidecar {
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
