// One canonical spelling of a column type per dialect, for comparing types
// (lint, diff) and for translating them between dialects (CREATE scripts).

import type { ColumnType, Dialect } from "./model";

export const dialects: readonly Dialect[] = ["postgres", "mysql", "sqlite", "mssql"];

function aliasMap(entries: Record<string, string>): ReadonlyMap<string, string> {
  return new Map(Object.entries(entries));
}

/** Lower-case type name → canonical name, per dialect. */
export const typeAliases: Readonly<Record<Dialect, ReadonlyMap<string, string>>> = {
  postgres: aliasMap({
    int: "integer",
    int4: "integer",
    int2: "smallint",
    int8: "bigint",
    serial: "integer",
    serial4: "integer",
    smallserial: "smallint",
    serial2: "smallint",
    bigserial: "bigint",
    serial8: "bigint",
    bool: "boolean",
    "character varying": "varchar",
    character: "char",
    float4: "real",
    float8: "double precision",
    decimal: "numeric",
    timestamptz: "timestamp with time zone",
    timestamp: "timestamp without time zone",
    timetz: "time with time zone",
    time: "time without time zone",
  }),
  mysql: aliasMap({
    int4: "int",
    int8: "bigint",
    integer: "int",
    bool: "tinyint(1)",
    boolean: "tinyint(1)",
    numeric: "decimal",
    dec: "decimal",
    "double precision": "double",
    "character varying": "varchar",
    int1: "tinyint",
    int2: "smallint",
    int3: "mediumint",
    middleint: "mediumint",
    float4: "float",
    float8: "double",
    fixed: "decimal",
    character: "char",
  }),
  sqlite: aliasMap({
    int: "integer",
    int4: "integer",
    int8: "integer",
    bigint: "integer",
    smallint: "integer",
    tinyint: "integer",
    bool: "integer",
    boolean: "integer",
    varchar: "text",
    "character varying": "text",
    char: "text",
    clob: "text",
    double: "real",
    "double precision": "real",
    float: "real",
    decimal: "numeric",
  }),
  mssql: aliasMap({
    integer: "int",
    dec: "decimal",
    numeric: "decimal",
    "double precision": "float",
    "character varying": "varchar",
    "national character varying": "nvarchar",
  }),
};

export type TypeEquivalent = Readonly<Record<Dialect, string>>;

/** One type in the four dialects; lookups take the first matching row. */
export const typeEquivalents: readonly TypeEquivalent[] = [
  ["bigint", "bigint", "integer", "bigint"],
  ["text", "text", "text", "nvarchar(max)"],
  ["smallint", "smallint", "integer", "smallint"],
  ["integer", "int", "integer", "int"],
  ["boolean", "tinyint(1)", "integer", "bit"],
  ["varchar", "varchar", "text", "varchar"],
  ["char", "char", "text", "char"],
  ["numeric", "decimal", "numeric", "decimal"],
  ["real", "float", "real", "real"],
  ["double precision", "double", "real", "float"],
  ["date", "date", "text", "date"],
  ["time without time zone", "time", "text", "time"],
  ["timestamp without time zone", "datetime", "text", "datetime2"],
  ["timestamp with time zone", "timestamp", "text", "datetimeoffset"],
  ["uuid", "char(36)", "text", "uniqueidentifier"],
  ["json", "json", "text", "nvarchar(max)"],
  ["jsonb", "json", "text", "nvarchar(max)"],
  ["bytea", "blob", "blob", "varbinary(max)"],
].map(([postgres, mysql, sqlite, mssql]) => Object.freeze({ postgres, mysql, sqlite, mssql }));

function wordSet(words: string): ReadonlySet<string> {
  return new Set(words.trim().split(/\s+/));
}

