// Helpers shared by the diff tests.
import { parseDbml } from "../dbml";
import type { Schema } from "../dbml";
import { itemKey } from "./diff";
import type { DiffChange } from "./diff";

/** The schema of a DBML text that must parse without errors. */
export function schemaOf(text: string): Schema {
  const { schema, diagnostics } = parseDbml(text);
  const errors = diagnostics.filter((d) => d.severity === "error");
  if (errors.length > 0) throw new Error(`fixture does not parse: ${JSON.stringify(errors)}`);
  return schema;
}

/** "kind action [table.]key", with "from→to" for renames. */
export function summary(c: DiffChange): string {
  const key = (item: unknown) => (itemKey[c.kind] as (i: unknown) => string)(item);
  const where = c.table ? `${c.table}.` : "";
  const what =
    c.action === "rename" ? `${key(c.before)}→${key(c.after)}` : key(c.action === "drop" ? c.before : c.after);
  return `${c.kind} ${c.action} ${where}${what}`;
}
