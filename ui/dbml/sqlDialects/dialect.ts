// What one SQL dialect is to the page's scripts, imports and diff. Each
// dialect is one module implementing this (postgres, mysql, sqlite,
// sqlserver); the code that writes or reads SQL asks it instead of testing
// the dialect's name, so that a new dialect is one new module.
import type { Dialect, Index, Table } from "../model";
import type { NameLimit } from "./names";

/** What a default stands for: a text, a number, a truth value, no value (null), or SQL of its own. */
export type Meaning = { text: string } | { number: string } | { bool: boolean } | { sql: string } | null;

/** How a read of the dialect's servers gives a default back. */
export interface DefaultForms {
  /** The dialect's own forms of a value (PostgreSQL's typed literals, MariaDB's now()), or undefined. */
  own?: (text: string) => Meaning | undefined;
  /** The function that makes a character of its code, where || joins text. */
  charCall?: string;
  /** TRUE is stored as 1. */
  truthAsNumber?: boolean;
  /** A default turns into the column's type: the string 5 is the number 5. */
  coerces?: boolean;
  /** A backslash in a string literal starts an escape. */
  backslashEscapes?: boolean;
}

/** Which options after an index key the dialect writes. */
export interface KeyOptions {
  collate: boolean;
  opclass: boolean;
  nulls: boolean;
  /** A key on a leading part of its column, "(N)" after the name (MySQL). */
  prefix: boolean;
}

/** What a script's statements are made of besides the dialect's own words. */
export interface ScriptParts {
  /** A name, quoted as the script quotes names. */
  ident(name: string): string;
  /** A table's or enum's id ("s.t") as its schema and name, each quoted. */
  name(id: string): string;
  /** The unquoted parts `name` writes: [schema, name] or [name]. */
  nameParts(id: string): readonly string[];
  /** A string literal. */
  literal(text: string): string;
}

/**
 * What a schema of the document is on the dialect's servers: a schema, a
 * database of the server (MySQL), or a database file attached to the
 * connection (SQLite), which a CREATE script cannot make and so flattens
 * into the table's name.
 */
export type SchemaKind = "schema" | "database" | "attached";

/** Names of a schema's objects flattened into one name each (see `SqlDialect.flatNames`). */
export interface FlatNames {
  /** A table's: its id ("s.t"). */
  table(id: string): string;
  /** An index's, `schema` its table's schema as written in the document. */
  index(schema: string | null, name: string): string;
}

/**
 * How an enum column is typed: by a named type of its own (CREATE TYPE), by
 * its values spelt out in the column's type, or as text held to its values
 * by a check.
 */
export type EnumForm = "named" | "inline" | "checked";

/**
 * Where a column's identity clause stands: after its type, after its
 * default (MySQL's order of column options), or only with the column's
 * primary key (SQLite's INTEGER PRIMARY KEY AUTOINCREMENT).
 */
export type IdentityPlace = "type" | "default" | "key";

/**
 * Whether the dialect reads TRUE and FALSE: always, never (a default is 1 or
 * 0), or only in recent releases, so that a CREATE script, which may build
 * a file for an older one, writes 1 or 0 (`truthNumber`).
 */
export type TruthLiterals = "always" | "never" | "recent";

/** Where a table's or a column's note goes in a CREATE script, by what each form makes of it. */
export interface NoteForms {
  /** A clause of the column's definition (MySQL's COMMENT '…'). */
  columnClause?(note: string, parts: ScriptParts): string;
  /** A clause after the table's closing parenthesis. */
  tableClause?(note: string, parts: ScriptParts): string;
  /** Statements after the tables; `table` is the written name, `schema` the schema it stands in. */
  columnStatement?(table: NotedTable, column: string, note: string, parts: ScriptParts): string;
  tableStatement?(table: NotedTable, note: string, parts: ScriptParts): string;
  /** The dialect keeps no notes: the script says them in comment lines. */
  scriptComments?: boolean;
}

export interface NotedTable {
  /** The table's name as the script writes it. */
  written: string;
  /** The schema it is written in, or null for the default one. */
  schema: string | null;
  name: string;
}

/** What an ALTER TABLE drops by name. */
export type ConstraintKind = "primary" | "unique" | "check" | "reference";

/**
 * How an ALTER script changes a column in place: by its whole definition
 * again (MODIFY COLUMN), by one ALTER COLUMN per property (type, null,
 * default, identity), or by one ALTER COLUMN of its type and nullability,
 * its default left to the user.
 */
export type ColumnChange = "redefine" | "perProperty" | "typeAndNulls";

/**
 * A reference whose parent stands in the database a script runs in, its
 * child in another: `head` + that database's name + "." + `tail` is the
 * constraint; `parent` is the parent's name as written.
 */
export interface RunningDatabaseReference {
  parent: string;
  head: string;
  tail: string;
}

