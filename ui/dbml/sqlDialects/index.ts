// What every SQL script written from a schema must agree on, per dialect: the
// CREATE scripts and the ALTER scripts read their quoting, literals,
// auto-increment clauses, enumerated columns, referential actions, index
// methods and index key options here, and the one rule for which indexes are
// a table's keys themselves. A fix to any of these lands in both writers.
// Each dialect's own rules are its module (postgres, mysql, sqlite,
// sqlserver), one `SqlDialect` each; what follows asks them.
import type { Column, DefaultValue, Dialect, Enum, Index, IndexPart, NotCarried, Schema, Table } from "../model";
import type { SqlDialect } from "./dialect";
import { expressionKey, expressionMeaning, meaningText } from "./meaning";
import { mysql } from "./mysql";
import { fitName } from "./names";
import { postgres } from "./postgres";
import { checkForm } from "./checkForm";
import { sqlite } from "./sqlite";
import { sqlserver } from "./sqlserver";
import { backtickQuoted, closing, CONTROL, withoutOuterParens } from "./text";

export type {
  ConstraintKind,
  DefaultForms,
  FlatNames,
  KeyOptions,
  RunningDatabaseReference,
  ScriptParts,
  SqlDialect,
} from "./dialect";
export { backtickQuoted, bracketQuoted, doubleQuoted } from "./text";

/** Every dialect's rules, by its name. */
export const sqlDialects: Readonly<Record<Dialect, SqlDialect>> = { postgres, mysql, sqlite, mssql: sqlserver };

const perDialect = <T>(pick: (d: SqlDialect) => T): Readonly<Record<Dialect, T>> => ({
  postgres: pick(postgres),
  mysql: pick(mysql),
  sqlite: pick(sqlite),
  mssql: pick(sqlserver),
});

// ---- Names and literals ----

/**
 * A boolean default as the dialect's scripts write it: "1" or "0" where not
 * every server that may run the script reads TRUE and FALSE (a CREATE script
 * may build a file for an older release; an ALTER script runs on the database
 * the app read); else undefined, and the word is written.
 */
export function truthNumber(value: string, dialect: Dialect, script: "create" | "alter"): string | undefined {
  const literals = sqlDialects[dialect].truthLiterals;
  const number = literals === "never" || (literals === "recent" && script === "create");
  return number ? (value.toLowerCase() === "true" ? "1" : "0") : undefined;
}

/**
 * A string literal. MySQL reads a backslash in a literal as an escape unless
 * NO_BACKSLASH_ESCAPES is set, so it is doubled there: the value stays literal
 * in either mode. SQL Server's is national (N'…') in every script.
 */
export function sqlStringLiteral(text: string, dialect: Dialect): string {
  return sqlDialects[dialect].stringLiteral(text);
}

/**
 * A name made of a table's name and a suffix ("users" and "email_key"),
 * within the dialect's limit: the table's part is cut short first, as
 * PostgreSQL cuts it when it names a key itself, so that a generated name is
 * the one the server gives.
 */
export function fittedName(table: string, suffix: string, dialect: Dialect): string {
  return fitName(table, suffix, sqlDialects[dialect].nameLimit);
}

/** FNV-1a over 32 bits of the first UTF-16 unit of each code point, as lower-case hex. */
export function fnv1aHex(text: string): string {
  let hash = 2166136261;
  for (const ch of text) {
    hash ^= ch.charCodeAt(0);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16);
}

/**
 * The names the scripts give a table's keys, indexes, checks and references
 * that the document leaves unnamed, made of the table's name (`table`) and
 * the columns: ALTER scripts write them always, CREATE scripts where the
 * server would make one up (`columnConstraintsNamed`), so that a later ALTER
 * script finds them under the names it writes, and renames them with their
 * table or column.
 */
export const scriptKeyNames = {
  primary: (table: string, dialect: Dialect): string => fittedName(table, "pkey", dialect),
  index: (table: string, index: Pick<Index, "parts" | "pk">, dialect: Dialect): string => {
    const parts = index.parts.map((p) => ("column" in p ? p.column : fnv1aHex(p.expression))).join("_");
    return fittedName(table, `${parts}_${index.pk ? "pkey" : "idx"}`, dialect);
  },
  unique: (table: string, columns: readonly string[], dialect: Dialect): string =>
    fittedName(table, `${columns.join("_")}_key`, dialect),
  check: (table: string, expression: string, dialect: Dialect): string =>
    fittedName(table, `${fnv1aHex(expression)}_check`, dialect),
  reference: (table: string, columns: readonly string[], dialect: Dialect): string =>
    fittedName(table, `${columns.join("_")}_fkey`, dialect),
};

/**
 * The name the scripts give a column's default, check or unique key where the
 * server would make one up; undefined where it is left to the server.
 */
export function columnConstraintName(
  table: Pick<Table, "name">,
  column: string,
  kind: "default" | "check" | "key",
  dialect: Dialect,
): string | undefined {
  return sqlDialects[dialect].columnConstraintsNamed ? fittedName(table.name, `${column}_${kind}`, dialect) : undefined;
}