/** Words that need quoting as identifiers, lower case, per dialect. */
export const reservedWords: Readonly<Record<Dialect, ReadonlySet<string>>> = {
  postgres: wordSet(`
    all analyse analyze and any array as asc asymmetric authorization binary both case cast check
    collate collation column concurrently constraint create cross current_catalog current_date
    current_role current_schema current_time current_timestamp current_user default deferrable desc
    distinct do else end except false fetch for foreign freeze from full grant group having ilike in
    initially inner intersect into is isnull join lateral leading left like limit localtime
    localtimestamp natural not notnull null offset on only or order outer overlaps placing primary
    references returning right select session_user similar some symmetric system_user table
    tablesample then to trailing true union unique user using variadic verbose when where window with`),
  mysql: wordSet(`
    accessible add all alter analyze and as asc asensitive before between bigint binary blob both by
    call cascade case change char character check collate column condition constraint continue
    convert create cross cube cume_dist current_date current_time current_timestamp current_user
    cursor database databases day_hour day_microsecond day_minute day_second dec decimal declare
    default delayed delete dense_rank desc describe deterministic distinct distinctrow div double drop
    dual each else elseif empty enclosed escaped except exists exit explain false fetch first_value
    float float4 float8 for force foreign from fulltext function generated get grant group grouping
    groups having high_priority hour_microsecond hour_minute hour_second if ignore in index infile
    inner inout insensitive insert int int1 int2 int3 int4 int8 integer intersect interval into
    io_after_gtids io_before_gtids is iterate join json_table key keys kill lag last_value lateral
    lead leading leave left like limit linear lines load localtime localtimestamp lock long longblob
    longtext loop low_priority match maxvalue mediumblob mediumint mediumtext middleint
    minute_microsecond minute_second mod modifies natural no_write_to_binlog not nth_value ntile null
    numeric of on optimize optimizer_costs option optionally or order out outer outfile over
    partition percent_rank precision primary procedure purge qualify range rank read read_write reads
    real recursive references regexp release rename repeat replace require resignal restrict return
    revoke right rlike row row_number rows schema schemas second_microsecond select sensitive
    separator set show signal smallint spatial specific sql sql_big_result sql_calc_found_rows
    sql_small_result sqlexception sqlstate sqlwarning ssl starting stored straight_join system table
    tablesample terminated then tinyblob tinyint tinytext to trailing trigger true undo union unique
    unlock unsigned update usage use using utc_date utc_time utc_timestamp values varbinary varchar
    varcharacter varying virtual when where while window with write xor year_month zerofill`),
  sqlite: wordSet(`
    abort action add after all alter always analyze and as asc attach autoincrement before begin
    between by cascade case cast check collate column commit conflict constraint create cross current
    current_date current_time current_timestamp database default deferrable deferred delete desc
    detach distinct do drop each else end escape except exclude exclusive exists explain fail filter
    first following for foreign from full generated glob group groups having if ignore immediate in
    index indexed initially inner insert instead intersect into is isnull join key last left like
    limit match materialized natural no not nothing notnull null nulls of offset on or order others
    outer over partition plan pragma preceding primary query raise range recursive references regexp
    reindex release rename replace restrict returning right rollback row rows savepoint select set
    table temp temporary then ties to transaction trigger unbounded union unique update using vacuum
    values view virtual when where window with without`),
  mssql: wordSet(`
    add all alter and any as asc authorization backup begin between break browse bulk by cascade case
    check checkpoint close clustered coalesce collate column commit compute constraint contains
    containstable continue convert create cross current current_date current_time current_timestamp
    current_user cursor database dbcc deallocate declare default delete deny desc disk distinct
    distributed double drop dump else end errlvl escape except exec execute exists exit external
    fetch file fillfactor for foreign freetext freetexttable from full function goto grant group
    having holdlock identity identity_insert identitycol if in index inner insert intersect into is
    join key kill label left like lineno load merge national nocheck nonclustered not null nullif of
    off offsets on open opendatasource openquery openrowset openxml option or order outer over percent
    pivot plan precision primary print proc procedure public raiserror read readtext reconfigure
    references replication restore restrict return revert revoke right rollback rowcount rowguidcol
    rule save schema securityaudit select semantickeyphrasetable semanticsimilaritydetailstable
    semanticsimilaritytable session_user set setuser shutdown some statistics system_user table
    tablesample textsize then to top tran transaction trigger truncate try_convert tsequal union
    unique unpivot update updatetext use user values varying view waitfor when where while with
    writetext`),
};