/** How the dialect's SQL text is split into tokens where it differs from the standard's. */
export interface Lexicon {
  /** The quotes of a name: opening and closing. */
  readonly nameQuote: { open: string; close: string };
  /** A line of its own that ends a batch (SQL Server's GO). */
  readonly batchLines?: boolean;
  /** A line that starts with a backslash is the client's own command (psql's \restrict). */
  readonly clientCommandLines?: boolean;
  /** # starts a line comment. */
  readonly hashComments?: boolean;
  /** The server runs the body of a /*!NNNNN … *\/ or /*M!NNNNNN … *\/ comment as SQL. */
  readonly executableComments?: boolean;
  /** $tag$ … $tag$ quotes text. */
  readonly dollarQuotes?: boolean;
  /** The letter before a quote that makes a string whose backslashes escape (PostgreSQL's E'…'). */
  readonly escapePrefix?: string;
  /** The letter before a quote that makes a national string (SQL Server's N'…'). */
  readonly nationalPrefix?: string;
  /** A backslash escapes in every '…' and "…" (MySQL's default mode). */
  readonly backslashEscapes?: boolean;
  /**
   * An unquoted name as the server takes it, quoted (PostgreSQL folds it to
   * lower case); undefined where it stays as written.
   */
  bareName?(word: string): string;
}