/** Whether a column of this type holds bytes, whose default is written as bytes. */
export function holdsBytes(type: Pick<Column["type"], "base">, dialect: Dialect): boolean {
  return sqlDialects[dialect].byteTypes.has(type.base.trim().toLowerCase());
}

/**
 * A value (a column's default) as a literal its servers read back to the
 * same bytes, in a form the migration checker admits: quotes doubled, and
 * PostgreSQL's bytes as '\x…'::bytea; on MySQL a value with a backslash or a
 * control character, and any bytes, as X'…' (no mode then reads an escape);
 * on PostgreSQL and SQLite control characters as chr(N) or char(N) calls
 * joined to the text. SQL Server keeps its N'…'.
 */
export function sqlValueLiteral(text: string, dialect: Dialect, { binary = false } = {}): string {
  return sqlDialects[dialect].valueLiteral(text, binary);
}

/** One thing a read could not carry, as a sentence: "<table>.<object>: <what> is not carried." */
export function notCarriedText(item: NotCarried): string {
  const where = item.kind === "table" ? item.table : `${item.table}.${item.name}`;
  // One line, without the characters a script's comment line may not hold.
  const what = item.what.replace(/[\u0000-\u001f\u007f]+/g, " ");
  return `${where}: ${what} is not carried.`;
}

// ---- Columns ----

/** The type a script writes for one the dialect's columns cannot hold as written (MySQL's long VARCHAR), or undefined. */
export function heldType(type: string, dialect: Dialect): string | undefined {
  return sqlDialects[dialect].heldType?.(type);
}

export const longVarcharWritten = (label: string, type: string, written: string): string =>
  `${label}: ${type} is longer than a utf8mb4 varchar holds; written as ${written}.`;

/**
 * No server takes a default beside its own numbering (PostgreSQL refuses
 * both, MySQL too), and a serial column's sequence default is the numbering
 * itself: an auto-incrementing column's default is never written.
 */
export const incrementDefaultOmitted = (label: string): string =>
  `${label}: default omitted for auto-increment column.`;

/** The enum a column's type names: by id, or by name within the table's schema. */
export function columnEnum(enums: readonly Enum[], table: Table, column: Column): Enum | undefined {
  const base = column.type.base;
  return enums.find((e) => e.id === base || (e.name === base && e.schema === table.schema));
}

/** The values of an enum as a list of literals. */
export function enumValueList(e: Enum, dialect: Dialect): string {
  return e.values.map((v) => sqlStringLiteral(v.name, dialect)).join(", ");
}

/**
 * The type of an enum column where the dialect has no named enumerated
 * types, in the CREATE and the ALTER scripts alike: MySQL spells the values
 * out; where a check holds the column to its values (see `enumCheck`) it is
 * the dialect's text type.
 */
export function inlineEnumType(e: Enum, dialect: Dialect): string {
  const rules = sqlDialects[dialect];
  return rules.enumForm === "inline" ? `ENUM(${enumValueList(e, dialect)})` : (rules.enumTextType ?? "TEXT");
}

/** The check that holds an enum column to its values where the type cannot, under `name` when given. */
export function enumCheck(quotedColumn: string, e: Enum, dialect: Dialect, name?: string): string {
  return `${name !== undefined ? `CONSTRAINT ${name} ` : ""}CHECK (${quotedColumn} IN (${enumValueList(e, dialect)}))`;
}

/**
 * The name of an enum column's check where a change of the enum's values
 * replaces the check by name (the table is not rebuilt); undefined where it
 * goes unnamed.
 */
export function enumCheckName(table: Pick<Table, "name">, column: string, dialect: Dialect): string | undefined {
  const rules = sqlDialects[dialect];
  return rules.enumForm === "checked" && !rules.rebuildsTables
    ? fittedName(table.name, `${column}_enum_check`, dialect)
    : undefined;
}

// ---- Defaults ----

/**
 * What a default means on the dialect's servers, as one text: the
 * document's value and the form a read of the server gives it are the same
 * text (PostgreSQL's 'x'::text is the string x, '-5'::integer the number -5,
 * MariaDB's 1.50 the number 1.5). No default and a default of NULL are one
 * (undefined).
 */
export function defaultMeaning(value: DefaultValue | undefined, dialect: Dialect): string | undefined {
  return meaningText(value, sqlDialects[dialect]);
}

/**
 * An expression default as a script writes it: in parentheses, or, where it
 * stands for a text holding a character no statement may hold raw (a read
 * of PostgreSQL gives E'\001' back as 'a<U+0001>'::text), as that text's
 * literal (`sqlValueLiteral`).
 */
