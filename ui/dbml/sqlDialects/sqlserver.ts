// SQL Server's rules.
import type { NotedTable, SqlDialect } from "./dialect";
import { bracketQuoted, doubleQuoted, singleQuoted } from "./text";

// National: a plain literal is read in the database's code page, which may not hold the text.
const stringLiteral = (text: string): string => `N${singleQuoted(text)}`;

const noteProperty = (table: NotedTable, note: string, literal: (text: string) => string): string =>
  `EXEC sp_addextendedproperty @name=N'MS_Description', @value=${literal(note)}, @level0type=N'SCHEMA', ` +
  `@level0name=${literal(table.schema ?? "dbo")}, @level1type=N'TABLE', @level1name=${literal(table.name)}`;

/**
 * An object name as sp_rename reads it: a literal holding the bracket-quoted parts. The parts come
 * separately: a column's or key's name may hold a dot, which must not start another part.
 */
const renamedObject = (parts: readonly string[], literal: (text: string) => string): string =>
  literal(parts.map(bracketQuoted).join("."));

export const sqlserver: SqlDialect = {
  id: "mssql",
  scriptReservedWords:
    "authorization backup break browse bulk checkpoint clustered compute contains containstable convert current_date current_time current_timestamp current_user database dbcc deallocate declare deny disk distributed double dump errlvl escape except exec execute exit external fetch file fillfactor freetext freetexttable function goto holdlock identity identity_insert identitycol if intersect kill lineno load merge national nocheck nonclustered of off offsets open opendatasource openquery openrowset openxml option over percent pivot plan print proc procedure public raiserror read readtext reconfigure replication restore restrict revert revoke rowcount rowguidcol rule save schema securityaudit session_user setuser shutdown some statistics system_user textsize top tran trigger truncate try_convert tsequal unpivot updatetext use user varying view waitfor while with within writetext",
  lexicon: { nameQuote: { open: "[", close: "]" }, batchLines: true, nationalPrefix: "N" },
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
  valueLiteral: (text) => stringLiteral(text),
  byteTypes: new Set(["binary", "varbinary", "image"]),
  identityClause: "IDENTITY(1,1)",
  identityPlace: "type",
  enumForm: "checked",
  enumTextType: "nvarchar(4000)",
  truthLiterals: "never",
  // A note is the extended property MS_Description of the table or column.
  rebuildsTables: false,
  columnChange: "typeAndNulls",
  // ALTER TABLE takes ADD without the word COLUMN.
  addColumn: "ADD",
  moveTable: (table, schema) => `ALTER SCHEMA ${schema} TRANSFER ${table};`,
  renameTable: (current, target, { literal, nameParts }) =>
    `EXEC sp_rename ${renamedObject(nameParts(current), literal)}, ${literal(target.name)};`,
  renameColumn: (table, from, to, { literal, nameParts }) =>
    `EXEC sp_rename ${renamedObject([...nameParts(table), from], literal)}, ${literal(to)}, 'COLUMN';`,
  renameKey: ({ schema, table, from, to, index }, { literal }) =>
    index
      ? `EXEC sp_rename ${renamedObject([schema, table, from], literal)}, ${literal(to)}, 'INDEX';`
      : `EXEC sp_rename ${renamedObject([schema, from], literal)}, ${literal(to)}, 'OBJECT';`,
  notes: {
    columnStatement: (table, column, note, { literal }) =>
      `${noteProperty(table, note, literal)}, @level2type=N'COLUMN', @level2name=${literal(column)};`,
    tableStatement: (table, note, { literal }) => `${noteProperty(table, note, literal)};`,
  },
  // || is no concatenation here.
  defaultForms: { truthAsNumber: true },
  actionSql: (action) => (action === "RESTRICT" ? "NO ACTION" : action),
  actionHeld: (action) => action,
  keepsIndexMethod: true,
  indexMethods: new Set(),
  methodFits: () => false,
  keyOptions: { collate: false, opclass: false, nulls: false, prefix: false },
  serverPrimaryName: () => undefined,
  checkNamedAsColumn: false,
  readsKeyOrder: false,
  uniqueNamedAsColumn: false,
  uniqueNamedAsScripts: false,
  namedColumnKeys: true,
  columnConstraintsNamed: true,
  dropConstraint: (_kind, name) => `DROP CONSTRAINT ${name}`,
  dropIndexOnTable: true,
  // Only through a computed column.
  expressionKeys: false,
  alterConstraints: true,
  unkeptActions: new Set(),
  referenceHoldsIndex: false,
};