/** A normalised type cut into its name, its parenthesised arguments and what follows. */
interface TypeParts {
  name: string;
  /** "(…)" or "". */
  args: string;
  rest: string;
}

const ZONE_PHRASES = ["with time zone", "without time zone"];
const STORAGE_CLASSES = new Set(["text", "integer", "real", "blob", "numeric"]);

function typeText(type: string | ColumnType): string {
  if (typeof type === "string") return type;
  if (!type.raw.startsWith('"')) return type.raw;
  let text = type.base;
  if (type.args.length > 0) text += `(${type.args.join(",")})`;
  if (type.array) text += "[]";
  return text;
}

function tidy(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/\s+/g, " ")
    .replace(/ ?([()[\],]) ?/g, "$1");
}

/** Splits tidied text; null when it has no name to split off. */
function splitType(text: string): TypeParts | null {
  const name = /^[^([\]]*/.exec(text)![0];
  if (name === "") return null;
  let rest = text.slice(name.length);
  const args = /^\([^)]*\)/.exec(rest)?.[0] ?? "";
  rest = rest.slice(args.length);
  return { name, args, rest };
}

/** Puts the arguments before " with…" (time-zone phrase) or at the end. */
function withArgs(name: string, args: string): string {
  if (args === "") return name;
  const at = name.indexOf(" with");
  return at < 0 ? name + args : name.slice(0, at) + args + name.slice(at);
}

/** The canonical lower-case form of a type within one dialect. */
export function normalizeType(type: string | ColumnType, dialect: Dialect): string {
  const text = tidy(typeText(type));
  const parts = splitType(text);
  if (parts === null) return text;
  let { name, args, rest } = parts;
  const trimmed = rest.trim();
  const phrase = ZONE_PHRASES.find((p) => trimmed.startsWith(p));
  if (phrase !== undefined) {
    name = `${name} ${phrase}`;
    rest = trimmed.slice(phrase.length);
  }
  // MySQL's attributes after a type without arguments ("integer unsigned") are no part of its name.
  const attributes = dialect === "mysql" ? /(?: (?:unsigned|signed|zerofill))+$/.exec(name) : null;
  if (attributes) {
    name = name.slice(0, attributes.index);
    rest = attributes[0] + rest;
  }
  name = typeAliases[dialect].get(name) ?? name;
  if (dialect === "postgres" && name === "float") [name, args] = [postgresFloat(args), ""];
  // A precision alone has a scale of 0, as the servers read it back; MariaDB's decimal alone is decimal(10,0).
  if ((name === "numeric" || name === "decimal") && dialect !== "sqlite" && /^\(\d+\)$/.test(args))
    args = `${args.slice(0, -1)},0)`;
  if (name === "decimal" && dialect === "mysql" && args === "") args = "(10,0)";
  if (dialect === "sqlite" && STORAGE_CLASSES.has(name)) args = "";
  if (dialect === "mysql" && name === "varchar") {
    const long = mysqlLongVarchar(Number(/^\((\d+)\)$/.exec(args)?.[1] ?? 0));
    if (long !== undefined) [name, args] = [long, ""];
  }
  if (
    dialect === "mysql" &&
    MYSQL_INTEGERS.has(name) &&
    !(name === "tinyint" && args === "(1)") &&
    !/zerofill/i.test(rest)
  ) {
    args = "";
    if (rest !== "" && !rest.startsWith(" ")) rest = ` ${rest}`;
  }
  return withArgs(name, args) + rest;
}

/** PostgreSQL's float(p): real up to 24 bits of precision, double precision past them and without p. */
function postgresFloat(args: string): string {
  const bits = /^\((\d+)\)$/.exec(args)?.[1];
  return bits !== undefined && Number(bits) <= 24 ? "real" : "double precision";
}

/** The most characters a utf8mb4 VARCHAR holds: 65,535 bytes a row, 4 bytes a character. */
const MYSQL_VARCHAR_MAX = 16383;

/**
 * The text type MariaDB makes of a VARCHAR longer than utf8mb4 allows, as it
 * does itself outside strict mode (which refuses it: "Column length too
 * big"); undefined for one that fits. A table in a narrower character set
 * holds such a VARCHAR, but the schema model has no place for the set: the
 * scripts write the text type, and the diff takes the two as one.
 */