export function expressionDefaultSql(expression: string, column: Pick<Column, "type">, dialect: Dialect): string {
  if (CONTROL.test(expression)) {
    const meaning = expressionMeaning(expression, sqlDialects[dialect]);
    if (meaning && "text" in meaning)
      return sqlValueLiteral(meaning.text, dialect, { binary: holdsBytes(column.type, dialect) });
  }
  return `(${expression})`;
}

// ---- References ----

/** The actions a server knows; anything else never reaches a script. */
export const referentialActions: ReadonlySet<string> = new Set([
  "cascade",
  "restrict",
  "no action",
  "set null",
  "set default",
]);

export function normalAction(action: string): string {
  return action.trim().replace(/\s+/g, " ").toLowerCase();
}

/** An action as the dialect writes it: SQL Server spells RESTRICT as NO ACTION. */
export function actionSql(action: string, dialect: Dialect): string {
  return sqlDialects[dialect].actionSql(normalAction(action).toUpperCase());
}

// ---- Indexes ----

/** Access methods a dialect writes after USING. */
export const indexMethods: Readonly<Record<Dialect, ReadonlySet<string>>> = perDialect((d) => d.indexMethods);

/**
 * The method an index gets where none is named: what the readers report for
 * an index made without USING.
 */
export const defaultIndexMethod: Readonly<Record<Dialect, string | undefined>> = perDialect(
  (d) => d.defaultIndexMethod,
);

/**
 * Whether the dialect can write the index's method: PostgreSQL's hash
 * indexes hold one column and are never unique.
 */
export function writableMethod(index: Index, dialect: Dialect): boolean {
  const method = index.type?.toLowerCase();
  const rules = sqlDialects[dialect];
  return method !== undefined && rules.indexMethods.has(method) && rules.methodFits(index, method);
}

/**
 * The kind the dialect writes before INDEX for the index's method (FULLTEXT,
 * SPATIAL), or undefined: such a key is never unique and holds columns only.
 */
export function indexKind(index: Index, dialect: Dialect): string | undefined {
  const method = index.type?.toLowerCase();
  if (method === undefined || !sqlDialects[dialect].indexKinds?.has(method)) return undefined;
  if (index.unique || index.pk || index.parts.some(isExpressionKey)) return undefined;
  return method.toUpperCase();
}

export const methodOmitted = (label: string, method: string, dialect: Dialect): string =>
  `${label}: index method ${method} omitted in ${dialect}.`;

/**
 * Names a server gives indexes of its own making, which no script may write:
 * SQLite's indexes behind UNIQUE and PRIMARY KEY constraints (it refuses any
 * other index by such a name), and MySQL's one name for every primary key.
 */
export function isEngineIndexName(name: string | undefined, pk: boolean): boolean {
  if (name === undefined) return false;
  return /^sqlite_autoindex_/i.test(name) || (pk && name === "PRIMARY");
}

/** The name a server gives a table's primary key when it is not told one. */
export function serverPrimaryName(table: Pick<Table, "name">, dialect: Dialect): string | undefined {
  return sqlDialects[dialect].serverPrimaryName(table);
}

/**
 * Whether `name` is one a primary key gets when the document leaves it
 * unnamed: the server's own, or the one the scripts write (after the table,
 * or for a key index after its columns too).
 */
export function isUnnamedPrimaryName(
  table: Pick<Table, "name">,
  index: Pick<Index, "parts" | "pk">,
  name: string,
  dialect: Dialect,
): boolean {
  return (
    name === serverPrimaryName(table, dialect) ||
    name === scriptKeyNames.primary(table.name, dialect) ||
    name === scriptKeyNames.index(table.name, index, dialect)
  );
}

/**
 * Whether `name` is one the scripts give an index that the document leaves
 * unnamed: the CREATE script's, numbered by its place in the table
 * (table_idx_2), or the ALTER script's, after its parts (table_a_b_idx).
 */
export function isUnnamedIndexName(
  table: Pick<Table, "name">,
  index: Pick<Index, "parts" | "pk">,
  name: string,
  dialect: Dialect,
): boolean {
  if (name.endsWith("_idx")) return name === scriptKeyNames.index(table.name, index, dialect);
  const place = /_idx_([1-9][0-9]*)$/.exec(name);
  return place !== null && name === fittedName(table.name, `idx_${place[1]}`, dialect);
}

/** Whether `name` ends as one of the names of `isUnnamedReferenceName` does: most names end otherwise. */
export function endsAsUnnamedReference(name: string): boolean {
  return /_(?:fkey[0-9]*|fk_[1-9][0-9]*|ibfk_[1-9][0-9]*)$/.test(name);
}

/**
 * The form of the name a reference the document leaves unnamed gets that `name` has, from `table` (its
 * name) on `columns`, as the name that form gives other names: the ALTER script's (table_a_fkey),
 * PostgreSQL's own, numbered past the first of a name (table_a_fkey1), or the CREATE script's, numbered
 * by its place in the schema (table_a_fk_2); undefined for any other name.
 */
