// The crow's-foot marks at the two ends of a reference, shared by the canvas
// and the SVG picture.
import { childSide, type Endpoint, type Ref, type Schema, type Table } from "../../dbml/model";

export type MarkerName = "one" | "zero-one" | "zero-many";

function tableById(schema: Schema, id: string): Table | undefined {
  return schema.tables.find((t) => t.id === id);
}

/** The marks at the reference's `from` end and at its `to` end. */
export function refMarkerEnds(ref: Ref, schema: Schema): [MarkerName, MarkerName] {
  const child = childSide(ref);
  if (child === null) return ["zero-many", "zero-many"];
  const end: Endpoint = ref[child];
  const table = tableById(schema, end.table);
  const columns = end.columns.map((name) => table?.columns.find((c) => c.name === name));
  const pkIndexColumns = new Set<string>();
  for (const index of table?.indexes ?? []) {
    if (!index.pk) continue;
    for (const part of index.parts) if ("column" in part) pkIndexColumns.add(part.column);
  }
  const mandatory =
    columns.length > 0 && columns.every((c) => c !== undefined && (c.notNull || c.pk || pkIndexColumns.has(c.name)));
  const named = new Set(end.columns);
  const pkColumns = table?.columns.filter((c) => c.pk) ?? [];
  const unique =
    columns.some((c) => c?.unique === true) ||
    (pkColumns.length > 0 && pkColumns.every((c) => named.has(c.name))) ||
    (table?.indexes ?? []).some(
      (index) =>
        (index.unique || index.pk) &&
        index.parts.length > 0 &&
        index.parts.every((part) => "column" in part && named.has(part.column)),
    );
  const parentMark: MarkerName = mandatory ? "one" : "zero-one";
  const childMark: MarkerName = unique || ref.cardinality === "1-1" ? "zero-one" : "zero-many";
  return child === "to" ? [parentMark, childMark] : [childMark, parentMark];
}
