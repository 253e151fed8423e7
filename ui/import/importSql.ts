// SQL DDL of PostgreSQL, MySQL or SQL Server to a schema: the file is cut into
// statements, the table, index, enum, constraint and comment statements go to
// the DDL importer, the statements it cannot read are skipped and the rest
// read again (importRounds.ts), and the literals and column types of its DBML
// are repaired.
import { mysqlPrefixKey, normalizeType, parseDbml, sqlDialects, type Schema } from "../dbml";
import { quoteColumnNames } from "./columnNames";
import { resplitColumnTypes } from "./columnTypes";
import { placeholdExpressionNames } from "./expressionNames";
import { mendSchema, readDomains, readFileFacts, wholeColumnKeys, withoutRepeatedKeys } from "./fileFacts";
import { importRounds, UNREADABLE_STATEMENT } from "./importRounds";
import { spellKeyColumns } from "./keyColumnNames";
import { nameUnnamedChecks } from "./postgresCheckNames";
import { pgTypeOf, serverExpression, type PgType } from "./postgresCasts";
import { numberUnnamedKeys } from "./postgresKeyNames";
import { typedTables, writtenOutPartitions } from "./postgresTypedTables";
import { withoutRepeatedConstraints } from "./postgresKeys";
import { foldBareNames, printedNames } from "./postgresNames";
import { restoreLiterals } from "./restoreLiterals";
import { placeInSearchPath } from "./searchPath";
import { settleQuotedDefaults } from "./serverDefaults";
import { foldTableChanges, UNAPPLIED_TABLE_CHANGE } from "./tableChanges";
import { addForeignKeyKeys, nameMysqlKeys } from "./mysqlKeyNames";
import { importableTable } from "./mysqlTables";
import { loadSqlImporter } from "./sqlImporter";
import { isOp, isWord, sqlTokens } from "./sqlTokens";
import type { ImportProgress, SkippedStatement, SqlDdlImporter, SqlImportResult } from "./importTypes";
import {
  placeholderPrefix,
  scanStatements,
  type ImportDialect,
  type Literal,
  type StatementRecord,
} from "./statementScanner";

export interface ImportOptions {
  /** Where the importer comes from: @dbml/core unless a test gives one. */
  loadImporter?: () => Promise<SqlDdlImporter>;
  onProgress?: (progress: ImportProgress) => void;
}

export const OUTSIDE_SUPPORTED_DDL =
  "Statement is outside the supported table, index, enum, constraint and comment DDL.";
export { UNAPPLIED_TABLE_CHANGE, UNREADABLE_STATEMENT };

const END = "(?![A-Za-z0-9_])";
const WORD = (word: string) => `(?<![A-Za-z0-9_])${word}${END}`;
const KEPT: readonly RegExp[] = [
  new RegExp(`^CREATE\\s+(?:(?:UNIQUE|CLUSTERED|NONCLUSTERED|FULLTEXT|SPATIAL)\\s+)*INDEX${END}`, "i"),
  new RegExp(`^CREATE\\s+(?:UNLOGGED\\s+)?TABLE${END}`, "i"),
  new RegExp(`^CREATE\\s+TYPE${END}[\\s\\S]*?${WORD("AS")}\\s+ENUM${END}`, "i"),
  new RegExp(`^ALTER\\s+TABLE${END}[\\s\\S]*?${WORD("ADD")}`, "i"),
  new RegExp(`^COMMENT\\s+ON\\s+(?:TABLE|COLUMN)${END}`, "i"),
];

/**
 * A column's default or numbering set apart from its table, as pg_dump writes
 * a serial or identity column: read from the file (fileFacts.ts), never
 * handed to the importer.
 */
const COLUMN_NUMBERING = new RegExp(
  `^ALTER\\s+TABLE${END}[^,]*?${WORD("ALTER")}\\s+(?:COLUMN\\s+)?\\S+\\s+(?:SET\\s+DEFAULT|ADD\\s+GENERATED)${END}`,
  "i",
);

