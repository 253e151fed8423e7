// What the inspector's parts share: edits go to the document store as edit
// operations, and defaults are typed as DBML writes them.
import { parseDbml, type DefaultValue, type EditOp, type Table } from "../../dbml";
import { useDocumentStore } from "../documentStore";

export const dispatch = (op: EditOp) => useDocumentStore.getState().dispatchOp(op);

export const currentTable = (id: string): Table | undefined =>
  useDocumentStore.getState().lastGoodSchema.tables.find((t) => t.id === id);

export { onNextFrame as nextFrame } from "../../platform/nextFrame";

/** A default as the user types it back. */
export function formatDefault(value: DefaultValue | null | undefined): string {
  if (!value) return "";
  if (value.kind === "string")
    return `'${value.value.replace(/\\/g, "\\\\").replace(/'/g, "\\'").replace(/\n/g, "\\n")}'`;
  if (value.kind === "expression") return `\`${value.value}\``;
  return value.value;
}

/** Reads typed text as DBML reads a default; what it cannot read is sent on as a number, which the edit refuses. */
export function parseDefault(text: string): DefaultValue {
  const { schema } = parseDbml(`Table t { c int [default: ${text}] }`);
  return schema.tables[0]?.columns[0]?.default ?? { kind: "number", value: text };
}