export function unnamedReferenceForm(
  table: string,
  columns: readonly string[],
  name: string,
  dialect: Dialect,
): ((table: string, columns: readonly string[]) => string) | undefined {
  // Most names are a user's own: the forms' endings are looked at before any name is made.
  if (!endsAsUnnamedReference(name)) return undefined;
  if (name === scriptKeyNames.reference(table, columns, dialect))
    return (t, c) => scriptKeyNames.reference(t, c, dialect);
  const server = sqlDialects[dialect].serverObjectName;
  const numbered = /_fkey([1-9][0-9]*)$/.exec(name);
  const suffix = `fkey${numbered?.[1] ?? ""}`;
  if (server && (numbered || name.endsWith("_fkey")) && name === server(table, columns, suffix))
    return (t, c) => server(t, c, suffix);
  const place = /_fk_([1-9][0-9]*)$/.exec(name);
  if (place !== null && name === fittedName(table, `${columns.join("_")}_fk_${place[1]}`, dialect))
    return (t, c) => fittedName(t, `${c.join("_")}_fk_${place[1]}`, dialect);
  return undefined;
}

/**
 * Whether `name` is one a reference the document leaves unnamed gets, from `table` (its name) on
 * `columns`: one of `unnamedReferenceForm`'s, or MariaDB's, numbered within the table (table_ibfk_1,
 * under any table's name).
 */
export function isUnnamedReferenceName(
  table: string,
  columns: readonly string[],
  name: string,
  dialect: Dialect,
): boolean {
  if (unnamedReferenceForm(table, columns, name, dialect) !== undefined) return true;
  // MariaDB renames its table_ibfk_1 with the table: a document renamed since it was read holds it
  // under the old table's name, which the database no longer has.
  return dialect === "mysql" && /._ibfk_[1-9][0-9]*$/.test(name);
}

/**
 * The name a database holds for a reference named `name` on `table` (its name): MariaDB renames a
 * reference named `<old>_ibfk_<n>` to `<table>_ibfk_<n>` with its table, so a document renamed since
 * its read holds it under the old table's name. The scripts write and drop it under the held one.
 */
export function heldReferenceName(table: string, name: string, dialect: Dialect): string {
  if (dialect !== "mysql") return name;
  const at = name.lastIndexOf("_ibfk_");
  if (at <= 0 || !/^[1-9][0-9]*$/.test(name.slice(at + 6)) || name.slice(0, at) === table) return name;
  return `${table}${name.slice(at)}`;
}

/**
 * The form of the name a table's check the document leaves unnamed gets that `name` has, as the name
 * that form gives another table (its name): the ALTER script's, after its expression
 * (table_1a2b3c4d_check), or PostgreSQL's for a check of more than one column, numbered past the first
 * (table_check, table_check1); undefined for any other name.
 */
export function unnamedCheckForm(
  table: Pick<Table, "name" | "columns">,
  name: string,
  dialect: Dialect,
): ((table: string) => string) | undefined {
  // A hash of fewer digits is as likely a column's name (t_c_check), which a check of that column has.
  const hashed = /_([0-9a-f]{6,8})_check$/.exec(name);
  if (
    hashed !== null &&
    name === fittedName(table.name, `${hashed[1]}_check`, dialect) &&
    !table.columns.some((c) => c.name === hashed[1])
  )
    return (t) => fittedName(t, `${hashed[1]}_check`, dialect);
  const server = sqlDialects[dialect].serverObjectName;
  const numbered = /_check([1-9][0-9]*)?$/.exec(name);
  const suffix = `check${numbered?.[1] ?? ""}`;
  if (server && numbered !== null && name === server(table.name, [], suffix)) return (t) => server(t, [], suffix);
  return undefined;
}

/**
 * Whether `name` is one a table's check the document leaves unnamed gets: one of `unnamedCheckForm`'s,
 * or MariaDB's, numbered within the table (CONSTRAINT_1).
 */
export function isUnnamedCheckName(table: Pick<Table, "name" | "columns">, name: string, dialect: Dialect): boolean {
  if (unnamedCheckForm(table, name, dialect) !== undefined) return true;
  return dialect === "mysql" && /^CONSTRAINT_[1-9][0-9]*$/.test(name);
}

/** Whether `name` is one a server gives a unique key on `column` when it is not told one. */
export function isServerUniqueName(
  table: Pick<Table, "name">,
  dialect: Dialect,
  column: string,
  name: string,
): boolean {
  return (
    name === `${table.name}_${column}_key` ||
    name === fittedName(table.name, `${column}_key`, dialect) ||
    name === sqlDialects[dialect].serverObjectName?.(table.name, [column], "key") ||
    (sqlDialects[dialect].uniqueNamedAsColumn && name === column)
  );
}

/**
 * A schema read from a database or an SQL file as a person would write it:
 * each key once. A key of one column is that column's setting, and its index
 * goes, unless it has a name of its own or a method, when the index alone
 * says it; a primary key of several columns is one index marked pk. A name
 * the server would give the key anyway (or the engine made up) is left out.
 */