/** A domain, which a column of it is typed through: read from the file, never handed to the importer. */
const DOMAIN = new RegExp(`^(?:CREATE|ALTER)\\s+DOMAIN${END}`, "i");

const SEQUENCE_OWNER = new RegExp(`^(?:CREATE|ALTER)\\s+SEQUENCE${END}.*${WORD("OWNED")}\\s+BY${END}`, "is");

/**
 * What pg_dump says of a table apart from its CREATE TABLE that the schema
 * model has no place for: row-level security and its policies, the replica
 * identity, a column's storage, compression and statistics target, the
 * tablespace set before a table or index, and a partition's ATTACH PARTITION. Never handed to the importer; read
 * from the file so that the import lists them as a read does.
 */
const UNHELD_FORMS: readonly RegExp[] = [
  new RegExp(`^SET\\s+default_tablespace${END}`, "i"),
  new RegExp(`^CREATE\\s+POLICY${END}`, "i"),
  new RegExp(
    `^ALTER\\s+TABLE${END}[^,]*?(?:${WORD("ROW")}\\s+LEVEL\\s+SECURITY|${WORD("REPLICA")}\\s+IDENTITY|${WORD("SET")}\\s+(?:STORAGE|COMPRESSION|STATISTICS)|${WORD("ATTACH")}\\s+PARTITION)${END}`,
    "i",
  ),
];

/** Whether the importer is given the statement: table, index, enum, constraint and comment DDL. */
export function isSupportedStatement(text: string): boolean {
  return KEPT.some((form) => form.test(text)) && !COLUMN_NUMBERING.test(text);
}

/** A kept statement's text as the importer is given it: names it could take for its own words made plain. */
export function importerText(
  text: string,
  dialect: ImportDialect,
  literals: Map<string, Literal>,
  prefix: string,
): string {
  // The importer knows no UNLOGGED table, nor an index naming a column twice, nor much of MariaDB's; the
  // file's facts give them back (fileFacts.ts).
  const logged =
    dialect === "postgres"
      ? withoutRepeatedKeys(text.replace(/^CREATE\s+UNLOGGED\s+TABLE(?![A-Za-z0-9_])/i, "CREATE TABLE"))
      : dialect === "mysql"
        ? importableTable(text)
        : text;
  const named = quoteColumnNames(dialect === "postgres" ? withHeldPlace(logged, prefix) : logged, dialect);
  // The importer loses backtick names inside expressions: they go in as placeholders.
  return sqlDialects[dialect].lexicon.nameQuote.open === "`"
    ? placeholdExpressionNames(named, literals, prefix)
    : named;
}

/**
 * A PostgreSQL table that takes every column from its parents (pg_dump's
 * `CREATE TABLE c (\n)\nINHERITS (p)`), given a column of the prefix's
 * name: the importer drops a table without columns, and its parents' are
 * given it afterwards (fileFacts.ts).
 */
function withHeldPlace(text: string, prefix: string): string {
  if (!/^CREATE\s/i.test(text) || !/INHERITS/i.test(text)) return text;
  const toks = sqlTokens(text);
  const open = toks.findIndex((t) => isOp(t, "("));
  if (open < 0 || !isOp(toks[open + 1], ")") || !isWord(toks[open + 2], "INHERITS")) return text;
  return `${text.slice(0, toks[open].end)}${prefix}held int${text.slice(toks[open].end)}`;
}

/** PostgreSQL's serial types, which make their column NOT NULL. */
const SERIAL = /^(?:small|big)?serial[248]?$/i;

/** A primary key's columns, and a serial column, are NOT NULL whether or not the file says so. */
function keyColumnsNotNull(schema: Schema, dialect: ImportDialect) {
  for (const table of schema.tables) {
    // A MySQL key on a column's prefix is on the column too.
    const keyed = new Set(
      table.indexes
        .filter((i) => i.pk)
        .flatMap((i) =>
          i.parts.flatMap((p) => {
            if ("column" in p) return [p.column];
            const prefixed = dialect === "mysql" ? mysqlPrefixKey(p.expression) : undefined;
            return prefixed ? [prefixed.column] : [];
          }),
        ),
    );
    for (const column of table.columns)
      if (column.pk || keyed.has(column.name) || (dialect === "postgres" && SERIAL.test(column.type.base)))
        column.notNull = true;
  }
}

