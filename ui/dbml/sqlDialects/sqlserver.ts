// SQL Server's rules.
import type { SqlDialect } from "./dialect";
import { bracketQuoted, singleQuoted } from "./text";

const stringLiteral = (text: string, national: boolean): string => `${national ? "N" : ""}${singleQuoted(text)}`;

export const sqlserver: SqlDialect = {
  id: "mssql",
  quote: bracketQuoted,
  // 128 characters: a longer name is refused.
  nameLimit: { max: 128, bytes: false },
  stringLiteral,
  valueLiteral: (text, _binary, national) => stringLiteral(text, national),
  byteTypes: new Set(["binary", "varbinary", "image"]),
  identityClause: "IDENTITY(1,1)",
  // || is no concatenation here.
  defaultForms: { truthAsNumber: true },
  actionSql: (action) => (action === "RESTRICT" ? "NO ACTION" : action),
  indexMethods: new Set(),
  methodFits: () => false,
  keyOptions: { collate: false, opclass: false, nulls: false },
  serverPrimaryName: () => undefined,
  uniqueNamedAsColumn: false,
};