export function mysqlLongVarchar(length: number): string | undefined {
  if (!(length > MYSQL_VARCHAR_MAX)) return undefined;
  return length * 4 <= 16_777_215 ? "mediumtext" : "longtext";
}

/**
 * MySQL's integer types, whose width in parentheses only says how many digits
 * a client shows (MariaDB reads int back as int(11)): no part of the type,
 * unless ZEROFILL pads to it, or tinyint(1) says a truth value.
 */
const MYSQL_INTEGERS: ReadonlySet<string> = new Set(["tinyint", "smallint", "mediumint", "int", "bigint"]);

export interface TypeConversion {
  type: string;
  warning?: string;
}

const SQLITE_DECLARED = /^(boolean|varchar|char|numeric)(?:\((\d+)(?:,(-?\d+))?\))?$/;

/** Integer limits that a declared SQLite type must fit to keep its arguments in the target. */
const NUMERIC_PRECISION: Record<Dialect, number> = { postgres: 1000, mysql: 65, sqlite: 0, mssql: 38 };
const NUMERIC_SCALE_MAX: Record<Dialect, number> = { postgres: 1000, mysql: 30, sqlite: 0, mssql: 38 };
const CHAR_LENGTH: Record<Dialect, { char: number; varchar: number }> = {
  postgres: { char: 10485760, varchar: 10485760 },
  mysql: { char: 255, varchar: 65535 },
  sqlite: { char: 0, varchar: 0 },
  mssql: { char: 8000, varchar: 8000 },
};

/** A SQLite declaration whose written form carries over, or null. */
function declaredSqliteType(input: string, target: Dialect): string | null {
  const asPostgres = normalizeType(input, "postgres");
  const match = SQLITE_DECLARED.exec(asPostgres);
  if (!match) return null;
  const [, name, first, second] = match;
  if (name === "boolean") return first === undefined ? asPostgres : null;
  if (first === undefined) return null;
  const n = Number(first);
  if (name === "numeric") {
    const s = second === undefined ? 0 : Number(second);
    if (n < 1 || n > NUMERIC_PRECISION[target]) return null;
    const fits =
      target === "postgres" ? s >= -1000 && s <= 1000 : s >= 0 && s <= Math.min(n, NUMERIC_SCALE_MAX[target]);
    return fits ? asPostgres : null;
  }
  if (second !== undefined) return null;
  const limit = CHAR_LENGTH[target][name as "char" | "varchar"];
  return n >= 1 && n <= limit ? asPostgres : null;
}

/** Translates a type between dialects through the table of equivalents. */
export function convertType(type: string, source: Dialect, target: Dialect): TypeConversion {
  if (source === target) return { type };
  let working = normalizeType(type, source);
  let column = source;
  if (source === "sqlite") {
    const declared = declaredSqliteType(type, target);
    if (declared !== null) {
      working = declared;
      column = "postgres";
    }
  }
  const parts = splitType(working);
  const bare = parts === null ? working : parts.rest.trim() === "" ? parts.name : `${parts.name} ${parts.rest.trim()}`;
  let row = typeEquivalents.find((r) => r[column] === working);
  let foundBare = false;
  if (row === undefined) {
    row = typeEquivalents.find((r) => r[column] === bare);
    foundBare = row !== undefined;
  }
  if (row === undefined) {
    return { type, warning: `Cannot convert ${type} from ${source} to ${target}; preserved original type.` };
  }
  const form = row[target];
  const converted =
    foundBare && target !== "sqlite" && !form.includes("(") && parts !== null ? withArgs(form, parts.args) : form;
  const lossy =
    (bare === "timestamp with time zone" && target !== "mssql") ||
    working === "jsonb" ||
    (target === "sqlite" && form === "text") ||
    (target === "mssql" && (working === "json" || working === "text"));
  if (!lossy) return { type: converted };
  return {
    type: converted,
    warning: `${type} is represented as ${converted} in ${target}; native semantics are not preserved.`,
  };
}