/** Index keys and checks with their names as the server prints them back. */
function printExpressionNames(schema: Schema) {
  for (const table of schema.tables) {
    for (const index of table.indexes)
      index.parts = index.parts.map((part) =>
        "expression" in part ? { expression: printedNames(part.expression) } : part,
      );
    for (const check of table.checks) check.expression = printedNames(check.expression);
    for (const column of table.columns) if (column.check !== undefined) column.check = printedNames(column.check);
  }
}

/**
 * Index keys and expression defaults as the server prints them back once it
 * has resolved their types (postgresCasts.ts): lower(name) on a varchar
 * column reads back as lower((name)::text), name || 'x' as
 * ((name)::text || 'x'::text), a default lower('X') as lower('X'::text).
 * Checks need none of it: the diff compares them without casts.
 */
function resolveExpressionTypes(schema: Schema) {
  const none = new Map<string, PgType>();
  for (const table of schema.tables) {
    const columns = new Map<string, PgType>();
    for (const c of table.columns) {
      const type = c.type.array ? undefined : pgTypeOf(normalizeType(c.type, "postgres"));
      if (type) columns.set(c.name, type);
      if (c.default?.kind === "expression")
        c.default = { ...c.default, value: serverExpression(c.default.value, none) ?? c.default.value };
    }
    for (const index of table.indexes)
      index.parts = index.parts.map((part) =>
        "expression" in part
          ? { expression: serverExpression(part.expression, columns, { key: true }) ?? part.expression }
          : part,
      );
  }
}

function emptySchema(dialect: ImportDialect): Schema {
  return { project: { dialect }, tables: [], refs: [], enums: [], groups: [] };
}