export function keysWrittenOnce(schema: Schema, dialect: Dialect): Schema {
  return {
    ...schema,
    tables: schema.tables.map((table) => {
      const columns = new Map(table.columns.map((c) => [c.name, { ...c }]));
      const indexes: Index[] = [];
      const nameOf = (index: Index, column: string | undefined) => {
        const given =
          index.name === undefined || isEngineIndexName(index.name, index.pk)
            ? undefined
            : index.pk
              ? index.name === serverPrimaryName(table, dialect)
              : index.unique && column !== undefined && isServerUniqueName(table, dialect, column, index.name);
        return given === undefined || given ? undefined : index.name;
      };
      const plainIndex = (index: Index) =>
        (index.type === undefined || index.type.toLowerCase() === defaultIndexMethod[dialect]) &&
        index.note === undefined;
      // A column's unique key with a name or method of its own is written as its index, so another key of
      // the column under the server's name (which the server numbered past it) stays an index too.
      const ownKeyed = new Set<string>();
      for (const index of table.indexes) {
        const column = soleColumn(index);
        if (
          index.unique &&
          !index.pk &&
          column !== undefined &&
          (nameOf(index, column) !== undefined || !plainIndex(index))
        )
          ownKeyed.add(column);
      }
      for (const index of table.indexes) {
        const column = soleColumn(index);
        const name = nameOf(index, column);
        const plain = index.type === undefined || index.type.toLowerCase() === defaultIndexMethod[dialect];
        const target = column === undefined ? undefined : columns.get(column);
        const second = index.unique && !index.pk && column !== undefined && ownKeyed.has(column);
        if (
          (index.pk || index.unique) &&
          name === undefined &&
          plain &&
          target &&
          index.note === undefined &&
          !second
        ) {
          if (index.pk) target.pk = true;
          else target.unique = true;
          continue;
        }
        // An index kept for its name or method is the key: the column does not say it again.
        if (target && index.pk) target.pk = false;
        else if (target && index.unique) target.unique = false;
        const { name: _, ...rest } = index;
        const written: Index = name === undefined ? rest : { ...rest, name };
        // "[pk]" says unique.
        if (written.pk) written.unique = false;
        indexes.push(written);
      }
      return { ...table, columns: table.columns.map((c) => columns.get(c.name)!), indexes };
    }),
  };
}

/** The index's name unless the engine made it up. */
export function ownIndexName(index: Index): string | undefined {
  return isEngineIndexName(index.name, index.pk) ? undefined : index.name;
}

function soleColumn(index: Index): string | undefined {
  const [part] = index.parts;
  return index.parts.length === 1 && "column" in part ? part.column : undefined;
}

/** A table's keys and indexes, each uniqueness once (see `tableKeys`). */
export interface TableKeys {
  /** The primary key's columns (a key text's column; expression parts left out), empty when there is none. */
  primaryKey: string[];
  /** The primary-key index, when the table has one. */
  primaryIndex?: Index;
  /** Its name, unless absent or made up by the engine. */
  primaryName?: string;
  /** Columns whose uniqueness is written with the column. */
  uniqueColumns: ReadonlySet<string>;
  /** Unique keys of several columns the engine alone named: the table's UNIQUE (…) constraints. */
  uniqueConstraints: string[][];
  /** Indexes to write on their own, with their places among the table's indexes (from 0). */
  indexes: Array<{ index: Index; position: number }>;
}

/**
 * The one rule for a table's keys: a column's `unique` and a one-column unique
 * index on exactly that column are one key, written under the index's name
 * when it has one of its own, else with the column; an index the engine made
 * by itself is never written as an index: one of one column is the column's
 * uniqueness, one of several the table's UNIQUE (…). The primary-key index is
 * the primary key.
 */
export function tableKeys(table: Table): TableKeys {
  const primaryIndex = table.indexes.find((i) => i.pk);
  const primaryKey = primaryIndex
    ? primaryIndex.parts.flatMap((p) => {
        const column = "column" in p ? p.column : splitIndexKey(p.expression).column;
        return column !== undefined ? [column] : [];
      })
    : table.columns.filter((c) => c.pk).map((c) => c.name);
  const flagged = new Set(table.columns.filter((c) => c.unique).map((c) => c.name));
  const uniqueColumns = new Set<string>();
  const named = new Set<string>();
  const uniqueConstraints: string[][] = [];
  const indexes: TableKeys["indexes"] = [];
  table.indexes.forEach((index, position) => {
    if (index.pk) return;
    const column = index.unique ? soleColumn(index) : undefined;
    if (isEngineIndexName(index.name, false)) {
      if (column !== undefined) uniqueColumns.add(column);
      else if (index.unique) uniqueConstraints.push(index.parts.flatMap((p) => ("column" in p ? [p.column] : [])));
      return;
    }
    if (column !== undefined && flagged.has(column) && !named.has(column) && !uniqueColumns.has(column)) {
      // The column's own uniqueness: once, under the index's name when it has one.
      if (index.name === undefined) {
        uniqueColumns.add(column);
        return;
      }
      named.add(column);
    }
    indexes.push({ index, position });
  });
  for (const name of flagged) if (!named.has(name)) uniqueColumns.add(name);
  return {
    primaryKey,
    primaryIndex,
    primaryName: primaryIndex ? ownIndexName(primaryIndex) : undefined,
    uniqueColumns,
    uniqueConstraints,
    indexes,
  };
}

