// Which tables the diagram shows. Kept apart from the diagram's model, which
// brings in the canvas library: the command registry asks this at start-up,
// and the canvas is loaded beside the page's main script, not in it.
import type { Schema } from "../dbml/model";

/**
 * The tables on screen: a saved view's list when one is applied, else every
 * table, or the neighbourhood of the selected table within `depth` hops.
 */
export function visibleTableIds(
  schema: Schema,
  selected: string | null | undefined,
  depth: number,
  view: readonly string[] | null | undefined,
): Set<string> {
  if (view) {
    const known = new Set(schema.tables.map((t) => t.id));
    return new Set(view.filter((id) => known.has(id)));
  }
  if (depth <= 0 || selected == null) return new Set(schema.tables.map((t) => t.id));
  const result = new Set<string>([selected]);
  let frontier = new Set<string>([selected]);
  for (let step = 0; step < depth; step++) {
    const reached = new Set<string>();
    for (const ref of schema.refs) {
      if (frontier.has(ref.from.table)) reached.add(ref.to.table);
      if (frontier.has(ref.to.table)) reached.add(ref.from.table);
    }
    frontier = new Set([...reached].filter((id) => !result.has(id)));
    for (const id of reached) result.add(id);
  }
  return result;
}
