// The schema as the user interface holds it: what parseDbml builds from DBML
// text and what the core's readers deliver as JSON (without the source
// records and the parsed-text-only keys). Keys are also the JSON keys.

/** Half-open span of UTF-16 offsets into the text a schema was parsed from. */
export interface SourceSpan {
  from: number;
  to: number;
}

export type Dialect = "postgres" | "mysql" | "sqlite" | "mssql";

export interface ProjectInfo {
  name?: string;
  note?: string;
  dialect?: Dialect;
}

export interface ColumnType {
  /** The type's source text exactly, quotes included. */
  raw: string;
  /** The unquoted name, or several names joined by ".". */
  base: string;
  /** Exact source text of each argument, without surrounding blanks. */
  args: string[];
  array: boolean;
}

export type DefaultKind = "string" | "expression" | "boolean" | "null" | "number";

export interface DefaultValue {
  kind: DefaultKind;
  value: string;
}

export interface ColumnSrc {
  /** Name token start to the last token of the column (trailing comment excluded). */
  line: SourceSpan;
  /** The name token's content (inside the quotes when quoted). */
  name: SourceSpan;
  type: SourceSpan;
  /** Opening bracket to after the closing bracket of the settings list. */
  settings?: SourceSpan;
}

export interface Column {
  name: string;
  type: ColumnType;
  pk: boolean;
  notNull: boolean;
  unique: boolean;
  increment: boolean;
  note?: string;
  /** Parsed text only. */
  check?: string;
  default?: DefaultValue;
  src?: ColumnSrc;
}

export type IndexPart = { column: string } | { expression: string };

export interface LineSrc {
  line: SourceSpan;
}

export interface Index {
  parts: IndexPart[];
  unique: boolean;
  pk: boolean;
  name?: string;
  type?: string;
  note?: string;
  /** Read from a PostgreSQL database: a unique key held as a table constraint, which drops as one. */
  constraint?: boolean;
  src?: LineSrc;
}

export interface Check {
  name?: string;
  expression: string;
  src?: LineSrc;
}

export interface TableSrc {
  /** From the block's first word to after its closing brace. */
  block: SourceSpan;
  /** The name token's content. */
  name: SourceSpan;
  /** From just after the opening brace to the closing brace. */
  body: SourceSpan;
  /** From the word indexes to after the closing brace of the last indexes block. */
  indexesBlock?: SourceSpan;
}

/** A table partial injected into a table (a line ~name in its body). Parsed text only. */
export interface TablePartialUse {
  name: string;
  /** How many of the table's columns stand before the line. */
  position: number;
}

export interface Table {
  /** "schema.name", or the bare name when the schema is absent or "public". */
  id: string;
  /** As written ("public" included), null when absent. */
  schema: string | null;
  name: string;
  columns: Column[];
  indexes: Index[];
  checks: Check[];
  /** Parsed text only. */
  alias?: string;
  /** Parsed text only, as written. */
  headerColor?: string;
  note?: string;
  /** Parsed text only: partial lines, kept as written but not expanded. */
  partials?: TablePartialUse[];
  src?: TableSrc;
}

export type Cardinality = "1-1" | "1-n" | "n-1" | "n-n";

export interface Endpoint {
  /** Table id, aliases resolved. */
  table: string;
  columns: string[];
}

export interface RefSrc {
  /** From the word Ref (or an inline ref's key) to the last token of the reference. */
  span: SourceSpan;
}

export interface Ref {
  id: string;
  name?: string;
  from: Endpoint;
  to: Endpoint;
  cardinality: Cardinality;
  inline: boolean;
  onDelete?: string;
  onUpdate?: string;
  src?: RefSrc;
}

export interface EnumValue {
  name: string;
  note?: string;
}

export interface BlockSrc {
  block: SourceSpan;
}

export interface Enum {
  id: string;
  schema: string | null;
  name: string;
  values: EnumValue[];
  src?: BlockSrc;
}

export interface TableGroup {
  name: string;
  /** Table ids in the order written, aliases resolved, duplicates possible. */
  tables: string[];
  color?: string;
  note?: string;
  src?: BlockSrc;
}

/** A place where the text names a table or a column. */
export interface RefSite {
  /** The name token's content. */
  span: SourceSpan;
  /** Id of the table named or owning the column, aliases resolved. */
  table: string;
  column?: string;
}

/**
 * Something a database holds that the model has no place for, as a read of
 * it names it: the table's id, the kind and name of the object, and what was
 * left out as the server's SQL writes it.
 */
export interface NotCarried {
  table: string;
  kind: "table" | "column" | "index" | "check" | "ref";
  name: string;
  what: string;
  /** The statement that makes it, as the database keeps it (SQLite's triggers and views). */
  sql?: string;
}

export interface Schema {
  tables: Table[];
  /** Sorted by id (UTF-16 code unit order). */
  refs: Ref[];
  enums: Enum[];
  groups: TableGroup[];
  /** Parsed text only, in text order. */
  refSites?: RefSite[];
  /** Parsed text only: top-level blocks kept verbatim, in text order. */
  opaque?: SourceSpan[];
  /** Parsed text only. */
  project?: ProjectInfo;
  /** A read of a database only: what it could not carry, in table order. */
  notCarried?: NotCarried[];
}

export type Severity = "error" | "warning" | "info";