/** Whether a table's only key column declared of this type is the table's row number (see `SqlDialect.rowidType`). */
export function isRowidType(declared: string, dialect: Dialect): boolean {
  return sqlDialects[dialect].rowidType?.(declared) ?? false;
}

/**
 * Whether a column, were it its table's only key column, would be the
 * table's row number: declared of the rowid type, or numbering its rows,
 * which the scripts write as that type.
 */
export function isRowidKey(column: Column, dialect: Dialect): boolean {
  const rules = sqlDialects[dialect];
  return rules.rowidType !== undefined && (column.increment || rules.rowidType(column.type.raw));
}

/**
 * Whether a column of its table's primary key holds no NULL, whatever it
 * says: on a server that makes key columns NOT NULL, any; on SQLite, the
 * row number alone (`sole`: the key is this one column).
 */
export function keyColumnHoldsNoNull(column: Column, sole: boolean, dialect: Dialect): boolean {
  return !sqlDialects[dialect].nullableKeyColumns || (sole && isRowidKey(column, dialect));
}

/**
 * MySQL refuses an AUTO_INCREMENT column that no key leads with, and only
 * takes that key inside the CREATE TABLE itself: the table's first plain index
 * leading with such a column, to be written there, when neither its primary
 * key nor a UNIQUE written with the table leads with it. Undefined elsewhere.
 */
export function incrementKeyInTable(
  table: Table,
  keys: TableKeys,
  dialect: Dialect,
  numbered: (column: Column) => boolean = (c) => c.increment,
): Index | undefined {
  if (dialect !== "mysql") return undefined;
  const leading = (columns: readonly string[]) => columns[0];
  const keyed = new Set<string | undefined>([
    leading(keys.primaryKey),
    ...keys.uniqueColumns,
    ...keys.uniqueConstraints.map(leading),
  ]);
  for (const column of table.columns) {
    if (!numbered(column) || keyed.has(column.name)) continue;
    const found = keys.indexes.find(({ index }) => {
      const [part] = index.parts;
      if (part === undefined || indexKind(index, dialect) !== undefined) return false;
      const first = "column" in part ? part.column : splitIndexKey(part.expression).column;
      return first === column.name;
    });
    // One auto column per table: the first one is the one a key must lead with.
    return found?.index;
  }
  return undefined;
}

// ---- Index keys ----

/** One key of an index split into what it indexes and the options after it. */
export interface IndexKey {
  /** A column name (unquoted), or an expression. */
  column?: string;
  expression?: string;
  collate?: string;
  /** PostgreSQL's operator class. */
  opclass?: string;
  order?: "ASC" | "DESC";
  nulls?: "NULLS FIRST" | "NULLS LAST";
  /** MySQL's key on the column's first N characters (bytes for a binary column), written "(N)" after the name. */
  prefix?: number;
}

const WORD = /^[A-Za-z_][A-Za-z0-9_$]*/;
/** Words that join an expression, never a name or an operator class after a key. */
const OPERATOR_WORDS = new Set([
  "and",
  "or",
  "not",
  "is",
  "in",
  "like",
  "ilike",
  "between",
  "case",
  "when",
  "then",
  "else",
  "end",
  "null",
  "true",
  "false",
  "collate",
  "asc",
  "desc",
  "nulls",
  "similar",
  "escape",
  "as",
]);

function unquoteName(text: string): string {
  const q = text[0];
  return q === '"' || q === "`"
    ? text
        .slice(1, -1)
        .split(q + q)
        .join(q)
    : text;
}

/**
 * Splits an index key written as text (an expression part): a name (a quoted
 * one perhaps with MySQL's prefix length "(N)" right after it), a function
 * call or a parenthesised expression, then any of COLLATE, an operator class,
 * ASC or DESC and NULLS FIRST or LAST, as PostgreSQL, MySQL and SQLite write a
 * key. Any other text is one expression.
 */
