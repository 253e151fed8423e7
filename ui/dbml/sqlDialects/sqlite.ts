// SQLite's rules.
import type { SqlDialect } from "./dialect";
import { CONTROL, doubleQuoted, joinedWithCalls, singleQuoted } from "./text";

export const sqlite: SqlDialect = {
  id: "sqlite",
  quote: doubleQuoted,
  stringLiteral: (text) => singleQuoted(text),
  valueLiteral: (text) => (CONTROL.test(text) ? joinedWithCalls(text, "char") : singleQuoted(text)),
  byteTypes: new Set(),
  // Only as "PRIMARY KEY AUTOINCREMENT".
  identityClause: "AUTOINCREMENT",
  // A default is kept as written (char(N) for a control character).
  defaultForms: { charCall: "char", truthAsNumber: true },
  actionSql: (action) => action,
  indexMethods: new Set(),
  methodFits: () => false,
  keyOptions: { collate: true, opclass: false, nulls: false },
  serverPrimaryName: () => undefined,
  uniqueNamedAsColumn: false,
};