/** DBML_LEX, DBML_SYNTAX, DBML_DUPLICATE, DBML_OPAQUE, or a lint code QVLnnn. */
export type DiagnosticCode = string;

export interface Diagnostic {
  code: DiagnosticCode;
  severity: Severity;
  message: string;
  span?: SourceSpan;
  /** Table id. */
  table?: string;
  column?: string;
}

// ---- Tokens ----

export type DbmlTokenKind = "newline" | "word" | "symbol" | "identifier" | "string" | "expression" | "invalid" | "eof";

export interface DbmlToken {
  kind: DbmlTokenKind;
  /** The text; for quoted kinds the content with escapes resolved. */
  value: string;
  /** The whole token, delimiters included. */
  span: SourceSpan;
  /** For quoted kinds the raw text between the delimiters, else equal to span. */
  content: SourceSpan;
}

export interface LexResult {
  tokens: DbmlToken[];
  diagnostics: Diagnostic[];
}

export interface ParseResult {
  schema: Schema;
  diagnostics: Diagnostic[];
}

// ---- Text changes and edit operations ----

/** A replacement of [from, to) of the current text; from === to inserts. */
export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

export interface NewColumn {
  name: string;
  /** DBML type text. */
  type: string;
  pk?: boolean;
  notNull?: boolean;
  unique?: boolean;
  increment?: boolean;
  default?: DefaultValue | null;
  note?: string | null;
}

/** The settings a column edit changes; a null default or note removes it. */
export type ColumnPatch = Partial<NewColumn>;

export interface RefPatch {
  cardinality?: Cardinality;
  /** null removes. */
  onDelete?: string | null;
  /** null removes. */
  onUpdate?: string | null;
}

export interface WantedGroup {
  name: string;
  tables: string[];
  /** Absent or null: no colour. */
  color?: string | null;
  note?: string | null;
  /** The name of the existing group this one continues. */
  previousName?: string | null;
}

/** An index as an edit operation adds it: without a place in the text yet. */
export type NewIndex = Omit<Index, "src">;

export type EditOp =
  | { type: "addTable"; name: string; schema?: string | null; position?: [number, number] }
  | { type: "renameTable"; table: string; name: string }
  | { type: "deleteTable"; table: string }
  | { type: "addColumn"; table: string; column: NewColumn }
  | { type: "updateColumn"; table: string; column: string; patch: ColumnPatch }
  | { type: "deleteColumn"; table: string; column: string }
  | { type: "moveColumn"; table: string; column: string; to: number }
  | { type: "addRef"; from: Endpoint; to: Endpoint; cardinality?: Cardinality }
  | { type: "updateRef"; ref: string; patch: RefPatch }
  | { type: "deleteRef"; ref: string }
  | { type: "setGroup"; table: string; group: string | null }
  | { type: "replaceGroups"; groups: WantedGroup[] }
  | { type: "setGroupColor"; group: string; color: string | null }
  | { type: "setHeaderColor"; table: string; color: string | null }
  | { type: "setNote"; table: string; note: string | null }
  | { type: "addIndex"; table: string; index: NewIndex }
  | { type: "deleteIndex"; table: string; index: number };

export type EditOpType = EditOp["type"];

export interface RenameTableResult {
  changes: TextChange[];
  /** [old id, new id]; null when nothing is renamed. */
  sidecarKeyRename: [string, string] | null;
}

// ---- Shared rules ----

/** Table or enum id: the name, prefixed by its schema unless absent or "public". */
export function tableId(schema: string | null | undefined, name: string): string {
  return schema == null || schema === "public" ? name : `${schema}.${name}`;
}

/**
 * The parts a script names a table or enum by, [schema, name] or [name]: taken from the item the
 * id belongs to, since a schema or a name may hold a dot. An id of no known item splits at its
 * first dot, as such an id is printed.
 */
export function idNameParts(
  id: string,
  item: { id: string; schema: string | null; name: string } | undefined,
): readonly string[] {
  if (item?.id === id) return item.schema == null || item.schema === "public" ? [item.name] : [item.schema, item.name];
  const dot = id.indexOf(".");
  return dot < 0 ? [id] : [id.slice(0, dot), id.slice(dot + 1)];
}

/** The columns of a table's primary key: those marked `pk`, and those of a primary-key index (a composite key). */
export function primaryKeyColumns(table: Pick<Table, "columns" | "indexes">): Set<string> {
  const names = new Set(table.columns.filter((c) => c.pk).map((c) => c.name));
  for (const index of table.indexes) {
    if (!index.pk) continue;
    for (const part of index.parts) if ("column" in part) names.add(part.column);
  }
  return names;
}

/**
 * The side whose columns hold the foreign key: `to` for "1-n" and for a
 * standalone "1-1", `from` otherwise; "n-n" has none.
 */
export function childSide(ref: Pick<Ref, "cardinality" | "inline">): "from" | "to" | null {
  if (ref.cardinality === "n-n") return null;
  if (ref.cardinality === "1-n") return "to";
  if (ref.cardinality === "1-1" && !ref.inline) return "to";
  return "from";
}

/** The referenced side, the other end from childSide; null for "n-n". */
export function parentSide(ref: Pick<Ref, "cardinality" | "inline">): "from" | "to" | null {
  const c = childSide(ref);
  return c === null ? null : c === "from" ? "to" : "from";
}