export function splitIndexKey(text: string): IndexKey {
  const whole: IndexKey = { expression: text.trim() };
  const s = text.trim();
  let i: number;
  let head: IndexKey;
  if (s[0] === '"' || s[0] === "`") {
    i = closing(s, 0);
    if (i < 0) return whole;
    head = { column: unquoteName(s.slice(0, i)) };
    // Only after a quoted name: bare, name(10) reads as a call.
    const prefix = /^\s*\(\s*(\d+)\s*\)/.exec(s.slice(i));
    if (prefix) {
      head.prefix = Number(prefix[1]);
      i += prefix[0].length;
    }
  } else if (s[0] === "(") {
    i = closing(s, 0);
    if (i < 0) return whole;
    head = { expression: s.slice(0, i) };
  } else {
    const word = WORD.exec(s);
    if (!word || OPERATOR_WORDS.has(word[0].toLowerCase())) return whole;
    i = word[0].length;
    // A function call, its name perhaps qualified.
    let j = i;
    while (s[j] === "." && WORD.test(s.slice(j + 1))) j += 1 + WORD.exec(s.slice(j + 1))![0].length;
    if (s[j] === "(") {
      const end = closing(s, j);
      if (end < 0) return whole;
      i = end;
      head = { expression: s.slice(0, i) };
    } else if (j !== i) return whole;
    else head = { column: word[0] };
  }
  const rest = s.slice(i).trim().split(/\s+/).filter(Boolean);
  if (i < s.length && !/^\s/.test(s.slice(i))) return whole;
  let k = 0;
  const next = () => rest[k]?.toLowerCase();
  if (next() === "collate" && rest[k + 1] !== undefined) {
    head.collate = rest[k + 1];
    k += 2;
  }
  const word = rest[k];
  if (
    word !== undefined &&
    WORD.test(word) &&
    WORD.exec(word)![0] === word &&
    !OPERATOR_WORDS.has(word.toLowerCase())
  ) {
    head.opclass = word;
    k++;
  }
  if (next() === "asc" || next() === "desc") head.order = rest[k++].toUpperCase() as IndexKey["order"];
  if (next() === "nulls" && (rest[k + 1]?.toLowerCase() === "first" || rest[k + 1]?.toLowerCase() === "last")) {
    head.nulls = `NULLS ${rest[k + 1].toUpperCase()}` as IndexKey["nulls"];
    k += 2;
  }
  return k === rest.length ? head : whole;
}

/** One index key as the dialect writes it, and what of it does not carry over. */
export function indexKeySql(
  part: IndexPart,
  dialect: Dialect,
  name: (column: string) => string,
): { sql: string; omitted: string[] } {
  if ("column" in part) return { sql: name(part.column), omitted: [] };
  const key = splitIndexKey(part.expression);
  const omitted: string[] = [];
  let sql = key.column !== undefined ? name(key.column) : `(${key.expression})`;
  const carries = sqlDialects[dialect].keyOptions;
  if (key.prefix !== undefined) {
    if (carries.prefix) sql += `(${key.prefix})`;
    else omitted.push(`prefix length ${key.prefix}`);
  }
  if (key.collate !== undefined) {
    if (carries.collate) sql += ` COLLATE ${key.collate}`;
    else omitted.push(`collation ${key.collate}`);
  }
  if (key.opclass !== undefined) {
    if (carries.opclass) sql += ` ${key.opclass}`;
    else omitted.push(`operator class ${key.opclass}`);
  }
  if (key.order !== undefined) sql += ` ${key.order}`;
  if (key.nulls !== undefined) {
    if (carries.nulls) sql += ` ${key.nulls}`;
    else omitted.push(key.nulls);
  }
  return { sql, omitted };
}

/**
 * A primary key's part as the dialect writes it in PRIMARY KEY (…): MySQL and
 * SQLite take a key's order there, MySQL its prefix; PostgreSQL and SQL
 * Server only the column, so anything more is omitted and said.
 */
export function primaryKeySql(
  part: IndexPart,
  dialect: Dialect,
  name: (column: string) => string,
): { sql: string; omitted: string[] } {
  if ("column" in part) return { sql: name(part.column), omitted: [] };
  if (dialect === "mysql" || dialect === "sqlite") return indexKeySql(part, dialect, name);
  const key = splitIndexKey(part.expression);
  if (key.column === undefined) return { sql: `(${key.expression})`, omitted: [] };
  const omitted = [
    key.prefix !== undefined ? `prefix length ${key.prefix}` : undefined,
    key.collate !== undefined ? `collation ${key.collate}` : undefined,
    key.opclass !== undefined ? `operator class ${key.opclass}` : undefined,
    key.order,
    key.nulls,
  ].filter((o): o is string => o !== undefined);
  return { sql: name(key.column), omitted };
}

/**
 * A MySQL key as its reader and its SQL-file import write it: the column in
 * backquotes, "(N)" for a prefix, " DESC" when descending; a plain column
 * is a column part.
 */
export function mysqlKeyPart(column: string, prefix: number | undefined, descending: boolean): IndexPart {
  if (prefix === undefined && !descending) return { column };
  return {
    expression: `${backtickQuoted(column)}${prefix !== undefined ? `(${prefix})` : ""}${descending ? " DESC" : ""}`,
  };
}

