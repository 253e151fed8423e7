// SQLite's rules.
import type { SqlDialect } from "./dialect";
import { CONTROL, doubleQuoted, joinedWithCalls, singleQuoted } from "./text";
import { renameColumnTo, renameTableTo } from "./statements";

export const sqlite: SqlDialect = {
  id: "sqlite",
  scriptReservedWords:
    "abort action after analyze attach autoincrement before conflict database detach do each exclude exclusive explain fail filter first following generated glob groups if ignore immediate indexed initially instead isnull last limit match materialized nothing notnull offset others over partition plan pragma preceding query raise range recursive regexp reindex release rename replace restrict returning row rows savepoint temp temporary ties trigger unbounded vacuum view virtual window without",
  lexicon: { nameQuote: { open: '"', close: '"' } },
  quote: doubleQuoted,
  alterQuote: doubleQuoted,
  schemaKind: "attached",
  // As the CREATE scripts have always made them: stored scripts and users' files rely on it. A
  // database's index already carries its table's schema.
  flatNames: {
    table: (id) => id,
    index: (schema, name) => (schema == null || name.startsWith(`${schema}.`) ? name : `${schema}.${name}`),
  },
  createSchema: (name) => ({ warning: `Schema ${name} is flattened into SQLite table names.` }),
  stringLiteral: (text) => singleQuoted(text),
  valueLiteral: (text) => (CONTROL.test(text) ? joinedWithCalls(text, "char") : singleQuoted(text)),
  byteTypes: new Set(),
  // Only as "PRIMARY KEY AUTOINCREMENT".
  identityClause: "AUTOINCREMENT",
  identityPlace: "key",
  // The declared type's text exactly, in any case: "INT" or "INTEGER UNSIGNED" keys are not the rowid.
  rowidType: (declared) => declared.toLowerCase() === "integer",
  nullableKeyColumns: true,
  enumForm: "checked",
  enumTextType: "TEXT",
  // TRUE and FALSE are names of 1 and 0 since 3.23.
  truthLiterals: "recent",
  rebuildsTables: true,
  addColumn: "ADD COLUMN",
  // The new name is the flat one: a move to another schema is a rename too.
  renameTable: (current, target, parts) => renameTableTo(current, target.id, parts),
  renameColumn: renameColumnTo,
  // A rebuild drops tables that others refer to: references are checked once, at its end.
  scriptFrame: (statements, { rebuilds }) =>
    rebuilds
      ? [
          ["PRAGMA foreign_keys=off;", "BEGIN;"],
          statements,
          ["PRAGMA foreign_key_check;", "COMMIT;", "PRAGMA foreign_keys=on;"],
        ]
      : [statements],
  notes: { scriptComments: true },
  // A default is kept as written (char(N) for a control character).
  defaultForms: { charCall: "char", truthAsNumber: true },
  actionSql: (action) => action,
  actionHeld: (action) => action,
  // No method is written or read.
  keepsIndexMethod: false,
  indexMethods: new Set(),
  methodFits: () => false,
  keyOptions: { collate: true, opclass: false, nulls: false, prefix: false },
  serverPrimaryName: () => undefined,
  checkNamedAsColumn: false,
  readsKeyOrder: false,
  uniqueNamedAsColumn: false,
  uniqueNamedAsScripts: false,
  namedColumnKeys: true,
  dropConstraint: (_kind, name) => `DROP CONSTRAINT ${name}`,
  dropIndexOnTable: false,
  expressionKeys: true,
  alterConstraints: false,
  unkeptActions: new Set(),
  referenceHoldsIndex: false,
};