export interface SqlDialect {
  readonly id: Dialect;
  /** A name in the dialect's own quotes. */
  quote(name: string): string;
  readonly lexicon: Lexicon;
  /** A name in the quotes ALTER scripts write. */
  alterQuote(name: string): string;
  /**
   * Words a script quotes as names beyond those every dialect reserves and
   * the lint's lists: the dialect's own keywords, and those its servers
   * refuse as bare names.
   */
  readonly scriptReservedWords: string;
  readonly schemaKind: SchemaKind;
  /**
   * Where a schema is an attached database file, which no script makes: the
   * one name of the main database that a table or index of a named schema
   * has. Every script and the diff name them so.
   */
  readonly flatNames?: FlatNames;
  /** The schema a name stands in when it names none. */
  readonly defaultSchema?: string;
  /** The statement that makes a schema before its tables, or the warning why none is made. */
  createSchema(name: string, parts: ScriptParts): { sql: string } | { warning: string } | undefined;
  /**
   * The statement that makes a sequence a default draws from where the
   * database lacks it (its name's parts), for a dialect whose defaults name
   * sequences the model does not hold.
   */
  createSequence?(name: readonly string[], parts: ScriptParts): string;
  /** The longest name a server keeps; undefined for no limit. */
  readonly nameLimit?: NameLimit;
  /** A string literal, national where the dialect has such literals (SQL Server's N'…'). */
  stringLiteral(text: string): string;
  /** A value as a literal its servers read back to the same bytes (see `sqlValueLiteral`). */
  valueLiteral(text: string, binary: boolean): string;
  /** Type names whose values are bytes. */
  readonly byteTypes: ReadonlySet<string>;
  /** The clause that makes a column number its rows. */
  readonly identityClause: string;
  readonly identityPlace: IdentityPlace;
  /**
   * Whether a type written so makes a table's only key column the table's
   * row number (SQLite's rowid): such a column takes integers only and is
   * never NULL, declared so or not.
   */
  rowidType?(declared: string): boolean;
  /**
   * Whether a primary key's columns may hold NULL (SQLite's, kept for old
   * databases, but for the row number): every other server makes them NOT NULL.
   */
  readonly nullableKeyColumns?: boolean;
  /** Types that number their rows by themselves (PostgreSQL's serial), each to the type it stands for. */
  readonly serialTypes?: ReadonlyMap<string, string>;
  readonly enumForm: EnumForm;
  /** The text type of a checked enum column in a CREATE script. */
  readonly enumTextType?: string;
  readonly truthLiterals: TruthLiterals;
  /** The type a script writes for one the dialect's columns cannot hold as written, or undefined. */
  heldType?(type: string): string | undefined;
  readonly notes: NoteForms;
  /** A column's or a key's change rebuilds its table: a new one, the rows copied, the old one dropped. */
  readonly rebuildsTables: boolean;
  /** How a column is changed where its table is not rebuilt. */
  readonly columnChange?: ColumnChange;
  /** The words of ALTER TABLE before a new column's definition. */
  readonly addColumn: string;
  /** The statement that moves a table (its written name) to another schema (quoted), where one can. */
  moveTable?(table: string, schema: string): string;
  /**
   * The statement that renames a table, `current` its id after any move. A
   * dialect whose schemas are databases renames and moves in one.
   */
  renameTable(current: string, target: { id: string; name: string }, parts: ScriptParts): string;
  renameColumn(table: string, from: string, to: string, parts: ScriptParts): string;
  /**
   * The server keeps a key's name through a rename of its table or column, where the name was made
   * of them: the statement that gives the key the name it is made of now. `id` is the table's id
   * after the rename, `schema` its schema (the default one when it names none); an index is named
   * within its table (SQL Server, MySQL) or its schema (PostgreSQL), a constraint within its table
   * (PostgreSQL) or its schema (SQL Server).
   */
  renameKey?(
    key: { schema: string; table: string; id: string; from: string; to: string; index: boolean },
    parts: ScriptParts,
  ): string;
  /**
   * An ALTER script's statements as the runs it is made of: in a
   * transaction, the enum values added in one of their own before it (a
   * value added cannot be used in its transaction), or with the checks
   * that a rebuild needs around it. Without it, the statements alone.
   */
  scriptFrame?(statements: string[], frame: { enumAdditions: string[]; rebuilds: boolean }): string[][];
  readonly defaultForms: DefaultForms;
  /** A referential action (upper case) as the dialect writes it. */
  actionSql(action: string): string;
  /** A referential action (lower case) as the servers hold it, so that the diff sees one where they see one. */
  actionHeld(action: string): string;
  /** Whether the servers keep an index's method, so that a different one is a difference. */
  readonly keepsIndexMethod: boolean;
  /** Access methods written after USING. */
  readonly indexMethods: ReadonlySet<string>;
  /** The method an index gets where none is named. */
  readonly defaultIndexMethod?: string;
  /** Whether the dialect can write this index with its method (a known one). */
  methodFits(index: Index, method: string): boolean;
  /**
   * Methods written as a kind of index before INDEX, not after USING
   * (MySQL's FULLTEXT and SPATIAL): never unique, keys on columns only.
   */
  readonly indexKinds?: ReadonlySet<string>;
  readonly keyOptions: KeyOptions;
  /** The name a server gives a table's primary key when it is not told one. */
  serverPrimaryName(table: Pick<Table, "name">): string | undefined;
  /**
   * The name the server gives a key it is not told one for, `taken` the
   * names its table's indexes have; undefined where it makes up its own.
   */
  unnamedKeyName?(
    table: string,
    columns: readonly string[],
    pk: boolean,
    taken: ReadonlySet<string | undefined>,
  ): string;
  /**
   * The name the server makes for a constraint of `table` over `columns`
   * ending in `label` ("key", "excl", "fkey") when it is not told one;
   * absent where it names them otherwise.
   */
  serverObjectName?(table: string, columns: readonly string[], label: string): string;
  /** Whether the server names a column's check after the column. */
  readonly checkNamedAsColumn: boolean;
  /** Whether a read of the servers gives an index key's order (DESC, NULLS FIRST or LAST). */
  readonly readsKeyOrder: boolean;
  /** Whether the server names a unique key of one column after the column alone. */
  readonly uniqueNamedAsColumn: boolean;
  /** Whether the server names a unique key it is not told a name for as the scripts name one (table_column_key). */
  readonly uniqueNamedAsScripts: boolean;
  /**
   * Whether the server holds a unique constraint apart from a unique index
   * that no constraint holds, each dropped its own way: a read marks the
   * constraints (`Index.constraint`).
   */
  readonly uniqueConstraintsApart?: boolean;
  /** The one name every primary key has: a primary key is then never named, and no other index may take it. */
  readonly fixedPrimaryName?: string;
  /** Whether a column's definition may name its keys; where not, they are the table's constraints. */
  readonly namedColumnKeys: boolean;
  /**
   * Whether the server keeps a column's default, check and unique key as
   * constraints that it names at random when not told a name, and that block
   * dropping or retyping the column: the scripts name them, so that a later
   * script can drop them.
   */
  readonly columnConstraintsNamed?: boolean;
  /** The clause of ALTER TABLE that drops a table's key, check or reference by its name. */
  dropConstraint(kind: ConstraintKind, name: string): string;
  /** Whether DROP INDEX names the index's table. */
  readonly dropIndexOnTable: boolean;
  /** Where CREATE INDEX says USING and the method: after the index's name, or after the table's. */
  readonly methodPlace?: "name" | "table";
  /** Whether an index's key may be an expression. */
  readonly expressionKeys: boolean;
  /** Whether ALTER TABLE adds and drops constraints; where not, a table's references and checks come with its CREATE TABLE. */
  readonly alterConstraints: boolean;
  /**
   * The statements that add a reference whose parent is in the database the
   * script runs in, where schemas are databases: the server would look for an
   * unqualified parent in the child's database, so the statement names the
   * parent's database, known only when the script runs.
   */
  addReferenceInRunningDatabase?(
    child: string,
    ref: RunningDatabaseReference,
    literal: (text: string) => string,
  ): string;
  /** Referential actions (upper case) the servers parse but do not keep. */
  readonly unkeptActions: ReadonlySet<string>;
  /** Whether a reference keeps an index of its child that leads with its columns, which cannot be dropped while it stands. */
  readonly referenceHoldsIndex: boolean;
}