/** A key on a column's prefix as `mysqlKeyPart` writes it (`name`(10) DESC), read back; undefined for any other part. */
export function mysqlPrefixKey(
  expression: string,
): { column: string; prefix: number; descending: boolean } | undefined {
  const key = /^`((?:[^`]|``)*)`\((\d+)\)( DESC)?$/.exec(expression);
  return key
    ? { column: key[1].replace(/``/g, "`"), prefix: Number(key[2]), descending: key[3] !== undefined }
    : undefined;
}

/**
 * An index key's expression as the diff compares it: by the rule a default's
 * expression is compared by, without parentheses around the whole of it,
 * which a script adds and SQLite keeps as written, and spelt alike however a
 * reader or an import spaces its tokens.
 */
export function indexExpressionKey(expression: string): string {
  return castColumnsBare(expressionKey(withoutOuterParens(expression)));
}

/**
 * A check's expression as the diff compares it: blanks and case as for an
 * index key, and on PostgreSQL and MySQL the form that the text written and
 * the text the server shows of it both reduce to (`checkForm`). A text that
 * form does not read is taken as PostgreSQL settles it: it shows a column's
 * IN list as (ARRAY['a'::character varying, …])::text[], and that text run
 * again as ARRAY[('a'::character varying)::text, …]: the first is turned
 * into the second.
 */
export function checkExpressionKey(expression: string, dialect: Dialect): string {
  if (dialect !== "postgres" && dialect !== "mysql") return indexExpressionKey(expression);
  const form = checkForm(expression, dialect);
  if (form !== undefined) return form;
  return indexExpressionKey(dialect === "postgres" ? castArraysSpread(expression) : expression);
}

/**
 * PostgreSQL writes a cast column in parentheses, (name)::text, except in the
 * pretty form its catalog reads give, name::text: both as the latter. Works on
 * an expression key, quotes kept.
 */
function castColumnsBare(key: string): string {
  if (!key.includes(")::")) return key;
  let out = "";
  for (let i = 0; i < key.length; i++) {
    const c = key[i];
    if (c === "'") {
      const end = closing(key, i);
      if (end < 0) return out + key.slice(i);
      out += key.slice(i, end);
      i = end - 1;
      continue;
    }
    if (c === "(") {
      const m = /^\(([a-z_][a-z0-9_$]*|"(?:[^"]|"")*")\)::/.exec(key.slice(i));
      if (m) {
        out += `${m[1]}::`;
        i += m[0].length - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

/** (ARRAY[x::t, …])::u[] as ARRAY[(x::t)::u, …], each element a cast. */
function castArraysSpread(text: string): string {
  if (!text.includes("(ARRAY[")) return text;
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "'" || c === '"') {
      const end = closing(text, i);
      if (end < 0) return out + text.slice(i);
      out += text.slice(i, end);
      i = end - 1;
      continue;
    }
    if (text.startsWith("(ARRAY[", i)) {
      const end = bracketEnd(text, i + 6);
      const cast =
        end > 0 && text[end] === ")"
          ? /^::([A-Za-z_]\w*(?: [A-Za-z_]\w*)*(?:\(\d+(?:,\d+)?\))?)\[\]/.exec(text.slice(end + 1))
          : null;
      const elements = cast ? topLevelParts(text.slice(i + 7, end - 1)) : undefined;
      if (cast && elements && elements.every((e) => e.includes("::"))) {
        out += `ARRAY[${elements.map((e) => `(${castArraysSpread(e.trim())})::${cast[1]}`).join(", ")}]`;
        i = end + cast[0].length;
        continue;
      }
    }
    out += c;
  }
  return out;
}

/** The position after the ] that closes the [ at `open`, quotes and nesting skipped; -1 without one. */
function bracketEnd(text: string, open: number): number {
  let depth = 0;
  for (let j = open; j < text.length; j++) {
    const c = text[j];
    if (c === "'" || c === '"') {
      const end = closing(text, j);
      if (end < 0) return -1;
      j = end - 1;
    } else if (c === "[" || c === "(") depth++;
    else if ((c === "]" || c === ")") && --depth === 0) return c === "]" ? j + 1 : -1;
  }
  return -1;
}

/** The text's parts between commas outside quotes, parentheses and brackets; undefined when they do not close. */
function topLevelParts(text: string): string[] | undefined {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let j = 0; j < text.length; j++) {
    const c = text[j];
    if (c === "'" || c === '"') {
      const end = closing(text, j);
      if (end < 0) return undefined;
      j = end - 1;
    } else if (c === "(" || c === "[") depth++;
    else if (c === ")" || c === "]") depth--;
    else if (c === "," && depth === 0) {
      parts.push(text.slice(start, j));
      start = j + 1;
    }
  }
  parts.push(text.slice(start));
  return depth === 0 ? parts : undefined;
}

/** Whether the part is an expression, not a column with options after it. */
export function isExpressionKey(part: IndexPart): boolean {
  return "expression" in part && splitIndexKey(part.expression).column === undefined;
}

export const keyOptionOmitted = (label: string, option: string, dialect: Dialect): string =>
  `${label}: ${option} omitted in ${dialect}.`;
