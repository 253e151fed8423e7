// SQL Server's rules.
import type { SqlDialect } from "./dialect";
import { bracketQuoted, doubleQuoted, singleQuoted } from "./text";

const stringLiteral = (text: string, national: boolean): string => `${national ? "N" : ""}${singleQuoted(text)}`;

export const sqlserver: SqlDialect = {
  id: "mssql",
  scriptReservedWords:
    "authorization backup break browse bulk checkpoint clustered compute contains containstable convert current_date current_time current_timestamp current_user database dbcc deallocate declare deny disk distributed double dump errlvl escape except exec execute exit external fetch file fillfactor freetext freetexttable function goto holdlock identity identity_insert identitycol if intersect kill lineno load merge national nocheck nonclustered of off offsets open opendatasource openquery openrowset openxml option over percent pivot plan print proc procedure public raiserror read readtext reconfigure replication restore restrict revert revoke rowcount rowguidcol rule save schema securityaudit session_user setuser shutdown some statistics system_user textsize top tran trigger truncate try_convert tsequal unpivot updatetext use user varying view waitfor while with within writetext",
  quote: bracketQuoted,
  // ALTER scripts quote in double quotes (its QUOTED_IDENTIFIER setting).
  alterQuote: doubleQuoted,
  schemaKind: "schema",
  defaultSchema: "dbo",
  // CREATE SCHEMA must begin its batch: it runs on its own.
  createSchema: (name, { ident, literal }) =>
    name === "dbo"
      ? undefined
      : { sql: `IF SCHEMA_ID(${literal(name)}) IS NULL EXEC(${literal(`CREATE SCHEMA ${ident(name)}`)});` },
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