/** Imports the file's text (see the module comment); rejects with the first failure no statement explains. */
export async function importSql(
  text: string,
  dialect: ImportDialect,
  { loadImporter = loadSqlImporter, onProgress }: ImportOptions = {},
): Promise<SqlImportResult> {
  const skipped: SkippedStatement[] = [];
  onProgress?.({ stage: "loading", statements: 0, skipped: 0 });
  const importer = await loadImporter();
  onProgress?.({ stage: "scanning", statements: 0, skipped: 0 });
  const prefix = placeholderPrefix(text);
  const scanned = scanStatements(text, dialect, prefix);
  // PostgreSQL's bare names go where the script's search path puts them, nextval's sequences too.
  const placed = dialect === "postgres" ? placeInSearchPath(foldBareNames(scanned.records), scanned.literals) : scanned;
  const { literals } = placed;
  // A typed table is written out as the plain table it makes; a partition is listed, never made in part.
  const typed = dialect === "postgres" ? typedTables(placed.records) : { records: placed.records, skipped: [] };
  // Checks and keys are named as the server named them when each statement ran, before later renames.
  // Changes to a table after its CREATE TABLE are made to that statement first: what follows reads it whole.
  // MariaDB's too, so that a later change finds a key or check by the name the server gave it.
  // A partition is written out after its parent's checks and references are named, which it takes as they are;
  // its own keys, and its own unnamed checks, are named after it.
  const partitioned =
    dialect === "postgres"
      ? writtenOutPartitions(numberUnnamedKeys(withoutRepeatedConstraints(nameUnnamedChecks(typed.records))))
      : { records: [], attached: new Set<string>(), skipped: [] };
  const mysqlNamed = dialect === "mysql" ? nameMysqlKeys(spellKeyColumns(scanned.records)) : undefined;
  const changed = foldTableChanges(
    dialect === "postgres"
      ? numberUnnamedKeys(nameUnnamedChecks(partitioned.records))
      : (mysqlNamed?.records ?? scanned.records),
    dialect,
  );
  const { records } = changed;
  const foreignKeyKeys = mysqlNamed?.foreignKeyKeys ?? [];

  const kept: StatementRecord[] = [];
  // Which sequence a column owns is read from the sequence's own statements, listed as skipped.
  const owners = dialect === "postgres" ? records.filter((r) => SEQUENCE_OWNER.test(r.text)) : [];
  const unheld = dialect === "postgres" ? records.filter((r) => UNHELD_FORMS.some((form) => form.test(r.text))) : [];
  const domains = dialect === "postgres" ? records.filter((r) => DOMAIN.test(r.text)) : [];
  // What the file says beyond what the importer keeps is read from these.
  const read: StatementRecord[] = [];
  const numbering: StatementRecord[] = [];
  for (const record of records) {
    if (COLUMN_NUMBERING.test(record.text) && dialect !== "mssql") {
      read.push(record);
      numbering.push(record);
      continue;
    }
    // A partition's ATTACH PARTITION, written out from its CREATE TABLE, which the import made.
    if (partitioned.attached.has(record.text)) continue;
    if (!isSupportedStatement(record.text))
      skipped.push({ statement: record.statement, reason: OUTSIDE_SUPPORTED_DDL, line: record.line });
    else {
      read.push(record);
      const text = importerText(record.text, dialect, literals, prefix);
      kept.push(text === record.text ? record : { ...record, text });
    }
  }

  for (const { record, reason } of [...typed.skipped, ...partitioned.skipped, ...changed.skipped])
    skipped.push({ statement: record.statement, reason, line: record.line });
  // In file order, as every list of skipped statements is.
  skipped.sort((a, b) => (a.line ?? 0) - (b.line ?? 0));
  const outside = skipped.length;
  const rounds = importRounds(importer, kept, dialect, {
    alongside: numbering,
    onRound: (statements, unreadable) =>
      onProgress?.({ stage: "importing", statements, skipped: outside + unreadable.length }),
  });
  skipped.push(...rounds.skipped);
  const { dbml } = rounds;
  if (dbml === null) return { schema: emptySchema(dialect), skipped };

  onProgress?.({ stage: "finishing", statements: 0, skipped: skipped.length });
  const { schema, diagnostics } = parseDbml(restoreLiterals(dbml, literals, prefix));
  const errors = diagnostics.filter((d) => d.severity === "error");
  if (errors.length > 0)
    throw new Error(`Imported DBML could not be parsed: ${errors.map((d) => d.message).join("; ")}`);
  resplitColumnTypes(schema, dialect);
  if (dialect !== "mssql") {
    const refused = new Set(skipped.map((s) => s.statement));
    // In file order: a SET default_tablespace holds for the statements after it.
    const facts = [...read.filter((r) => !refused.has(r.statement)), ...unheld].sort((a, b) => a.line - b.line);
    mendSchema(
      schema,
      readFileFacts([...facts, ...owners], literals, dialect),
      dialect,
      readDomains(domains, literals),
    );
    addForeignKeyKeys(
      schema,
      foreignKeyKeys.filter((k) => !refused.has(k.statement)),
    );
  }
  if (dialect === "postgres")
    for (const table of schema.tables) table.columns = table.columns.filter((c) => c.name !== `${prefix}held`);
  if (changed.notCarried.length > 0) {
    // In table order, each table's own first, as a read lists them.
    const order = new Map(schema.tables.map((t, k) => [t.id, k]));
    const copied = changed.notCarried
      .filter(({ table }) => order.has(table))
      .map(({ table, what }) => ({
        table,
        kind: "table" as const,
        name: table.slice(table.lastIndexOf(".") + 1),
        what,
      }));
    schema.notCarried = [...copied, ...(schema.notCarried ?? [])].sort(
      (a, b) => order.get(a.table)! - order.get(b.table)!,
    );
  }
  if (dialect === "postgres") {
    printExpressionNames(schema);
    resolveExpressionTypes(schema);
  }
  if (dialect === "mysql") wholeColumnKeys(schema);
  if (dialect !== "mssql") keyColumnsNotNull(schema, dialect);
  settleQuotedDefaults(schema, dialect);
  schema.project = { ...schema.project, dialect };
  return { schema, skipped };
}
