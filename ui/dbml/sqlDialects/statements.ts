// The statement forms most dialects share; a module writes its own where its servers differ.
import type { ScriptParts } from "./dialect";

export const renameTableTo = (current: string, name: string, { name: dotted, ident }: ScriptParts): string =>
  `ALTER TABLE ${dotted(current)} RENAME TO ${ident(name)};`;

export const renameColumnTo = (table: string, from: string, to: string, { name, ident }: ScriptParts): string =>
  `ALTER TABLE ${name(table)} RENAME COLUMN ${ident(from)} TO ${ident(to)};`;
