// ALTER scripts: the change records of a schema diff turned into statements
// for one dialect. Every statement keeps to a shape that the core's migration
// checker admits; anything taken verbatim from the document passes
// isSafeExpression first, or no script is made at all.
import {
  actionSql,
  checkExpressionKey,
  childSide,
  columnEnum,
  enumCheck,
  enumCheckName,
  columnConstraintName,
  enumValueList,
  incrementDefaultOmitted,
  incrementKeyInTable,
  indexKeySql,
  indexKind,
  inlineEnumType,
  isEngineIndexName,
  isRowidType,
  isSafeExpression,
  keyOptionOmitted,
  primaryKeySql,
  methodOmitted,
  normalAction,
  normalizeType,
  ownIndexName,
  isUnnamedIndexName,
  isUnnamedCheckName,
  unnamedCheckForm,
  unnamedReferenceForm,
  referentialActions,
  sqlDialects,
  sqlStringLiteral,
  sqlValueLiteral,
  truthNumber,
  fittedName,
  holdsBytes,
  idNameParts,
  tableId,
  expressionDefaultSql,
  heldType,
  longVarcharWritten,
  tableKeys,
  scriptKeyNames,
  heldReferenceName,
  writableMethod,
  defaultSequence,
  sequenceInSchemas,
  sequenceLeftToExist,
  sequenceNumbersRows,
  SequencesMade,
  sequenceSettingsNotCarried,
} from "../dbml";
import type {
  Check,
  Column,
  ConstraintKind,
  DefaultValue,
  FlatNames,
  Dialect,
  Enum,
  Index,
  NotCarried,
  Ref,
  Schema,
  ScriptParts,
  SqlDialect,
  Table,
} from "../dbml";
import { soleNamedColumn } from "./checkRenames";
import {
  dependentsOf,
  piecesOf,
  rewriteDependent,
  sqlitePieces,
  type Dependent,
  type Rewritten,
} from "./sqliteDependents";
import { alikeTwins, cachedNormalizeType, enumColumns, tablePlace, tablesById } from "./diff";
import type { DiffChange, TableLookup } from "./diff";

/** A table or an enum: what an id names. */
type NamedItem = Pick<Table, "id" | "schema" | "name">;

export interface MigrationWarning {
  change: DiffChange;
  message: string;
}

export interface MigrationScript {
  /** Empty, or the script's lines joined by line feeds with a final line feed. */
  sql: string;
  warnings: MigrationWarning[];
}

export { fnv1aHex } from "../dbml";

/** A name in the quotes ALTER scripts write. */
export function quoteSqlIdentifier(text: string, dialect: Dialect): string {
  return sqlDialects[dialect].alterQuote(text);
}

/** A table's or enum's id as its schema and name, each quoted: s.t becomes "s"."t". */
export function quoteSqlName(id: string, dialect: Dialect, item?: NamedItem): string {
  if (!id.includes(".")) return quoteSqlIdentifier(id, dialect);
  return idNameParts(id, item)
    .map((part) => quoteSqlIdentifier(part, dialect))
    .join(".");
}

/** A string literal as the dialect writes one. */
export function quoteSqlLiteral(text: string, dialect: Dialect): string {
  return sqlStringLiteral(text, dialect);
}

/** Child (foreign-key holder) and parent of a reference. */
export function refSides(ref: Ref): { child: Ref["from"]; parent: Ref["from"] } {
  return childSide(ref) === "to" ? { child: ref.to, parent: ref.from } : { child: ref.from, parent: ref.to };
}

const INTEGER_WIDTHS = ["tinyint", "smallint", "mediumint", "integer", "bigint"];
const SIZED = /^(varchar|char|numeric|decimal)\((\d+)(?:,(\d+))?\)$/;

/** Whether changing `before`'s type to `after`'s may lose data. */
export function isNarrowing(before: Column, after: Column, dialect: Dialect): boolean {
  const a = normalizeType(before.type, dialect);
  const b = normalizeType(after.type, dialect);
  const widths = INTEGER_WIDTHS.map((t) => normalizeType(t, dialect));
  const ia = widths.indexOf(a);
  const ib = widths.indexOf(b);
  if (ia >= 0 && ib >= 0) return ib < ia;
  const doubles = [normalizeType("double", dialect), normalizeType("double precision", dialect)];
  if (doubles.includes(a) && b === normalizeType("real", dialect)) return true;
  const ma = SIZED.exec(a);
  const mb = SIZED.exec(b);
  if (mb && (a === "text" || a === mb[1])) return true;
  if (!ma || !mb) return false;
  const numeric = (n: string) => n === "numeric" || n === "decimal";
  if (ma[1] !== mb[1] && (numeric(ma[1]) || numeric(mb[1]))) return false;
  if (numeric(ma[1]) && numeric(mb[1])) {
    const [pa, sa] = [Number(ma[2]), Number(ma[3] ?? 0)];
    const [pb, sb] = [Number(mb[2]), Number(mb[3] ?? 0)];
    return pb - sb < pa - sa || sb < sa;
  }
  return Number(mb[2]) < Number(ma[2]);
}

/** Index access methods are written bare, so only plain words pass. */
const INDEX_METHOD = /^[A-Za-z_][A-Za-z0-9_]*$/;

function schemaPart(schema: string | null | undefined): string {
  return schema == null || schema === "public" ? "" : schema;
}

/** SQL Server's types whose length an index lets grow. */
const VARYING = new Set(["varchar", "nvarchar", "varbinary"]);

/** A column's normalised type without its length, precision or scale. */
function typeName(column: Column, dialect: Dialect): string {
  return cachedNormalizeType(column.type, dialect)
    .replace(/\s*\(.*$/s, "")
    .toLowerCase();
}

type ColumnChange = Extract<DiffChange, { kind: "column" }>;

function pushTo<K, V>(map: Map<K, V[]>, key: K, value: V): void {
  const list = map.get(key);
  if (list) list.push(value);
  else map.set(key, [value]);
}

/**
 * Each table's references, child or parent, each once, in the list's order;
 * made once per list of references, which never changes (a review is made
 * again at every rename tick, over the same target schema).
 */
function refsByTable(refs: readonly Ref[]): ReadonlyMap<string, Ref[]> {
  let byTable = refIndexes.get(refs);
  if (!byTable) {
    const made = new Map<string, Ref[]>();
    for (const ref of refs) {
      const { child, parent } = refSides(ref);
      pushTo(made, child.table, ref);
      if (parent.table !== child.table) pushTo(made, parent.table, ref);
    }
    refIndexes.set(refs, (byTable = made));
  }
  return byTable;
}

const refIndexes = new WeakMap<readonly Ref[], ReadonlyMap<string, Ref[]>>();

/** Per list of tables and of references and dialect, the tables screened and found safe to write. */
const cleanTableLists = new WeakMap<readonly Table[], WeakMap<readonly Ref[], Map<Dialect, CleanTables>>>();

/** Tables found clean, by their place in the list (a set for a table whose id the list gives twice). */
interface CleanTables {
  places: Uint8Array;
  others: Set<Table>;
}

function cleanTables(schema: Schema, dialect: Dialect): CleanTables {
  let byRefs = cleanTableLists.get(schema.tables);
  if (!byRefs) cleanTableLists.set(schema.tables, (byRefs = new WeakMap()));
  let byDialect = byRefs.get(schema.refs);
  if (!byDialect) byRefs.set(schema.refs, (byDialect = new Map()));
  let clean = byDialect.get(dialect);
  if (!clean) byDialect.set(dialect, (clean = { places: new Uint8Array(schema.tables.length), others: new Set() }));
  return clean;
}

/**
 * Per dialect, texts judged safe or not, as expressions and as types. A
 * verdict depends on the text alone, and after an edit every table of the
 * document is a new object written with the texts it had.
 */
const verdictLists = new Map<Dialect, [Map<string, boolean>, Map<string, boolean>]>();
const VERDICT_LIMIT = 20_000;

function safeVerdicts(dialect: Dialect, isType: boolean): Map<string, boolean> {
  let lists = verdictLists.get(dialect);
  if (!lists) verdictLists.set(dialect, (lists = [new Map(), new Map()]));
  return lists[isType ? 1 : 0];
}

/**
 * Per list of tables of a compared schema and dialect, 1 for each table
 * whose texts a script found safe in a document's table written alike.
 */
const cleanTwinLists = new WeakMap<readonly Table[], Map<Dialect, Uint8Array>>();

function cleanTwins(tables: readonly Table[], dialect: Dialect): Uint8Array {
  let byDialect = cleanTwinLists.get(tables);
  if (!byDialect) cleanTwinLists.set(tables, (byDialect = new Map()));
  let clean = byDialect.get(dialect);
  if (!clean) byDialect.set(dialect, (clean = new Uint8Array(tables.length)));
  return clean;
}

const NO_CHANGES: readonly DiffChange[] = [];

/** Each index name of a list of tables at its table's place and its own, made once per list. */
function indexPlacesByName(tables: readonly Table[]): ReadonlyMap<string, Array<[number, number]>> {
  let byName = indexPlaceLists.get(tables);
  if (!byName) {
    byName = new Map();
    for (let i = 0; i < tables.length; i++) {
      const indexes = tables[i].indexes;
      for (let k = 0; k < indexes.length; k++) {
        const name = indexes[k].name;
        if (name !== undefined) pushTo(byName, name, [i, k] as [number, number]);
      }
    }
    indexPlaceLists.set(tables, byName);
  }
  return byName;
}

const indexPlaceLists = new WeakMap<readonly Table[], Map<string, Array<[number, number]>>>();

/** Actions are free words in the document but are written bare. */
function actionsWritable(ref: Ref): boolean {
  return (
    (ref.onDelete === undefined || referentialActions.has(normalAction(ref.onDelete))) &&
    (ref.onUpdate === undefined || referentialActions.has(normalAction(ref.onUpdate)))
  );
}

/** Whether every reference of a list has actions that can be written, once per list. */
function allActionsWritable(refs: readonly Ref[]): boolean {
  let all = writableRefLists.get(refs);
  if (all === undefined) writableRefLists.set(refs, (all = refs.every(actionsWritable)));
  return all;
}

const writableRefLists = new WeakMap<readonly Ref[], boolean>();

/** Indexes of the target schema and of the changes, each made when first asked for. */
class Lookups {
  private refs?: ReadonlyMap<string, Ref[]>;
  private changesByTable?: { columns: Map<string, ColumnChange[]>; keys: Map<string, number[]> };
  private alteredPairs?: Map<unknown, Set<unknown>>;

  constructor(
    private readonly changes: readonly DiffChange[],
    private readonly schema: Schema,
    private readonly columnEnum: (column: Column, table: Table) => Enum | undefined,
  ) {}

  /** A table's references, child or parent, each once, in the schema's order. */
  refsOf(table: string): readonly Ref[] {
    this.refs ??= refsByTable(this.schema.refs);
    return this.refs.get(table) ?? [];
  }

  /** The tables with a column of the enum, in the schema's order. */
  tablesOfEnum(e: Enum): readonly Table[] {
    const tables: Table[] = [];
    for (const { table, column } of enumColumns(this.schema, e) ?? []) {
      // A table's columns come together: it is listed once.
      if (tables[tables.length - 1] !== table && this.columnEnum(column, table) === e) tables.push(table);
    }
    return tables;
  }

  private byTable() {
    if (!this.changesByTable) {
      const columns = new Map<string, ColumnChange[]>();
      const keys = new Map<string, number[]>();
      this.changes.forEach((c, i) => {
        if (c.kind === "column") pushTo(columns, c.table, c);
        if ((c.kind === "column" && c.action === "alter" && c.before && c.after) || (c.kind === "index" && c.before)) {
          pushTo(keys, c.table, i);
        }
      });
      this.changesByTable = { columns, keys };
    }
    return this.changesByTable;
  }

  /** A table's column changes, in the order of the changes. */
  columnChangesOf(table: string): readonly ColumnChange[] {
    return this.byTable().columns.get(table) ?? [];
  }

  /** The column alterations and the index changes of one or two tables, in the order of the changes. */
  keyChangesOf(a: string, b: string): readonly DiffChange[] {
    const { keys } = this.byTable();
    const ofA = keys.get(a);
    const ofB = a === b ? undefined : keys.get(b);
    // Most references join tables whose keys do not change: asked for each of them.
    if (ofA === undefined && ofB === undefined) return NO_CHANGES;
    const positions = ofB === undefined ? ofA! : ofA === undefined ? ofB : [...ofA, ...ofB].sort((x, y) => x - y);
    return positions.map((i) => this.changes[i]);
  }

  /** Whether an index, check or reference pair is also altered. */
  isAltered(before: unknown, after: unknown): boolean {
    if (!this.alteredPairs) {
      this.alteredPairs = new Map();
      for (const c of this.changes) {
        if ((c.kind === "index" || c.kind === "check" || c.kind === "fk") && c.action === "alter") {
          let afters = this.alteredPairs.get(c.before);
          if (!afters) this.alteredPairs.set(c.before, (afters = new Set()));
          afters.add(c.after);
        }
      }
    }
    return this.alteredPairs.get(before)?.has(after) ?? false;
  }
}

/**
 * Moves a database from the compared schema to `schema`, the target. `live` is what a read of the
 * database could not carry (the compared schema's `notCarried`): a table the script rebuilds keeps it.
 */
export function migrationSql(
  changes: readonly DiffChange[],
  dialect: Dialect,
  schema: Schema,
  live: readonly NotCarried[] = [],
): MigrationScript {
  return new MigrationBuilder(changes, dialect, schema, live).build();
}

class MigrationBuilder {
  /** Statements by their order in the script, each list in the order they were made. */
  private readonly statements = new Map<number, string[]>();
  private readonly enumAdditions: string[] = [];
  private readonly warnings: MigrationWarning[] = [];
  private readonly tablesById: TableLookup;
  /** Table id of the target schema to the change that forces its rebuild (SQLite). */
  private readonly rebuild = new Map<string, DiffChange>();
  private readonly renamedTo = new Map<string, string>();
  private readonly renamedFrom = new Map<string, string>();
  private readonly addedTables = new Set<string>();
  private readonly droppedTables = new Set<string>();
  /** Each change's warning texts, so that a warning is given once. */
  private readonly warned = new Map<DiffChange, Set<string>>();
  /** The ids and names of the target schema's enums, made on first use. */
  private enumNames: Set<string> | undefined;
  /** Indexes of the schema and the changes, made on first use: large diffs look things up per table. */
  private lookups?: Lookups;
  /** The sequences the script's defaults draw from, each made once before its first use. */
  private readonly sequencesMade = new SequencesMade();
  /** The keys taken off a changing column and put back, by table and name. */
  private keysRemade?: Set<string>;
  /** The indexes an index change of the diff makes. */
  private indexesChanged?: Set<unknown>;
  private scriptSchemas?: Set<string>;
  /** What the compared database's tables hold that the document cannot, by table. */
  private liveByTable?: Map<string, NotCarried[]>;
  /** Ids the script makes (a moved table's, a rebuild's temporary table's), with what they name. */
  private readonly madeIds = new Map<string, NamedItem>();
  /** Whether the script drops views or triggers that it makes again (SQLite). */
  private dependentsDropped = false;
  /** The enums and the compared side's tables and enums by id, gathered on the first dotted id asked. */
  private otherItems?: Map<string, NamedItem>;

  constructor(
    private readonly changes: readonly DiffChange[],
    private readonly dialect: Dialect,
    private readonly schema: Schema,
    private readonly live: readonly NotCarried[] = [],
  ) {
    this.tablesById = tablesById(schema);
  }

  // ---- Names and pieces ----

  private get rules(): SqlDialect {
    return sqlDialects[this.dialect];
  }

  private get parts(): ScriptParts {
    return {
      ident: (t) => this.ident(t),
      name: (id) => this.name(id),
      nameParts: (id) => this.nameParts(id),
      literal: (t) => this.literal(t),
    };
  }

  /** The dialect's flat names of a schema's tables and indexes, where it has no schemas. */
  private get flat(): FlatNames | undefined {
    return this.rules.flatNames;
  }

  private ident(text: string): string {
    return quoteSqlIdentifier(text, this.dialect);
  }

  /** A table's or enum's id, quoted as its schema and name hold it: either may hold a dot. */
  private name(id: string): string {
    const flat = this.flat;
    return flat ? this.ident(flat.table(id)) : quoteSqlName(id, this.dialect, this.namedBy(id));
  }

  /** An index's name as a statement writes it, in a dialect of flat names with its table's schema. */
  private writtenIndexName(tableId: string, name: string): string {
    const flat = this.flat;
    if (!flat) return this.ident(name);
    // "public" too, as the CREATE scripts write it; a dotless id may still name a table of it.
    const table = this.madeIds.get(tableId) ?? this.tablesById.get(tableId) ?? this.others().get(tableId);
    return this.ident(flat.index(table?.schema ?? null, name));
  }

  private nameParts(id: string): readonly string[] {
    return idNameParts(id, this.namedBy(id));
  }

  /** The table's own name, of which generated key names are made. */
  private tableName(id: string): string {
    if (!id.includes(".")) return id;
    const parts = this.nameParts(id);
    return parts[parts.length - 1];
  }

  /** The schema part the script writes before the table's name, or "". */
  private tableSchema(id: string): string {
    const parts = this.nameParts(id);
    return parts.length > 1 ? parts[0] : "";
  }

  private namedBy(id: string): NamedItem | undefined {
    // An id without a dot is a bare name whatever it names.
    if (!id.includes(".")) return undefined;
    return this.madeIds.get(id) ?? this.tablesById.get(id) ?? this.others().get(id);
  }

  /** An id of the table or enum `name` in `schema`, made to be named in a statement. */
  private idOf(schema: string, name: string): string {
    const id = tableId(schema || null, name);
    if (id.includes(".")) this.madeIds.set(id, { id, schema: schema || null, name });
    return id;
  }

  private others(): Map<string, NamedItem> {
    if (!this.otherItems) {
      this.otherItems = new Map();
      for (const e of this.schema.enums) this.otherItems.set(e.id, e);
      for (const c of this.changes) {
        if (c.kind !== "table" && c.kind !== "enum") continue;
        for (const item of [c.after, c.before])
          if (item && !this.otherItems.has(item.id)) this.otherItems.set(item.id, item);
      }
    }
    return this.otherItems;
  }

  private literal(text: string): string {
    return quoteSqlLiteral(text, this.dialect);
  }

  private columnList(names: readonly string[]): string {
    return names.map((n) => this.ident(n)).join(", ");
  }

  /** "CONSTRAINT name " before a primary key, unless every primary key has one name. */
  private primaryNamed(name: string): string {
    return this.rules.fixedPrimaryName === undefined ? `CONSTRAINT ${this.ident(name)} ` : "";
  }

  private generatedName(tableId: string, suffix: string): string {
    return fittedName(this.tableName(tableId), suffix, this.dialect);
  }

  private indexName(tableId: string, index: Index): string {
    // A name the engine made up is never written: the index is named as an unnamed one.
    return ownIndexName(index) || scriptKeyNames.index(this.tableName(tableId), index, this.dialect);
  }

  private checkName(tableId: string, expression: string, name: string | undefined): string {
    return name || scriptKeyNames.check(this.tableName(tableId), expression, this.dialect);
  }

  private fkName(ref: Ref): string {
    const child = refSides(ref).child;
    if (ref.name) return heldReferenceName(this.tableName(child.table), ref.name, this.dialect);
    return scriptKeyNames.reference(this.tableName(child.table), child.columns, this.dialect);
  }

  /** A reference's name before the script renames its table or columns. */
  private heldFkName(ref: Ref): string {
    const child = refSides(ref).child;
    if (ref.name) return heldReferenceName(this.tableName(this.oldTableId(child.table)), ref.name, this.dialect);
    const columns = child.columns.map((c) => this.heldColumn(child.table, c));
    return scriptKeyNames.reference(this.tableName(this.oldTableId(child.table)), columns, this.dialect);
  }

  /** A column's name before the script renames it. */
  private heldColumn(tableId: string, column: string): string {
    return (
      this.index.columnChangesOf(tableId).find((o) => o.action === "rename" && o.after?.name === column)?.before
        ?.name ?? column
    );
  }

  private defaultSql(value: DefaultValue, column: Column): string {
    if (value.kind === "string")
      return sqlValueLiteral(value.value, this.dialect, { binary: holdsBytes(column.type, this.dialect) });
    if (value.kind === "expression") return expressionDefaultSql(value.value, column, this.dialect);
    const truth = value.kind === "boolean" ? truthNumber(value.value, this.dialect, "alter") : undefined;
    if (truth !== undefined) return truth;
    return value.value;
  }

  private columnEnum(column: Column, table: Table): Enum | undefined {
    // Most columns' types name no enum: one set look-up instead of a pass over the enums.
    this.enumNames ??= new Set(this.schema.enums.flatMap((e) => [e.id, e.name]));
    if (!this.enumNames.has(column.type.base)) return undefined;
    return columnEnum(this.schema.enums, table, column);
  }

  /** The type of an enum's column. */
  private enumType(e: Enum): string {
    return this.rules.enumForm === "named" ? quoteSqlName(e.id, this.dialect, e) : inlineEnumType(e, this.dialect);
  }

  private enumValues(e: Enum): string {
    return enumValueList(e, this.dialect);
  }

  /**
   * The column's type as the dialect writes it. A table's only key column of
   * a type written INTEGER is its row number (SQLite's rowid): a key declared
   * otherwise (bigint, INT) keeps its own type, as the rowid it would refuse
   * the key's values that are not integers and read back NOT NULL.
   */
  private writtenType(column: Column, table: Table): string {
    const d = this.dialect;
    const type = cachedNormalizeType(column.type, d);
    if (!isRowidType(type, d) || isRowidType(column.type.raw, d)) return type;
    const key = tableKeys(table).primaryKey;
    return key.length === 1 && key[0] === column.name ? column.type.raw : type;
  }

  /** `pkName` names an inline primary key other than by the table's generated name. */
  private columnDefinition(column: Column, table: Table, inline = true, pkName?: string): string {
    const d = this.dialect;
    const rules = this.rules;
    const parts = [this.ident(column.name)];
    const e = this.columnEnum(column, table);
    const identity = column.increment ? rules.identityPlace : undefined;
    // A column numbered only with its primary key is that key's one column, of type INTEGER.
    if (identity === "key" && column.pk) parts.push("INTEGER");
    else if (e) parts.push(this.enumType(e));
    else parts.push(this.writtenType(column, table));
    // Without it a server would create a plain column where the document numbers rows.
    if (identity === "type") parts.push(rules.identityClause);
    if (column.notNull) parts.push("NOT NULL");
    if (column.default && !column.increment) {
      const name = columnConstraintName(table, column.name, "default", d);
      const named = name !== undefined ? `CONSTRAINT ${this.ident(name)} ` : "";
      parts.push(`${named}DEFAULT ${this.defaultSql(column.default, column)}`);
    }
    if (identity === "default") parts.push(rules.identityClause);
    if (inline) {
      if (column.pk) {
        const pk = `CONSTRAINT ${this.ident(pkName ?? this.generatedName(table.id, "pkey"))} PRIMARY KEY`;
        parts.push(identity === "key" ? `${pk} ${rules.identityClause}` : pk);
      }
      if (column.unique)
        parts.push(`CONSTRAINT ${this.ident(this.generatedName(table.id, `${column.name}_key`))} UNIQUE`);
      if (column.check !== undefined) {
        parts.push(
          `CONSTRAINT ${this.ident(this.generatedName(table.id, `${column.name}_check`))} CHECK (${column.check})`,
        );
      }
    }
    // A rebuild writes it again; elsewhere a change of the enum's values replaces it by its name.
    if (e && rules.enumForm === "checked") {
      const name = enumCheckName(table, column.name, d);
      parts.push(enumCheck(this.ident(column.name), e, d, name !== undefined ? this.ident(name) : undefined));
    }
    return parts.join(" ");
  }

  private fkConstraint(ref: Ref, change: DiffChange): string {
    const { child, parent } = refSides(ref);
    const parentName = this.name(parent.table);
    let sql =
      `CONSTRAINT ${this.ident(this.fkName(ref))} FOREIGN KEY (${this.columnList(child.columns)}) ` +
      `REFERENCES ${parentName} (${this.columnList(parent.columns)})`;
    for (const [word, action] of [
      ["DELETE", ref.onDelete],
      ["UPDATE", ref.onUpdate],
    ] as const) {
      if (!action) continue;
      const written = this.action(action);
      // Written, the action would be refused or dropped without a word: it is said instead.
      if (this.rules.unkeptActions.has(written)) {
        this.warn(change, `${child.table}.${this.fkName(ref)}: ON ${word} ${written} omitted in ${this.dialect}.`);
      } else sql += ` ON ${word} ${written}`;
    }
    return sql;
  }

  private action(action: string): string {
    return actionSql(action, this.dialect);
  }

  /** A primary key's parts, what the dialect cannot say of a key text left out and said. */
  private primaryParts(tableId: string, index: Index, change: DiffChange): string {
    const label = `${tableId}.${this.indexName(tableId, index)}`;
    return index.parts
      .map((part) => {
        const key = primaryKeySql(part, this.dialect, (c) => this.ident(c));
        for (const option of key.omitted) this.warn(change, keyOptionOmitted(label, option, this.dialect));
        return key.sql;
      })
      .join(", ");
  }

  /**
   * Each key of the table once (see tableKeys): the primary-key index, when
   * there is one, is the primary key, else the columns marked so; a column is
   * unique by its setting unless an index of its own name makes it so; keys
   * the engine named are the table's constraints.
   */
  private createTable(
    table: Table,
    change: DiffChange,
    name = table.id,
    keys = tableKeys(table),
    kept?: KeptClauses,
  ): string {
    const d = this.dialect;
    const rules = this.rules;
    for (const c of table.columns) {
      if (c.increment && c.default) this.warn(change, incrementDefaultOmitted(`${table.id}.${c.name}`));
      this.sequenceFor(change, table.id, c);
      const long = heldType(c.type.raw, d);
      if (long !== undefined) this.warn(change, longVarcharWritten(`${table.id}.${c.name}`, c.type.raw, long));
    }
    const pkIndex = keys.primaryIndex;
    const flagged = pkIndex ? [] : keys.primaryKey;
    const composite = flagged.length > 1;
    // SQLite numbers rows only through an INTEGER PRIMARY KEY written on its column.
    const rowid =
      rules.identityPlace === "key" && keys.primaryKey.length === 1
        ? table.columns.find((c) => c.name === keys.primaryKey[0] && c.increment)
        : undefined;
    const pkName = pkIndex && rowid ? this.indexName(table.id, pkIndex) : undefined;
    const items = table.columns.map((c) => {
      const pk = c === rowid || (flagged.length === 1 && c.name === flagged[0]);
      const unique = keys.uniqueColumns.has(c.name);
      const column = pk === c.pk && unique === c.unique ? c : { ...c, pk, unique };
      const written = this.columnDefinition(column, table, rules.namedColumnKeys, pkName);
      const clauses = kept?.columns.get(c.name);
      return clauses ? `${written} ${clauses.join(" ")}` : written;
    });
    if (composite || (!rules.namedColumnKeys && flagged.length > 0)) {
      items.push(`${this.primaryNamed(this.generatedName(table.id, "pkey"))}PRIMARY KEY (${this.columnList(flagged)})`);
    }
    if (!rules.namedColumnKeys) {
      for (const c of table.columns) {
        if (keys.uniqueColumns.has(c.name)) {
          items.push(
            `CONSTRAINT ${this.ident(this.generatedName(table.id, `${c.name}_key`))} UNIQUE (${this.ident(c.name)})`,
          );
        }
        if (c.check !== undefined) {
          items.push(`CONSTRAINT ${this.ident(this.generatedName(table.id, `${c.name}_check`))} CHECK (${c.check})`);
        }
      }
    }
    if (pkIndex && !rowid) {
      items.push(
        `${this.primaryNamed(this.indexName(table.id, pkIndex))}PRIMARY KEY (${this.primaryParts(table.id, pkIndex, change)})`,
      );
    }
    for (const columns of keys.uniqueConstraints) {
      items.push(
        `CONSTRAINT ${this.ident(scriptKeyNames.unique(table.name, columns, this.dialect))} UNIQUE (${this.columnList(columns)})`,
      );
    }
    const numberedKey = incrementKeyInTable(table, keys, d);
    if (numberedKey) {
      const label = `${table.id}.${this.indexName(table.id, numberedKey)}`;
      if (numberedKey.type !== undefined && numberedKey.type.toLowerCase() !== "btree")
        this.warn(change, methodOmitted(label, numberedKey.type, d));
      const parts = numberedKey.parts.map((part) => {
        const key = indexKeySql(part, d, (c) => this.ident(c));
        for (const option of key.omitted) this.warn(change, keyOptionOmitted(label, option, d));
        return key.sql;
      });
      items.push(
        `${numberedKey.unique ? "UNIQUE " : ""}KEY ${this.ident(this.indexName(table.id, numberedKey))} (${parts.join(", ")})`,
      );
    }
    for (const check of table.checks) {
      items.push(
        `CONSTRAINT ${this.ident(this.checkName(table.id, check.expression, check.name))} CHECK (${check.expression})`,
      );
    }
    if (!rules.alterConstraints) {
      for (const ref of this.index.refsOf(table.id)) {
        if (ref.cardinality !== "n-n" && refSides(ref).child.table === table.id)
          items.push(this.fkConstraint(ref, change));
      }
    }
    if (kept) items.push(...kept.items);
    const options = kept && kept.options.length > 0 ? ` ${kept.options.join(", ")}` : "";
    return `CREATE TABLE ${this.name(name)} (\n${items.map((i) => `  ${i}`).join(",\n")}\n)${options};`;
  }

  /** The indexes a table writes on their own: its keys are in its CREATE TABLE. */
  private ownIndexes(table: Table, keys = tableKeys(table)): Index[] {
    const inTable = incrementKeyInTable(table, keys, this.dialect);
    return keys.indexes.map((i) => i.index).filter((i) => i !== inTable);
  }

  private createIndex(tableId: string, index: Index, change: DiffChange): string {
    const d = this.dialect;
    const label = `${tableId}.${this.indexName(tableId, index)}`;
    const indexName = this.writtenIndexName(tableId, this.indexName(tableId, index));
    if (index.pk) {
      const named = this.primaryNamed(this.indexName(tableId, index));
      return `ALTER TABLE ${this.name(tableId)} ADD ${named}PRIMARY KEY (${this.primaryParts(tableId, index, change)});`;
    }
    const parts = index.parts
      .map((part) => {
        const key = indexKeySql(part, d, (c) => this.ident(c));
        for (const option of key.omitted) this.warn(change, keyOptionOmitted(label, option, d));
        return key.sql;
      })
      .join(", ");
    const kind = indexKind(index, d);
    let sql = `CREATE ${kind !== undefined ? `${kind} ` : index.unique ? "UNIQUE " : ""}INDEX `;
    sql += indexName;
    let method = "";
    if (index.type !== undefined && kind === undefined) {
      if (writableMethod(index, d)) method = ` USING ${index.type.toUpperCase()}`;
      // A B-tree is what every server makes anyway; another method that cannot be written is said.
      else if (index.type.toLowerCase() !== "btree") this.warn(change, methodOmitted(label, index.type, d));
    }
    if (this.rules.methodPlace === "name") sql += method;
    sql += ` ON ${this.name(tableId)}`;
    if (this.rules.methodPlace === "table") sql += method;
    return `${sql} (${parts});`;
  }

  private dropIndex(tableId: string, index: Index): string {
    const indexName = this.indexName(tableId, index);
    if (index.pk) return this.alterTable(tableId, this.rules.dropConstraint("primary", this.ident(indexName)));
    if (this.rules.dropIndexOnTable) return `DROP INDEX ${this.ident(indexName)} ON ${this.name(tableId)};`;
    // The server refuses DROP INDEX for the index of a constraint.
    if (index.constraint && this.rules.alterConstraints)
      return this.alterTable(tableId, this.rules.dropConstraint("unique", this.ident(indexName)));
    if (this.flat) return `DROP INDEX ${this.writtenIndexName(tableId, indexName)};`;
    const schema = this.tableSchema(tableId);
    return `DROP INDEX ${schema ? `${this.ident(schema)}.` : ""}${this.ident(indexName)};`;
  }

  /**
   * A default that draws from a sequence the model does not hold runs only
   * where the sequence exists: the script makes it, if the target lacks it,
   * before any statement writes the default. A column added to a table with
   * rows takes a number for each row, as the default means.
   */
  private sequenceFor(change: DiffChange, tableId: string, column: Column, added = false): void {
    const make = this.rules.createSequence;
    const name = make ? defaultSequence(column) : undefined;
    if (!make || !name) return;
    const label = `${tableId}.${column.name}`;
    const written = name.map((p) => this.ident(p)).join(".");
    if (added) this.warn(change, sequenceNumbersRows(label, written));
    if (!this.sequencesMade.add(name)) return;
    this.scriptSchemas ??= new Set(this.schema.tables.flatMap((t) => (t.schema ? [t.schema] : [])));
    if (!sequenceInSchemas(name, this.scriptSchemas)) {
      this.warn(change, sequenceLeftToExist(label, written));
      return;
    }
    this.add(1, make(name, this.parts));
    this.warn(change, sequenceSettingsNotCarried(label, written));
  }

  // ---- Bookkeeping ----

  private add(order: number, sql: string): void {
    pushTo(this.statements, order, sql);
  }

  private warn(change: DiffChange, message: string): void {
    let messages = this.warned.get(change);
    if (!messages) this.warned.set(change, (messages = new Set()));
    if (messages.has(message)) return;
    messages.add(message);
    this.warnings.push({ change, message });
  }

  private get index(): Lookups {
    return (this.lookups ??= new Lookups(this.changes, this.schema, (c, t) => this.columnEnum(c, t)));
  }

  private markRebuild(tableId: string, change: DiffChange): void {
    if (!this.rebuild.has(tableId)) this.rebuild.set(tableId, change);
  }

  private oldTableId(id: string): string {
    return this.renamedFrom.get(id) ?? id;
  }

  private newTableId(id: string): string {
    return this.renamedTo.get(id) ?? id;
  }

  private alterTable(tableId: string, clause: string): string {
    return `ALTER TABLE ${this.name(tableId)} ${clause};`;
  }

  // ---- Passes ----

  build(): MigrationScript {
    if (!this.safetyPass()) return { sql: "", warnings: this.warnings };
    for (const c of this.changes) {
      if (c.kind !== "table") continue;
      if (c.action === "rename" && c.before && c.after) {
        this.renamedTo.set(c.before.id, c.after.id);
        this.renamedFrom.set(c.after.id, c.before.id);
      } else if (c.action === "add" && c.after) this.addedTables.add(c.after.id);
      else if (c.action === "drop" && c.before) this.droppedTables.add(c.before.id);
    }
    this.warningPass();
    if (this.rules.alterConstraints) this.dependentForeignKeys();
    for (const c of this.changes) this.statementsFor(c);
    if (this.rules.renameKey) this.renameKeys();
    else if (this.rules.rebuildsTables) this.remakeRenamedIndexes();
    if (this.rules.rebuildsTables) this.rebuilds();
    return { sql: this.output(), warnings: this.warnings };
  }

  /** Every document text that goes into the script verbatim is screened; one failure omits the script. */
  private safetyPass(): boolean {
    const d = this.dialect;
    // Columns share a few types, defaults and checks, and a table is screened
    // for each of its changes (for an enum's, every table using it): each
    // text is judged once, and a table found clean is not screened again.
    const verdicts = [safeVerdicts(d, false), safeVerdicts(d, true)];
    const safe = (text: string, isType = false): boolean => {
      const known = verdicts[isType ? 1 : 0];
      let verdict = known.get(text);
      if (verdict === undefined) {
        if (known.size >= VERDICT_LIMIT) known.clear();
        known.set(text, (verdict = isSafeExpression(text, d, isType)));
      }
      return verdict;
    };
    const screenColumn = (change: DiffChange, table: string, c: Column): boolean => {
      const ok =
        safe(c.type.raw, true) &&
        safe(cachedNormalizeType(c.type, d), true) &&
        (c.check === undefined || safe(c.check)) &&
        (c.default === undefined || c.default.kind === "string" || safe(c.default.value));
      if (!ok) this.warn(change, `${table}.${c.name}: unsafe expression skipped; migration omitted.`);
      return ok;
    };
    const screenCheck = (change: DiffChange, table: string, expression: string, name: string | undefined): boolean => {
      const ok = safe(expression);
      if (!ok) this.warn(change, `${table}.${name || "check"}: unsafe expression skipped; migration omitted.`);
      return ok;
    };
    const screenIndex = (change: DiffChange, table: string, index: Index): boolean => {
      const ok =
        // What is written: a key text's column quoted anew, what the dialect lacks left out.
        index.parts.every((p) => "column" in p || safe(indexKeySql(p, d, (c) => this.ident(c)).sql)) &&
        (index.type === undefined || INDEX_METHOD.test(index.type));
      if (!ok) this.warn(change, `${table}.${index.name || "index"}: unsafe expression skipped; migration omitted.`);
      return ok;
    };
    const screenRef = (change: DiffChange, ref: Ref): boolean => {
      const ok = actionsWritable(ref);
      if (!ok) {
        this.warn(
          change,
          `${refSides(ref).child.table}.${this.fkName(ref)}: unsafe expression skipped; migration omitted.`,
        );
      }
      return ok;
    };
    // A table's screen depends on nothing but the target schema: one found clean stays so.
    const clean = cleanTables(this.schema, d);
    // A table's references are written with it (SQLite) or re-added when its keys change.
    const pairing = alikeTwins(this.schema.tables);
    const twinsClean = pairing && cleanTwins(pairing.tables, d);
    const screenTable = (change: DiffChange, t: Table) => {
      // Tables are marked by their place: a set of thousands of new tables costs more than the screen.
      const j = tablePlace(this.schema, t);
      if (j >= 0 ? clean.places[j] === 1 : clean.others.has(t)) return;
      // A table written alike to one whose texts were found safe holds the same texts.
      const twin = j >= 0 && twinsClean ? pairing!.twins[j] - 1 : -1;
      let ok = true;
      if (twin < 0 || !twinsClean![twin]) {
        for (const c of t.columns) ok = screenColumn(change, t.id, c) && ok;
        for (const k of t.checks) ok = screenCheck(change, t.id, k.expression, k.name) && ok;
        for (const i of t.indexes) ok = screenIndex(change, t.id, i) && ok;
        if (ok && twin >= 0) twinsClean![twin] = 1;
      }
      // Where no reference of the schema has an action that cannot be written, none of a table's has.
      if (!allActionsWritable(this.schema.refs))
        for (const ref of this.index.refsOf(t.id)) ok = screenRef(change, ref) && ok;
      if (!ok) return;
      if (j >= 0) clean.places[j] = 1;
      else clean.others.add(t);
    };

    for (const change of this.changes) {
      const concerned: Table[] = [];
      if (change.kind === "table") {
        if (change.after) concerned.push(change.after);
      } else if (change.kind === "fk") {
        for (const ref of [change.before, change.after]) {
          if (!ref) continue;
          const t = this.tablesById.get(refSides(ref).child.table);
          if (t && !concerned.includes(t)) concerned.push(t);
        }
        if (change.after) screenRef(change, change.after);
      } else if (change.kind === "enum") {
        if (change.after) {
          for (const t of this.index.tablesOfEnum(change.after)) concerned.push(t);
        }
      } else {
        const t = this.tablesById.get(change.table);
        if (t) concerned.push(t);
      }
      for (const t of concerned) screenTable(change, t);
      if (change.kind === "column" && change.after) screenColumn(change, change.table, change.after);
      if (change.kind === "check" && change.after) {
        screenCheck(change, change.table, change.after.expression, change.after.name);
      }
      if (change.kind === "index" && change.after) screenIndex(change, change.table, change.after);
    }
    return this.warnings.length === 0;
  }

  private warningPass(): void {
    const d = this.dialect;
    const rebuilds = this.rules.rebuildsTables;
    for (const c of this.changes) {
      if (c.action === "drop") this.warn(c, `DROP ${c.kind} may destroy data or constraints.`);
      if (c.kind === "column") {
        const { before, after } = c;
        if (c.action === "alter" && before && after && isNarrowing(before, after, d)) {
          this.warn(c, `Type narrowing on ${c.table}.${after.name} may lose data.`);
        }
        if (
          (c.action === "add" || c.action === "alter") &&
          after &&
          !this.addedTables.has(c.table) &&
          after.notNull &&
          (after.default === undefined || after.default.kind === "null") &&
          (c.action === "add" || !before?.notNull)
        ) {
          this.warn(
            c,
            `NOT NULL on ${c.table}.${after.name} has no non-NULL default; existing rows may need backfilling.`,
          );
        }
        if (rebuilds) {
          if (c.action === "alter") this.markRebuild(c.table, c);
          if (c.action === "drop" && before && (before.pk || before.unique || this.liveReads(c.table, before.name)))
            this.markRebuild(c.table, c);
          if (c.action === "add" && after && this.addNeedsRebuild(after)) this.markRebuild(c.table, c);
        }
      }
      if (rebuilds) {
        if (c.kind === "check") this.markRebuild(c.table, c);
        // SQLite drops an index behind a key only with its table.
        const engineMade = c.kind === "index" && c.before !== undefined && isEngineIndexName(c.before.name, false);
        if (c.kind === "index" && (c.before?.pk || c.after?.pk || engineMade)) this.markRebuild(c.table, c);
        if (c.kind === "table" && c.action === "alter" && c.after) this.markRebuild(c.after.id, c);
        if (c.kind === "fk") {
          if (c.after) this.markRebuild(refSides(c.after).child.table, c);
          if (c.before) this.markRebuild(this.newTableId(refSides(c.before).child.table), c);
        }
      }
      if (c.kind === "enum" && c.action !== "add") this.enumChangeEffects(c);
    }
    if (rebuilds) {
      for (const t of this.schema.tables) {
        if (t.columns.length === 0 || this.addedTables.has(t.id)) continue;
        const addChanges = this.index.columnChangesOf(t.id).filter((c) => c.action === "add");
        if (addChanges.length > 0 && t.columns.every((col) => addChanges.some((c) => c.after === col))) {
          this.markRebuild(t.id, addChanges[0]);
        }
      }
      for (const id of [...this.rebuild.keys()]) {
        if (this.addedTables.has(id) || this.droppedTables.has(id)) this.rebuild.delete(id);
      }
    }
  }

  /** The live table's clauses by its id, made on first use. */
  private liveOf(tableId: string): readonly NotCarried[] {
    if (!this.liveByTable) {
      this.liveByTable = new Map();
      for (const item of this.live) pushTo(this.liveByTable, item.table, item);
    }
    return this.liveByTable.get(this.oldTableId(tableId)) ?? [];
  }

  /**
   * Whether a clause of the live table other than the column's own reads the column (a check, a
   * generated column, a partial index's condition): SQLite refuses to drop such a column in place.
   */
  private liveReads(tableId: string, column: string): boolean {
    const name = column.toLowerCase();
    const gone = new Map([[name, null]]);
    return this.liveOf(tableId).some(
      (item) =>
        !(item.kind !== "index" && item.name.toLowerCase() === name) &&
        columnsRenamedIn(item.what, gone, (n) => n).lost.length > 0,
    );
  }

  private addNeedsRebuild(c: Column): boolean {
    const nonNullDefault = c.default !== undefined && c.default.kind !== "null";
    return c.pk || c.unique || c.increment || c.default?.kind === "expression" || (c.notNull && !nonNullDefault);
  }

  private enumChangeEffects(c: Extract<DiffChange, { kind: "enum" }>): void {
    const { before, after } = c;
    if (before && after) {
      const kept = new Set(after.values.map((v) => v.name));
      if (before.values.some((v) => !kept.has(v.name))) {
        this.warn(c, "Enum value removal requires checking existing data; PostgreSQL requires a manual type rebuild.");
      }
    }
    // A named type's values change with the type alone.
    if (this.rules.enumForm === "named" || !after) return;
    for (const { table: t, column: col } of enumColumns(this.schema, after) ?? []) {
      if (this.addedTables.has(t.id) || this.columnEnum(col, t) !== after) continue;
      if (this.rules.rebuildsTables) {
        this.markRebuild(t.id, c);
        continue;
      }
      const touched = this.index
        .columnChangesOf(t.id)
        .some((o) => o.action !== "rename" && (o.after ?? o.before)?.name === col.name);
      if (touched) continue;
      // Values spelt out in the type change with the column.
      if (this.rules.enumForm === "inline") {
        this.add(32, this.alterTable(t.id, `MODIFY COLUMN ${this.columnDefinition(col, t, false)}`));
      } else if (before) this.replaceEnumCheck(c, t, col, after);
    }
  }

  /** An enum column's named check, dropped under the names it had and added with the enum's new values. */
  private replaceEnumCheck(c: DiffChange, t: Table, col: Column, e: Enum): void {
    const name = enumCheckName(t, col.name, this.dialect);
    if (name === undefined) return;
    const oldTable = this.oldTableId(t.id);
    const renamed = this.index.columnChangesOf(t.id).find((o) => o.action === "rename" && o.after?.name === col.name)
      ?.before?.name;
    const oldName = enumCheckName({ name: this.tableName(oldTable) }, renamed ?? col.name, this.dialect)!;
    this.warn(c, "Enum CHECK uses the generated constraint name; verify it against the database.");
    this.add(23, this.alterTable(oldTable, this.rules.dropConstraint("check", this.ident(oldName))));
    this.add(65, this.alterTable(t.id, `ADD ${enumCheck(this.ident(col.name), e, this.dialect, this.ident(name))}`));
  }

  /** References whose columns or parent key change are dropped first and added back last. */
  private dependentForeignKeys(): void {
    const d = this.dialect;
    const changedRefs = new Set<Ref>();
    for (const c of this.changes) if (c.kind === "fk" && c.after) changedRefs.add(c.after);
    for (const ref of this.schema.refs) {
      // Only changes of the reference's own two tables can invalidate it; most have none.
      const related = this.index.keyChangesOf(ref.from.table, ref.to.table);
      if (related.length === 0 || ref.cardinality === "n-n" || changedRefs.has(ref)) continue;
      const { child, parent } = refSides(ref);
      const invalidating = related.find((c) => {
        if (c.kind === "column" && c.action === "alter" && c.before && c.after) {
          const onSide = (side: Ref["from"]) => side.table === c.table && side.columns.includes(c.after!.name);
          if (!onSide(child) && !onSide(parent)) return false;
          return (
            cachedNormalizeType(c.before.type, d) !== cachedNormalizeType(c.after.type, d) ||
            c.before.pk !== c.after.pk ||
            c.before.unique !== c.after.unique
          );
        }
        if (c.kind === "index" && c.before && c.table === parent.table) {
          const old = c.before;
          if ((old.pk || old.unique) && old.parts.every((p) => "column" in p && parent.columns.includes(p.column))) {
            return true;
          }
        }
        // MySQL keeps a reference on an index of the child that leads with its columns, and
        // refuses to drop that index (a primary key included) while the reference exists.
        if (c.kind === "index" && c.before && this.rules.referenceHoldsIndex && c.table === child.table) {
          const lead = c.before.parts.slice(0, child.columns.length);
          return (
            lead.length === child.columns.length && lead.every((p, i) => "column" in p && p.column === child.columns[i])
          );
        }
        return false;
      });
      if (!invalidating) continue;
      const held = invalidating.heldRefNames?.get(ref);
      if (!ref.name && held === undefined) {
        this.warn(
          invalidating,
          "Dependent unnamed FK uses the generated constraint name; verify it against the database.",
        );
      }
      // It comes off before the renames: under the name it has then.
      const drop = this.rules.dropConstraint("reference", this.ident(held ?? this.heldFkName(ref)));
      this.add(10, this.alterTable(this.oldTableId(child.table), drop));
      this.add(70, this.alterTable(child.table, `ADD ${this.fkConstraint(ref, invalidating)}`));
    }
  }

  private statementsFor(c: DiffChange): void {
    if (
      c.action === "rename" &&
      (c.kind === "index" || c.kind === "check" || c.kind === "fk") &&
      this.index.isAltered(c.before, c.after)
    ) {
      return;
    }
    switch (c.kind) {
      case "table":
        return this.tableStatements(c);
      case "enum":
        return this.enumStatements(c);
      case "fk":
        return this.fkStatements(c);
      case "index":
        return this.indexStatements(c);
      case "check":
        return this.checkStatements(c);
      case "column":
        return this.columnStatements(c);
    }
  }

  private tableStatements(c: Extract<DiffChange, { kind: "table" }>): void {
    const rules = this.rules;
    const { before, after } = c;
    if (c.action === "add" && after) {
      // A table's keys are worked out once for its CREATE TABLE and its indexes.
      const keys = tableKeys(after);
      this.add(40, this.createTable(after, c, after.id, keys));
      for (const index of this.ownIndexes(after, keys)) this.add(60, this.createIndex(after.id, index, c));
    } else if (c.action === "drop" && before) {
      this.add(35, `DROP TABLE ${this.name(before.id)};`);
    } else if (c.action === "rename" && before && after) {
      const oldSchema = schemaPart(before.schema);
      const newSchema = schemaPart(after.schema);
      const schemaChanged = oldSchema !== newSchema;
      let current = before.id;
      // Where schemas are databases, the rename moves the table too; where they are part of its name, so does it.
      const moves = rules.schemaKind === "database" || rules.flatNames !== undefined;
      if (schemaChanged && !moves) {
        if (!rules.moveTable) {
          this.warn(c, "SQLite cannot move tables between attached databases automatically.");
          return;
        }
        this.add(24, rules.moveTable(this.name(before.id), this.ident(newSchema || rules.defaultSchema!)));
        current = this.idOf(newSchema, before.name);
      }
      if (moves || before.name !== after.name) this.add(25, rules.renameTable(current, after, this.parts));
    } else if (c.action === "alter" && !rules.rebuildsTables) {
      this.warn(c, "Table-level alterations must be expressed as column/index/check changes.");
    }
  }

  private enumStatements(c: Extract<DiffChange, { kind: "enum" }>): void {
    if (this.rules.enumForm !== "named") return;
    const { before, after } = c;
    if (c.action === "add" && after) {
      this.add(0, `CREATE TYPE ${quoteSqlName(after.id, this.dialect, after)} AS ENUM (${this.enumValues(after)});`);
    } else if (c.action === "drop" && before) {
      this.add(90, `DROP TYPE ${quoteSqlName(before.id, this.dialect, before)};`);
    } else if (c.action === "rename" && before && after) {
      const newSchema = schemaPart(after.schema);
      let current = quoteSqlName(before.id, this.dialect, before);
      if (schemaPart(before.schema) !== newSchema) {
        this.add(0, `ALTER TYPE ${current} SET SCHEMA ${this.ident(newSchema || this.rules.defaultSchema!)};`);
        current = newSchema ? `${this.ident(newSchema)}.${this.ident(before.name)}` : this.ident(before.name);
      }
      if (before.name !== after.name) {
        this.add(0, `ALTER TYPE ${current} RENAME TO ${this.ident(after.name)};`);
      }
    } else if (c.action === "alter" && before && after) {
      const oldValues = before.values.map((v) => v.name);
      const newValues = after.values.map((v) => v.name);
      const sharedOld = oldValues.filter((v) => newValues.includes(v));
      const sharedNew = newValues.filter((v) => oldValues.includes(v));
      if (sharedOld.join("\u0000") !== sharedNew.join("\u0000")) {
        this.warn(c, "PostgreSQL cannot reorder existing enum values automatically.");
      }
      newValues.forEach((value, i) => {
        if (oldValues.includes(value)) return;
        const next = newValues.slice(i + 1).find((v) => oldValues.includes(v));
        const before = next === undefined ? "" : ` BEFORE ${this.literal(next)}`;
        const type = quoteSqlName(c.before!.id, this.dialect, c.before!);
        this.enumAdditions.push(`ALTER TYPE ${type} ADD VALUE ${this.literal(value)}${before};`);
      });
    }
  }

  private fkStatements(c: Extract<DiffChange, { kind: "fk" }>): void {
    const { before, after } = c;
    if (before?.cardinality === "n-n" || after?.cardinality === "n-n") {
      this.warn(c, "Many-to-many references require an explicit junction table.");
      return;
    }
    if (!this.rules.alterConstraints) return;
    if (before) {
      if (!before.name) this.warn(c, "Unnamed FK uses the generated constraint name; verify it against the database.");
      const drop = this.rules.dropConstraint("reference", this.ident(this.fkName(before)));
      this.add(10, this.alterTable(refSides(before).child.table, drop));
    }
    if (after) this.add(70, this.alterTable(refSides(after).child.table, `ADD ${this.fkConstraint(after, c)}`));
  }

  private indexStatements(c: Extract<DiffChange, { kind: "index" }>): void {
    if (this.rebuild.has(c.table)) return;
    if (c.before) this.add(20, this.dropIndex(this.oldTableId(c.table), c.before));
    if (c.after) this.add(60, this.createIndex(c.table, c.after, c));
  }

  private checkStatements(c: Extract<DiffChange, { kind: "check" }>): void {
    if (!this.rules.alterConstraints) return;
    const { before, after } = c;
    if (before) {
      if (!before.name)
        this.warn(c, "Unnamed CHECK uses the generated constraint name; verify it against the database.");
      const oldTable = this.oldTableId(c.table);
      const name = this.ident(this.checkName(oldTable, before.expression, before.name));
      this.add(22, this.alterTable(oldTable, this.rules.dropConstraint("check", name)));
    }
    if (after) {
      const name = this.ident(this.checkName(c.table, after.expression, after.name));
      this.add(65, this.alterTable(c.table, `ADD CONSTRAINT ${name} CHECK (${after.expression})`));
    }
  }

  private columnStatements(c: Extract<DiffChange, { kind: "column" }>): void {
    if (this.rebuild.has(c.table)) return;
    const table = this.tablesById.get(c.table);
    const { before, after } = c;
    const oldTable = this.oldTableId(c.table);
    if (c.action === "add" && after && table) {
      this.sequenceFor(c, c.table, after, !this.addedTables.has(c.table));
      if (!this.rules.namedColumnKeys) {
        const extra: string[] = [];
        if (after.pk) {
          extra.push(
            `ADD ${this.primaryNamed(this.generatedName(c.table, "pkey"))}PRIMARY KEY (${this.ident(after.name)})`,
          );
        }
        if (after.unique) {
          extra.push(
            `ADD CONSTRAINT ${this.ident(this.generatedName(c.table, `${after.name}_key`))} UNIQUE (${this.ident(after.name)})`,
          );
        }
        if (after.check !== undefined) {
          extra.push(
            `ADD CONSTRAINT ${this.ident(this.generatedName(c.table, `${after.name}_check`))} CHECK (${after.check})`,
          );
        }
        const clauses = [`${this.rules.addColumn} ${this.columnDefinition(after, table, false)}`, ...extra];
        this.add(50, this.alterTable(c.table, clauses.join(", ")));
      } else {
        this.add(50, this.alterTable(c.table, `${this.rules.addColumn} ${this.columnDefinition(after, table)}`));
      }
    } else if (c.action === "drop" && before) {
      // The column's named constraints go first: the server refuses to drop a column they bind.
      if (this.rules.columnConstraintsNamed)
        this.dropColumnConstraints(c, before, oldTable, ["default", "check", "key"]);
      this.enumCheckChange(c, before, undefined, table, oldTable);
      this.add(30, this.alterTable(c.table, `DROP COLUMN ${this.ident(before.name)}`));
    } else if (c.action === "rename" && before && after) {
      this.add(29, this.rules.renameColumn(c.table, before.name, after.name, this.parts));
    } else if (c.action === "alter" && before && after && table) {
      this.columnAlter(c, before, after, table, oldTable);
    }
  }

  private columnAlter(c: DiffChange, before: Column, after: Column, table: Table, oldTable: string): void {
    const d = this.dialect;
    const constraints: Array<{
      kind: ConstraintKind;
      has: (col: Column) => boolean;
      same: boolean;
      suffix: (col: Column) => string;
    }> = [
      { kind: "primary", has: (col) => col.pk, same: before.pk === after.pk, suffix: () => "pkey" },
      {
        kind: "unique",
        has: (col) => col.unique,
        same: before.unique === after.unique,
        suffix: (col) => `${col.name}_key`,
      },
      {
        kind: "check",
        has: (col) => col.check !== undefined,
        // Compared as the diff compares it: a read shows the check in the server's words.
        same:
          before.check === after.check ||
          (before.check !== undefined &&
            after.check !== undefined &&
            checkExpressionKey(before.check, d) === checkExpressionKey(after.check, d)),
        suffix: (col) => `${col.name}_check`,
      },
    ];
    // MariaDB's own check of a column goes with any redefinition of the column: it is made again.
    const columnLevel =
      c.checkName === before.name && this.rules.checkNamedAsColumn && this.rules.columnChange === "redefine";
    constraints.forEach((k, n) => {
      if (k.same && !(n === 2 && columnLevel)) return;
      if (k.has(before)) {
        // A unique key read from the database drops under the name it has there;
        // otherwise the generated name is what PostgreSQL would have chosen,
        // and MySQL and SQL Server choose their own.
        const known = n === 1 ? c.uniqueKeyName : n === 2 ? c.checkName : undefined;
        // It takes no DROP CONSTRAINT: the redefinition below takes it off.
        const withColumn = n === 2 && columnLevel;
        if (n === 1 && known === undefined && !this.rules.uniqueNamedAsScripts)
          this.warn(c, "Unnamed UNIQUE uses the generated constraint name; verify it against the database.");
        const name = known ?? this.generatedName(oldTable, k.suffix(before));
        // PostgreSQL refuses DROP CONSTRAINT for an index that no constraint holds.
        if (n === 1 && c.uniqueKeyIndex)
          this.add(23, this.dropIndex(oldTable, { name, parts: [], unique: true, pk: false }));
        else if (!withColumn)
          this.add(23, this.alterTable(oldTable, this.rules.dropConstraint(k.kind, this.ident(name))));
      }
      if (k.has(after)) {
        const name = this.generatedName(c.table, k.suffix(after));
        const column = this.ident(after.name);
        const body = n === 0 ? `PRIMARY KEY (${column})` : n === 1 ? `UNIQUE (${column})` : `CHECK (${after.check})`;
        const named = n === 0 ? this.primaryNamed(name) : `CONSTRAINT ${this.ident(name)} `;
        this.add(65, this.alterTable(c.table, `ADD ${named}${body}`));
      }
    });
    const col = this.ident(after.name);
    const typeChanged = cachedNormalizeType(before.type, d) !== cachedNormalizeType(after.type, d);
    const change = this.rules.columnChange;
    if (change === "redefine") {
      // MySQL numbers a column only while a key leads with it: numbering starts
      // once the new keys are in and stops before the old ones go.
      const order = after.increment && !before.increment ? 66 : before.increment && !after.increment ? 19 : 30;
      this.add(order, this.alterTable(c.table, `MODIFY COLUMN ${this.columnDefinition(after, table, false)}`));
    } else if (change === "perProperty") {
      if (typeChanged && before.default) this.add(30, this.alterTable(c.table, `ALTER COLUMN ${col} DROP DEFAULT`));
      if (typeChanged) {
        const e = this.columnEnum(after, table);
        this.add(
          30,
          this.alterTable(c.table, `ALTER COLUMN ${col} TYPE ${e ? this.enumType(e) : normalizeType(after.type, d)}`),
        );
      }
      if (before.notNull !== after.notNull) {
        this.add(31, this.alterTable(c.table, `ALTER COLUMN ${col} ${after.notNull ? "SET" : "DROP"} NOT NULL`));
      }
      const defaultChanged = JSON.stringify(before.default) !== JSON.stringify(after.default);
      if (defaultChanged || (typeChanged && after.default)) {
        this.sequenceFor(c, c.table, after);
        this.add(
          31,
          this.alterTable(
            c.table,
            after.default
              ? `ALTER COLUMN ${col} SET DEFAULT ${this.defaultSql(after.default, after)}`
              : `ALTER COLUMN ${col} DROP DEFAULT`,
          ),
        );
      }
      if (before.increment !== after.increment) {
        this.add(
          31,
          this.alterTable(
            c.table,
            after.increment
              ? `ALTER COLUMN ${col} ADD ${this.rules.identityClause}`
              : `ALTER COLUMN ${col} DROP IDENTITY`,
          ),
        );
      }
    } else if (change === "typeAndNulls") {
      // A primary key's column is NOT NULL whatever the column says; the key holds it so.
      const keyIndex = table.indexes.find((i) => i.pk && i.parts.some((p) => "column" in p && p.column === after.name));
      const inKey = after.pk || keyIndex !== undefined;
      const wasInKey = before.pk || keyIndex !== undefined;
      // Otherwise a changed type or nullability would vanish from the script without a word.
      if (typeChanged || (before.notNull || wasInKey) !== (after.notNull || inKey)) {
        const e = this.columnEnum(after, table);
        const type = e ? this.enumType(e) : normalizeType(after.type, d);
        const nulls = after.notNull || inKey ? "NOT NULL" : "NULL";
        this.add(30, this.alterTable(c.table, `ALTER COLUMN ${col} ${type} ${nulls}`));
        this.keysOffColumn(c, before, after, table, oldTable, keyIndex, typeChanged);
      }
      // A column's default, check and unique key bind it to its type: another type takes them off and
      // back. Only a length, precision or scale may change under them.
      const retyped = typeChanged && typeName(before, d) !== typeName(after, d);
      const defaultChanged = JSON.stringify(before.default) !== JSON.stringify(after.default);
      const kinds: Array<"default" | "check" | "key"> = [];
      if (retyped || defaultChanged) kinds.push("default");
      if (retyped) {
        if (before.check === after.check) kinds.push("check");
        if (before.unique === after.unique) kinds.push("key");
      }
      if (this.rules.columnConstraintsNamed) {
        this.dropColumnConstraints(c, before, oldTable, kinds);
        this.addColumnConstraints(c.table, after, table, kinds);
        this.enumCheckChange(c, before, after, table, oldTable);
      } else if (defaultChanged) {
        this.warn(c, `Default changes are not scripted; change the default of ${c.table}.${after.name} by hand.`);
      }
    }
  }

  /**
   * The server alters no column that a primary key or an index holds (an index lets a varying-length
   * column grow, nothing more): those still standing come off before the column changes and go back
   * after it, each once however many of its columns change.
   */
  private keysOffColumn(
    c: DiffChange,
    before: Column,
    after: Column,
    table: Table,
    oldTable: string,
    keyIndex: Index | undefined,
    typeChanged: boolean,
  ): void {
    const remade = (this.keysRemade ??= new Set<string>());
    const once = (key: string) => {
      if (remade.has(key)) return false;
      remade.add(key);
      return true;
    };
    // A key this diff drops or adds anyway is left to that change.
    const changed = (this.indexesChanged ??= new Set(
      this.changes.flatMap((k) => (k.kind === "index" ? [k.after] : [])),
    ));
    if (before.pk && after.pk) {
      const flagged = table.columns.filter((col) => col.pk).map((col) => col.name);
      if (once(`${c.table}\0pkey`)) {
        const dropped = this.ident(this.generatedName(oldTable, "pkey"));
        this.add(23, this.alterTable(oldTable, this.rules.dropConstraint("primary", dropped)));
        const named = this.primaryNamed(this.generatedName(c.table, "pkey"));
        this.add(65, this.alterTable(c.table, `ADD ${named}PRIMARY KEY (${this.columnList(flagged)})`));
      }
    }
    const grows =
      typeName(before, this.dialect) === typeName(after, this.dialect) && VARYING.has(typeName(after, this.dialect));
    for (const index of table.indexes) {
      if (changed.has(index) || !index.parts.some((p) => "column" in p && p.column === after.name)) continue;
      if (index !== keyIndex && (!typeChanged || grows)) continue;
      if (!once(`${c.table}\0${this.indexName(c.table, index)}`)) continue;
      // It comes off before the columns' renames: under the name the scripts gave it for their old names.
      const parts = index.parts.map((p) => ("column" in p ? { ...p, column: this.heldColumn(c.table, p.column) } : p));
      this.add(20, this.dropIndex(oldTable, { ...index, parts }));
      this.add(60, this.createIndex(c.table, index, c));
    }
  }

  /**
   * The keys that a renamed table or column names, under the names the scripts gave them: the server
   * keeps those through the rename, and the next script takes them off by the names they get now.
   * What this script drops or makes goes by its own names. Where the scripts name every key
   * themselves (`columnConstraintsNamed`), each name they made follows; elsewhere only the names a
   * read folds into the column's or table's setting (the primary key, a column's unique key and
   * check), which would otherwise read back as keys of their own under the old names. A name the
   * compared side gives is followed in the form it has (the scripts' or the server's); one it does
   * not give is followed only where the server names the key as the scripts do.
   */
  private renameKeys(): void {
    const rules = this.rules;
    const renameKey = rules.renameKey!;
    const d = this.dialect;
    const scriptsName = rules.columnConstraintsNamed === true;
    const dropped = new Set<string>();
    for (const [order, sqls] of this.statements) if (order < 25) for (const sql of sqls) dropped.add(sql);
    const kinds: ConstraintKind[] = ["primary", "unique", "check", "reference"];
    const isDropped = (oldId: string, name: string) =>
      kinds.some((k) => dropped.has(this.alterTable(oldId, rules.dropConstraint(k, this.ident(name))))) ||
      dropped.has(`DROP INDEX ${this.ident(name)} ON ${this.name(oldId)};`) ||
      dropped.has(this.dropIndex(oldId, { name, parts: [], unique: false, pk: false }));
    const columnRenames = new Map<string, Map<string, string>>();
    const alters = new Map<string, Column>();
    const made = new Set<unknown>();
    /** The compared tables of renamed tables, by their new id, and the unique keys' names it gives. */
    const comparedTables = new Map<string, Table>();
    /** The compared tables whose columns alone are renamed, by their id. */
    const readTables = new Map<string, Table>();
    const uniqueNames = new Map<string, string>();
    /** The names the compared side gives the references the document leaves unnamed, where not the scripts'. */
    let heldRefs: Map<Ref, string> | undefined;
    /** A rename of each table or of a column of it, by the table's id: a made reference's warnings go there. */
    const renameChanges = new Map<string, DiffChange>();
    for (const c of this.changes) {
      if (c.action === "rename" && (c.kind === "table" || c.kind === "column")) {
        renameChanges.set(c.kind === "table" ? c.after!.id : c.table, c);
        if (c.heldRefNames) for (const [ref, name] of c.heldRefNames) (heldRefs ??= new Map()).set(ref, name);
      }
      if (c.kind === "column" && c.after && c.uniqueKeyName !== undefined)
        uniqueNames.set(`${c.table}\0${c.after.name}`, c.uniqueKeyName);
      if (c.kind === "column" && c.tableBefore) readTables.set(c.table, c.tableBefore);
      if (c.kind === "table" && c.action === "rename" && c.before && c.after) comparedTables.set(c.after.id, c.before);
      if (c.kind === "column" && c.action === "rename" && c.before && c.after) {
        const renames = columnRenames.get(c.table) ?? new Map<string, string>();
        columnRenames.set(c.table, renames.set(c.after.name, c.before.name));
      } else if (c.kind === "column" && c.action === "alter" && c.before && c.after) {
        alters.set(`${c.table}\0${c.after.name}`, c.before);
      } else if ((c.kind === "column" || c.kind === "index" || c.kind === "fk" || c.kind === "check") && c.after)
        made.add(c.after);
    }
    // The names of the indexes the script leaves as they are, where the server keeps index names
    // apart (MySQL per table, the others per schema): a rename onto one of them fails the script.
    const namespaceOf = (t: Table) => (d === "mysql" ? `\0${t.id}` : schemaPart(t.schema) || rules.defaultSchema || "");
    // Asked once for every new name at the end: most scripts rename no key.
    const keyRenames: Array<{ namespace: string; to: string; own?: string; sql: string }> = [];
    // The renamed tables and those with renamed columns, in the schema's order: not a walk of them all.
    const places = [...new Set([...this.renamedFrom.keys(), ...columnRenames.keys()])]
      .flatMap((id) => this.tablesById.placesOf(id))
      .sort((x, y) => x - y);
    for (const place of places) {
      const table = this.schema.tables[place];
      const oldId = this.oldTableId(table.id);
      const renames = columnRenames.get(table.id);
      if (this.addedTables.has(table.id) || (oldId === table.id && !renames)) continue;
      const oldName = (column: string) => renames?.get(column) ?? column;
      const oldTable = { name: this.tableName(oldId) };
      const compared = comparedTables.get(table.id);
      // The read of the table, renamed or with renamed columns: the names its keys keep through the rename.
      const read = compared ?? readTables.get(table.id);
      const schema = schemaPart(table.schema) || rules.defaultSchema || "";
      /**
       * A key whose new name another key holds keeps its old one: a key that kept its name through
       * an earlier rename may hold it, and the database takes no second key of one name. `own` is
       * the name the document gives the renamed key itself.
       */
      const rename = (from: string | undefined, to: string | undefined, index: boolean, own?: string) => {
        if (from === undefined || to === undefined || from === to || isDropped(oldId, from)) return;
        const sql = renameKey({ schema, table: table.name, id: table.id, from, to, index }, this.parts);
        keyRenames.push({ namespace: namespaceOf(table), to, own, sql });
      };
      /**
       * Follows `known`, the compared side's name, in the form it is in. An unknown one is followed
       * when `assumed`, and only where every form gives the one name: a key the scripts name one way
       * and the server another may have either, and renaming one it lacks fails the whole script.
       * A key the document names (`named`) takes that name only: a key that kept its old name
       * through the rename, as the server keeps it, stays as it is.
       */
      const follow = (
        known: string | undefined,
        all: Array<[string | undefined, string | undefined]>,
        assumed: boolean,
        index: boolean,
        named?: string,
      ) => {
        const forms = named === undefined ? all : all.filter(([, to]) => to === named);
        if (known !== undefined) {
          const form = forms.find(([old]) => old === known);
          if (form) rename(form[0], form[1], index, named);
          return;
        }
        const given = forms.filter(([old]) => old !== undefined);
        if (assumed && given.length > 0 && given.every(([old]) => old === given[0][0])) {
          rename(given[0][0], given[0][1], index, named);
        }
      };
      const comparedIndex = (pick: (i: Index) => boolean) => {
        const found = read?.indexes.find(pick);
        return found ? ownIndexName(found) : undefined;
      };
      for (const column of table.columns) {
        if (made.has(column)) continue;
        const before = alters.get(`${table.id}\0${column.name}`) ?? column;
        const was = oldName(column.name);
        if (scriptsName) {
          const has = {
            default: before.default !== undefined && column.default !== undefined && !column.increment,
            check: before.check !== undefined && column.check !== undefined,
            key: before.unique && column.unique,
          };
          for (const kind of ["default", "check", "key"] as const) {
            if (!has[kind]) continue;
            rename(
              columnConstraintName(oldTable, was, kind, d),
              columnConstraintName(table, column.name, kind, d),
              false,
            );
          }
          if (this.columnEnum(before, table) && this.columnEnum(column, table))
            rename(enumCheckName(oldTable, was, d), enumCheckName(table, column.name, d), false);
          continue;
        }
        if (before.unique && column.unique) {
          const known =
            uniqueNames.get(`${table.id}\0${column.name}`) ??
            comparedIndex(
              (i) => i.unique && !i.pk && i.parts.length === 1 && "column" in i.parts[0] && i.parts[0].column === was,
            );
          const server = rules.serverObjectName;
          const named = table.indexes.find(
            (i) =>
              i.unique && !i.pk && i.parts.length === 1 && "column" in i.parts[0] && i.parts[0].column === column.name,
          );
          follow(
            known,
            [
              [fittedName(oldTable.name, `${was}_key`, d), fittedName(table.name, `${column.name}_key`, d)],
              [server?.(oldTable.name, [was], "key"), server?.(table.name, [column.name], "key")],
              rules.uniqueNamedAsColumn ? [was, column.name] : [undefined, undefined],
            ],
            rules.uniqueNamedAsScripts,
            // Renamed as an index: a unique index made without a constraint reads back as the same
            // key, and PostgreSQL renames a constraint's index and the constraint together.
            true,
            named ? ownIndexName(named) : undefined,
          );
        }
        // A read gives a column's check as the table's, under its name: only a document's own follows,
        // and only where the server would name it as the scripts do: after the one column it names.
        if (
          before.check !== undefined &&
          column.check !== undefined &&
          rules.uniqueNamedAsScripts &&
          soleNamedColumn(column.check, table.columns, d) === column.name
        ) {
          const server = rules.serverObjectName;
          follow(
            undefined,
            [
              [fittedName(oldTable.name, `${was}_check`, d), fittedName(table.name, `${column.name}_check`, d)],
              [server?.(oldTable.name, [was], "check"), server?.(table.name, [column.name], "check")],
            ],
            true,
            false,
          );
        }
        // MariaDB renames no check: a column's check the read shows under the scripts' name for the old
        // table is made again under the new table's, or the next read finds it under neither.
        if (d === "mysql" && compared && column.check !== undefined && before.check === column.check) {
          const from = fittedName(oldTable.name, `${was}_check`, d);
          const to = fittedName(table.name, `${column.name}_check`, d);
          const held = compared.checks.some(
            (k) => k.name === from && soleNamedColumn(k.expression, compared.columns, d) === was,
          );
          if (from !== to && held && !isDropped(oldId, from)) {
            this.add(29, this.alterTable(table.id, rules.dropConstraint("check", this.ident(from))));
            this.add(65, this.alterTable(table.id, `ADD CONSTRAINT ${this.ident(to)} CHECK (${column.check})`));
          }
        }
      }
      const flaggedPk = table.columns.some(
        (column) => column.pk && !made.has(column) && alters.get(`${table.id}\0${column.name}`)?.pk !== false,
      );
      if (rules.fixedPrimaryName === undefined) {
        const pkIndex = table.indexes.find((i) => i.pk);
        const known = comparedIndex((i) => i.pk);
        if (flaggedPk || (pkIndex && !made.has(pkIndex) && !ownIndexName(pkIndex))) {
          const forms: Array<[string | undefined, string | undefined]> = [
            [rules.serverPrimaryName(oldTable), rules.serverPrimaryName(table)],
            [this.generatedName(oldId, "pkey"), this.generatedName(table.id, "pkey")],
          ];
          if (pkIndex) {
            const old = {
              ...pkIndex,
              parts: pkIndex.parts.map((p) => ("column" in p ? { ...p, column: oldName(p.column) } : p)),
            };
            forms.push([this.indexName(oldId, old), this.indexName(table.id, pkIndex)]);
          }
          // The scripts name a flagged key after its table, a key index after its columns too.
          const named = pkIndex ? ownIndexName(pkIndex) : undefined;
          if (scriptsName) follow(undefined, [pkIndex ? forms[2] : forms[1]], true, false, named);
          else follow(known, forms, true, false, named);
        }
      }
      if (!scriptsName) {
        if (read) this.followUnnamedIndexes(table, read, oldTable, oldName, made, (from, to) => rename(from, to, true));
        if (compared)
          this.followUnnamedChecks(table, compared, made, (from, to, check) => {
            if (d !== "mysql") return rename(from, to, false);
            // MariaDB renames no check: it is made again under the new name.
            if (isDropped(oldId, from)) return;
            this.add(29, this.alterTable(table.id, rules.dropConstraint("check", this.ident(from))));
            this.add(65, this.alterTable(table.id, `ADD CONSTRAINT ${this.ident(to)} CHECK (${check.expression})`));
          });
        if (heldRefs)
          this.followUnnamedRefs(table, oldTable, oldName, made, heldRefs, (from, to, ref) => {
            if (d !== "mysql") return rename(from, to, false);
            // MariaDB renames no reference but its own (t_ibfk_1, with its table): it is made again.
            const change = renameChanges.get(table.id);
            if (!change || isDropped(oldId, from)) return;
            this.add(29, this.alterTable(table.id, rules.dropConstraint("reference", this.ident(from))));
            this.add(70, this.alterTable(table.id, `ADD ${this.fkConstraint(ref, change)}`));
          });
        continue;
      }
      const keys = tableKeys(table);
      for (const index of table.indexes) {
        if (made.has(index) || index.pk || ownIndexName(index)) continue;
        const columns = index.parts.flatMap((p) => ("column" in p ? [p.column] : []));
        // An engine's own name stands for a UNIQUE (…) the scripts name as the table's constraint.
        if (keys.uniqueConstraints.some((u) => u.join("\0") === columns.join("\0"))) {
          const was = `${columns.map(oldName).join("_")}_key`;
          rename(this.generatedName(oldId, was), this.generatedName(table.id, `${columns.join("_")}_key`), false);
          continue;
        }
        const old = {
          ...index,
          parts: index.parts.map((p) => ("column" in p ? { ...p, column: oldName(p.column) } : p)),
        };
        rename(this.indexName(oldId, old), this.indexName(table.id, index), true);
      }
      for (const check of table.checks) {
        if (check.name || made.has(check)) continue;
        rename(
          this.checkName(oldId, check.expression, undefined),
          this.checkName(table.id, check.expression, undefined),
          false,
        );
      }
      // The table's own references, in the list's order: a walk of every reference per renamed table
      // made a large rename quadratic.
      for (const ref of this.index.refsOf(table.id)) {
        const { child } = refSides(ref);
        if (ref.name || made.has(ref) || child.table !== table.id || ref.cardinality === "n-n") continue;
        const from = this.generatedName(oldId, `${child.columns.map(oldName).join("_")}_fkey`);
        rename(from, this.fkName(ref), false);
      }
    }
    if (keyRenames.length === 0) return;
    const asked = new Set(keyRenames.map((r) => r.to));
    const held = new Set<string>();
    const hold = (t: Table, i: Index) => {
      if (i.name === undefined || !asked.has(i.name) || made.has(i) || this.addedTables.has(t.id)) return;
      const name = ownIndexName(i);
      if (name !== undefined) held.add(`${namespaceOf(t)}\0${name}`);
    };
    const tables = this.schema.tables;
    const pairing = alikeTwins(tables);
    if (pairing) {
      // A table written alike to its twin has its indexes' names where the twin has them: only the
      // twins' names asked for and the tables without a twin are looked at, not every index.
      const back = new Int32Array(pairing.tables.length);
      pairing.twins.forEach((i, j) => {
        if (i > 0) back[i - 1] = j + 1;
        else for (const index of tables[j].indexes) hold(tables[j], index);
      });
      const byName = indexPlacesByName(pairing.tables);
      for (const name of asked)
        for (const [i, k] of byName.get(name) ?? [])
          if (back[i] > 0) hold(tables[back[i] - 1], tables[back[i] - 1].indexes[k]);
    } else for (const t of tables) for (const i of t.indexes) hold(t, i);
    const taken = new Set<string>();
    for (const { namespace, to, own, sql } of keyRenames) {
      const target = `${namespace}\0${to}`;
      if ((held.has(target) && to !== own) || taken.has(target)) continue;
      taken.add(target);
      this.add(29, sql);
    }
  }

  /**
   * The named check that holds an enum column to its values (`enumCheckName`) binds the column as its
   * other constraints do: it comes off when the column goes or leaves the enum, and one is made when
   * the column comes to another.
   */
  private enumCheckChange(
    c: DiffChange,
    before: Column,
    after: Column | undefined,
    table: Table | undefined,
    oldTable: string,
  ): void {
    const d = this.dialect;
    const was = table ? this.columnEnum(before, table) : undefined;
    const now = after && table ? this.columnEnum(after, table) : undefined;
    if (was === now) return;
    const dropped = was ? enumCheckName({ name: this.tableName(oldTable) }, before.name, d) : undefined;
    if (dropped !== undefined)
      this.add(23, this.alterTable(oldTable, this.rules.dropConstraint("check", this.ident(dropped))));
    const made = now && after && table ? enumCheckName(table, after.name, d) : undefined;
    if (made !== undefined)
      this.add(65, this.alterTable(c.table, `ADD ${enumCheck(this.ident(after!.name), now!, d, this.ident(made))}`));
  }

  /** Drops the named constraints of these kinds that the column has, before it changes or goes. */
  private dropColumnConstraints(
    c: DiffChange,
    column: Column,
    oldTable: string,
    kinds: ReadonlyArray<"default" | "check" | "key">,
  ): void {
    const has = { default: column.default !== undefined, check: column.check !== undefined, key: column.unique };
    const table = { name: this.tableName(oldTable) };
    for (const kind of kinds) {
      const name = has[kind] ? columnConstraintName(table, column.name, kind, this.dialect) : undefined;
      if (name === undefined) continue;
      const what = kind === "key" ? "UNIQUE" : kind.toUpperCase();
      this.warn(
        c,
        `Unnamed ${what} of ${oldTable}.${column.name} uses the generated constraint name; verify it against the database.`,
      );
      this.add(23, this.alterTable(oldTable, this.rules.dropConstraint("check", this.ident(name))));
    }
  }

  /**
   * The indexes the document leaves unnamed that the read of a renamed table holds under a name the
   * scripts gave them for its old name: they take the name for the new one, in the same form (the
   * CREATE script's number, or the ALTER script's parts), which the next read takes for no name.
   */
  private followUnnamedIndexes(
    table: Table,
    compared: Table,
    oldTable: { name: string },
    oldName: (column: string) => string,
    made: ReadonlySet<unknown>,
    follow: (from: string, to: string, index: Index) => void,
  ): void {
    const d = this.dialect;
    const partKey = (index: Index) =>
      index.parts.map((p) => ("column" in p ? p.column : `(${p.expression})`)).join("\0");
    for (const index of table.indexes) {
      if (made.has(index) || index.pk || ownIndexName(index)) continue;
      const old = {
        ...index,
        parts: index.parts.map((p) => ("column" in p ? { ...p, column: oldName(p.column) } : p)),
      };
      const held = compared.indexes.find(
        (i) =>
          !i.pk &&
          i.unique === index.unique &&
          i.name !== undefined &&
          partKey(i) === partKey(old) &&
          isUnnamedIndexName(oldTable, old, i.name, d),
      )?.name;
      if (held === undefined) continue;
      const place = /_idx_([1-9][0-9]*)$/.exec(held);
      const numbered = place !== null && held === fittedName(oldTable.name, `idx_${place[1]}`, d);
      follow(held, numbered ? fittedName(table.name, `idx_${place[1]}`, d) : this.indexName(table.id, index), index);
    }
  }

  /**
   * The references of a renamed table, or of renamed columns, that the document leaves unnamed and the
   * compared side holds under a name the scripts or the server made of the old names (t_a_fkey,
   * t_a_fkey1, t_a_fk_2): the servers keep it through the rename, and the next read would show it as
   * a reference's own name. It takes the name in the same form for the new names.
   */
  private followUnnamedRefs(
    table: Table,
    oldTable: { name: string },
    oldName: (column: string) => string,
    made: ReadonlySet<unknown>,
    held: ReadonlyMap<Ref, string>,
    follow: (from: string, to: string, ref: Ref) => void,
  ): void {
    const d = this.dialect;
    for (const ref of this.index.refsOf(table.id)) {
      const from = held.get(ref);
      const { child } = refSides(ref);
      if (from === undefined || ref.name || made.has(ref) || child.table !== table.id || ref.cardinality === "n-n")
        continue;
      const form = unnamedReferenceForm(oldTable.name, child.columns.map(oldName), from, d);
      const to = form?.(this.tableName(table.id), child.columns);
      if (to !== undefined && to !== from) follow(from, to, ref);
    }
  }

  /**
   * The checks the document leaves unnamed that the read of a renamed table holds under a name the
   * scripts or the server made of its old name (t_1a2b3c4d_check, t_check): PostgreSQL and MariaDB
   * keep it through the rename, and the next read would show it as a check of its own. It takes the
   * name in the same form for the new table.
   */
  private followUnnamedChecks(
    table: Table,
    compared: Table,
    made: ReadonlySet<unknown>,
    follow: (from: string, to: string, check: Check) => void,
  ): void {
    const d = this.dialect;
    let held: Map<string, string> | undefined;
    for (const check of table.checks) {
      if (check.name || made.has(check)) continue;
      if (!held) {
        held = new Map();
        for (const k of compared.checks)
          if (k.name && isUnnamedCheckName(compared, k.name, d)) held.set(checkExpressionKey(k.expression, d), k.name);
      }
      const from = held.get(checkExpressionKey(check.expression, d));
      if (from === undefined) continue;
      const to = unnamedCheckForm(compared, from, d)?.(table.name);
      if (to !== undefined && to !== from) follow(from, to, check);
    }
  }

  /**
   * SQLite renames no index: one the scripts named after a renamed table or column is made again under
   * the name they give it now, as `renameKeys` renames it elsewhere, unless its table is rebuilt (which
   * makes every index again).
   */
  private remakeRenamedIndexes(): void {
    const reads = new Map<string, { read: Table; change: DiffChange }>();
    const made = new Set<unknown>();
    // A table's rename comes before its columns' in the changes, with the same read.
    for (const c of this.changes) {
      if (c.kind === "index" && c.after) made.add(c.after);
      if (c.kind === "table" && c.action === "rename" && c.before && c.after)
        reads.set(c.after.id, { read: c.before, change: c });
      else if (c.kind === "column" && c.tableBefore && !reads.has(c.table))
        reads.set(c.table, { read: c.tableBefore, change: c });
    }
    if (reads.size === 0) return;
    const dropped = new Set<string>();
    for (const [order, sqls] of this.statements) if (order < 25) for (const sql of sqls) dropped.add(sql);
    for (const [id, { read, change }] of reads) {
      const table = this.tablesById.get(id);
      if (!table || this.rebuild.has(id)) continue;
      const oldId = this.oldTableId(id);
      const oldName = (column: string) => this.heldColumn(id, column);
      // An index whose clause the read could not carry (a partial one's condition) keeps its name, and the clause.
      const uncarried = new Set(this.liveOf(id).flatMap((item) => (item.kind === "index" ? [item.name] : [])));
      const remake = (from: string, to: string, index: Index) => {
        const drop = this.dropIndex(oldId, { name: from, parts: [], unique: false, pk: false });
        if (from === to || dropped.has(drop) || uncarried.has(from)) return;
        this.add(20, drop);
        this.add(60, this.createIndex(id, { ...index, name: to }, change));
      };
      this.followUnnamedIndexes(table, read, { name: this.tableName(oldId) }, oldName, made, remake);
    }
  }

  /** Adds again the named constraints of these kinds that the column has, once it has changed. */
  private addColumnConstraints(
    tableId: string,
    column: Column,
    table: Table,
    kinds: ReadonlyArray<"default" | "check" | "key">,
  ): void {
    const col = this.ident(column.name);
    for (const kind of kinds) {
      const name = columnConstraintName(table, column.name, kind, this.dialect);
      if (name === undefined) continue;
      const body =
        kind === "default"
          ? column.default && !column.increment
            ? `DEFAULT ${this.defaultSql(column.default, column)} FOR ${col}`
            : undefined
          : kind === "check"
            ? column.check !== undefined
              ? `CHECK (${column.check})`
              : undefined
            : column.unique
              ? `UNIQUE (${col})`
              : undefined;
      if (body !== undefined) this.add(65, this.alterTable(tableId, `ADD CONSTRAINT ${this.ident(name)} ${body}`));
    }
  }

  /** SQLite cannot alter columns or constraints in place: such tables are recreated and refilled. */
  private rebuilds(): void {
    const taken = new Set<string>([
      ...this.schema.tables.map((t) => t.id),
      ...this.droppedTables,
      ...this.renamedTo.keys(),
    ]);
    for (const [id, change] of this.rebuild) {
      const table = this.tablesById.get(id);
      if (!table) continue;
      this.warn(
        change,
        `SQLite rebuild of ${id} keeps its columns, keys, indexes, checks, collations, generated columns and table options; the triggers and views that a read of the database lists are made again after it.`,
      );
      const prefix = schemaPart(table.schema) ? `${table.schema}.` : "";
      let temp = `__quarvel_new_${table.name}`;
      while (taken.has(prefix + temp)) temp += "_";
      const tempId = this.idOf(schemaPart(table.schema), temp);
      const keys = tableKeys(table);
      // By name: a change may carry a copy of the table's column (the diff compares keys in one form).
      // Missed, a renamed column would be copied from its new name, which SQLite reads as that text.
      const added = new Set<string>();
      const oldNames = new Map<string, string>();
      const droppedColumns: string[] = [];
      for (const c of this.index.columnChangesOf(id)) {
        if (c.action === "drop" && c.before) droppedColumns.push(c.before.name);
        if (!c.after) continue;
        if (c.action === "add") added.add(c.after.name);
        if (c.action === "rename" && c.before) oldNames.set(c.after.name, c.before.name);
      }
      // The live table's columns, as SQLite matches names, to their names in the new table (null: gone).
      const columns = new Map<string, string | null>();
      for (const c of table.columns)
        if (!added.has(c.name)) columns.set((oldNames.get(c.name) ?? c.name).toLowerCase(), c.name);
      for (const name of droppedColumns) columns.set(name.toLowerCase(), null);
      const kept = this.keptClauses(id, table, change, keys, columns, this.liveOf(id));
      this.add(40, this.createTable(table, change, tempId, keys, kept));
      // A generated column computes its values again and takes none.
      const copied = table.columns.filter((c) => !added.has(c.name) && !kept.generated.has(c.name));
      if (copied.length > 0) {
        this.add(
          41,
          `INSERT INTO ${this.name(tempId)} (${this.columnList(copied.map((c) => c.name))}) SELECT ${this.columnList(
            copied.map((c) => oldNames.get(c.name) ?? c.name),
          )} FROM ${this.name(id)};`,
        );
      } else {
        const first = table.columns.find((c) => !kept.generated.has(c.name));
        const value = first?.default ? this.defaultSql(first.default, first) : "NULL";
        if (first)
          this.add(
            41,
            `INSERT INTO ${this.name(tempId)} (${this.ident(first.name)}) SELECT ${value} FROM ${this.name(id)};`,
          );
      }
      this.add(42, `DROP TABLE ${this.name(id)};`);
      const final = this.flat ? this.flat.table(table.id) : table.name;
      this.add(43, `ALTER TABLE ${this.name(tempId)} RENAME TO ${this.ident(final)};`);
      const conditions = new Map(kept.where);
      for (const index of this.ownIndexes(table, keys)) {
        const sql = this.createIndex(id, index, change);
        const name = this.indexName(id, index);
        const flatName = this.flat ? this.flat.index(table.schema, name) : name;
        const where = kept.where.get(flatName) ?? kept.where.get(name);
        conditions.delete(flatName);
        conditions.delete(name);
        if (where === undefined) this.add(60, sql);
        else if (typeof where === "string") this.add(60, `${sql.slice(0, -1)} ${where};`);
        else {
          this.warn(change, where.dropped);
          this.add(60, sql);
        }
      }
      // A partial index the document renamed is made anew whole: its condition is said.
      for (const [name, where] of conditions) {
        if (typeof where === "string")
          this.warn(
            change,
            `SQLite rebuild of ${id} drops ${where} of ${this.oldTableId(id)}.${name}: the new table has no index of that name.`,
          );
      }
    }
    this.dependents();
  }

  /**
   * The views and triggers that read a table the script rebuilds or drops (and those that read
   * them): SQLite's rename of a rebuilt table fails on any of them, and it drops a table's triggers
   * with the table. They are dropped first and made again last, under the script's new names of
   * tables and columns; one that reads what the script takes away is said and not made again.
   */
  private dependents(): void {
    const all = dependentsOf(this.live);
    if (all.length === 0) return;
    const key = (name: string) => name.toLowerCase();
    // The live tables the script rebuilds or drops, by their live names, with the change to warn on.
    const rebuilt = new Map<string, { id: string; change: DiffChange }>();
    for (const [id, change] of this.rebuild)
      if (this.tablesById.has(id)) rebuilt.set(key(this.oldTableId(id)), { id, change });
    const dropped = new Map<string, DiffChange>();
    for (const c of this.changes)
      if (c.kind === "table" && c.action === "drop" && c.before) dropped.set(key(c.before.id), c);
    const tables = new Map<string, string>();
    for (const [from, to] of this.renamedTo) tables.set(key(from), to);
    const columns = new Map<string, Map<string, string | null>>();
    // SQLite's DROP COLUMN in place fails on a view or trigger that reads the column, as a rename does.
    const columnDropped = new Map<string, DiffChange>();
    for (const c of this.changes) {
      if (c.kind !== "column" || !c.before || (c.action !== "rename" && c.action !== "drop")) continue;
      const table = key(this.oldTableId(c.table));
      if (!columns.has(table)) columns.set(table, new Map());
      columns.get(table)!.set(key(c.before.name), c.action === "rename" ? c.after!.name : null);
      if (c.action === "drop" && !columnDropped.has(table)) columnDropped.set(table, c);
    }
    if (rebuilt.size === 0 && dropped.size === 0 && columnDropped.size === 0) return;
    const liveTables = new Map<string, Table>();
    for (const t of this.schema.tables) liveTables.set(key(this.oldTableId(t.id)), t);
    const relations = new Set<string>([...liveTables.keys(), ...dropped.keys(), ...all.map((d) => key(d.on))]);
    const renames = {
      relations,
      tables,
      columns,
      hasColumn: (table: string, column: string) =>
        liveTables.get(table)?.columns.some((c) => key(c.name) === column) ?? false,
    };
    const read = new Map<Dependent, Rewritten>(all.map((d) => [d, rewriteDependent(d, renames, (n) => this.ident(n))]));

    // Dropped with what they read, or with the table or view they are on.
    const views = new Set<string>();
    const taken = new Map<Dependent, "explicit" | "with">();
    for (let grew = true; grew;) {
      grew = false;
      for (const d of all) {
        if (taken.has(d)) continue;
        const on = key(d.on);
        if (d.kind === "trigger" && dropped.has(on)) continue;
        const withOn = d.kind === "trigger" && (rebuilt.has(on) || views.has(on));
        const reads = [...read.get(d)!.reads].some(
          (r) => rebuilt.has(r) || dropped.has(r) || columnDropped.has(r) || views.has(r),
        );
        if (!withOn && !reads) continue;
        taken.set(d, withOn ? "with" : "explicit");
        if (d.kind === "view") views.add(key(d.name));
        grew = true;
      }
    }
    if (taken.size === 0) return;
    this.dependentsDropped = true;

    // Why each cannot be made again; a view that is not carries its readers with it.
    const why = new Map<Dependent, string>();
    const lostViews = new Set<string>();
    const lose = (d: Dependent, reason: string) => {
      why.set(d, reason);
      if (d.kind === "view") lostViews.add(key(d.name));
    };
    for (const d of taken.keys()) {
      const r = read.get(d)!;
      if (r.lost.length > 0) lose(d, `it reads ${r.lost.join(", ")}, which the table no longer has`);
      else if (r.unclear.length > 0)
        lose(
          d,
          `it names ${r.unclear.join(", ")} without its table among tables whose columns the script renames or drops`,
        );
      else if (!piecesOf(r.text).every((p) => p.trim() === "" || isSafeExpression(p, this.dialect)))
        lose(d, "its text cannot be written into the script");
    }
    for (let grew = true; grew;) {
      grew = false;
      for (const d of taken.keys()) {
        if (why.has(d)) continue;
        const gone = [...read.get(d)!.reads].find((n) => dropped.has(n) || lostViews.has(n));
        if (gone !== undefined) lose(d, `it reads ${gone}, which the script drops`);
        else if (d.kind === "trigger" && lostViews.has(key(d.on))) lose(d, "the view it is on is not made again");
        else continue;
        grew = true;
      }
    }

    for (const [d, how] of taken) {
      const r = read.get(d)!;
      const label = `${d.kind === "view" ? "VIEW" : "TRIGGER"} ${d.name}`;
      if (how === "explicit") this.add(19, `DROP ${d.kind === "view" ? "VIEW" : "TRIGGER"} ${this.ident(d.name)};`);
      const reason = why.get(d);
      if (reason === undefined) {
        this.add(d.kind === "view" ? 80 : 81, `${r.text.trim()};`);
        continue;
      }
      // Said on the change of a table it reads or is on.
      const names = [key(d.on), ...r.reads];
      const by = names.map((n) => rebuilt.get(n)).find((b) => b !== undefined);
      const drop = names.map((n) => dropped.get(n)).find((c) => c !== undefined);
      const change = by?.change ?? drop ?? names.map((n) => columnDropped.get(n)).find((c) => c) ?? this.changes[0];
      const head = by ? `SQLite rebuild of ${by.id}` : "SQLite";
      this.warn(change, `${head} drops ${label}: ${reason}; make it again by hand.`);
    }
  }

  /**
   * What the live table holds that the document has no place for (the read's list of what it could
   * not carry), written again into the table's rebuild with its columns' new names: collations,
   * checks, generated columns, WITHOUT ROWID and STRICT, partial indexes' conditions. What the new
   * table cannot hold, and its triggers, are said, never dropped without a word.
   */
  private keptClauses(
    id: string,
    table: Table,
    change: DiffChange,
    keys: ReturnType<typeof tableKeys>,
    columns: ReadonlyMap<string, string | null>,
    items: readonly NotCarried[],
  ): KeptClauses {
    const kept: KeptClauses = { columns: new Map(), items: [], options: [], generated: new Set(), where: new Map() };
    // Most rebuilt tables hold nothing the document lacks: their checks are not written out to compare.
    if (items.length === 0) return kept;
    const oldId = this.oldTableId(id);
    const ident = (name: string) => this.ident(name);
    // The checks the document writes itself: a live one of the same text, or an enum column's list
    // of values (which the document's enum replaces, with the values it gives), is not written twice.
    const own = new Set<string>([
      ...table.checks.map((c) => bareCheck(`CHECK (${c.expression})`)),
      ...table.columns.flatMap((c) => (c.check !== undefined ? [bareCheck(`CHECK (${c.check})`)] : [])),
    ]);
    const enumColumns = new Set(table.columns.filter((c) => this.columnEnum(c, table)).map((c) => c.name));
    for (const item of items) {
      const label = item.kind === "table" ? oldId : `${oldId}.${item.name}`;
      const drops = (why: string) => `SQLite rebuild of ${id} drops ${item.what} of ${label}: ${why}.`;
      const { text, lost } = columnsRenamedIn(item.what, columns, ident);
      const reads = `it reads ${lost.join(", ")}, which the table no longer has`;
      const column = columns.get(item.name.toLowerCase());
      if (item.kind === "index" && /^WHERE\b/i.test(item.what)) {
        kept.where.set(item.name, lost.length > 0 ? { dropped: drops(`${reads}; the index covers every row`) } : text);
        continue;
      }
      if (item.kind === "check") {
        const bare = bareCheck(text);
        if (own.has(bare) || (column && enumColumns.has(column) && bare.startsWith(bareCheck(`CHECK (${column} IN (`))))
          continue;
        if (lost.length > 0) this.warn(change, drops(reads));
        else if (column) pushTo(kept.columns, column, text);
        else if (item.name === oldId || column === null) kept.items.push(text);
        else kept.items.push(`CONSTRAINT ${ident(item.name)} ${text}`);
        continue;
      }
      if (item.kind === "column" && column === null) continue; // goes with its column
      if (item.kind === "column" && column && /^COLLATE\b/i.test(item.what)) {
        pushTo(kept.columns, column, text);
        continue;
      }
      if (item.kind === "column" && column && /^GENERATED\b/i.test(item.what)) {
        if (lost.length > 0) {
          this.warn(change, drops(`${reads}; the column keeps the values it had`));
          continue;
        }
        pushTo(kept.columns, column, text);
        kept.generated.add(column);
        continue;
      }
      if (item.kind === "table" && /^WITHOUT\s+ROWID$/i.test(item.what)) {
        kept.options.push("WITHOUT ROWID");
        continue;
      }
      if (item.kind === "table" && /^STRICT$/i.test(item.what)) {
        const loose = table.columns.filter((c) => !STRICT_TYPES.has(this.sqliteType(c, table, keys).toLowerCase()));
        if (loose.length === 0) kept.options.push("STRICT");
        else {
          const types = loose.map((c) => `${c.name} ${this.sqliteType(c, table, keys) || "(no type)"}`).join(", ");
          this.warn(
            change,
            drops(`a STRICT table takes only INT, INTEGER, REAL, TEXT, BLOB and ANY columns (${types})`),
          );
        }
        continue;
      }
      if (item.kind === "table" && /^TRIGGER\b/i.test(item.what)) {
        // Made again with the views that read the table (dependents), where the read gave its text.
        if (item.sql === undefined)
          this.warn(change, drops("SQLite drops a table's triggers with it; create it again after the script"));
        continue;
      }
      this.warn(change, drops("the rebuild cannot write it again"));
    }
    return kept;
  }

  /** The type a rebuild writes for the column (see columnDefinition). */
  private sqliteType(column: Column, table: Table, keys: ReturnType<typeof tableKeys>): string {
    if (column.increment && this.rules.identityPlace === "key" && keys.primaryKey.length === 1) return "INTEGER";
    const e = this.columnEnum(column, table);
    return e ? this.enumType(e) : this.writtenType(column, table);
  }

  private output(): string {
    // Large scripts hold tens of thousands of statements but a few dozen orders: the orders are sorted, not the statements.
    const sorted: string[] = [];
    for (const order of [...this.statements.keys()].sort((a, b) => a - b)) {
      for (const sql of this.statements.get(order)!) sorted.push(sql);
    }
    const warnings = this.warnings.map((w) => `-- WARNING: ${w.message.replace(/[\r\n]+/g, " ")}`);
    // Scripts of large diffs hold more lines than a call may take arguments: joined, not spread.
    const parts: string[][] = [warnings];
    const frame = this.rules.scriptFrame;
    if (frame) {
      // Views and triggers dropped to be made again come back in the same transaction.
      const rebuilds = this.rebuildCount() > 0 || this.droppedTables.size > 0 || this.dependentsDropped;
      for (const run of frame(sorted, { enumAdditions: this.enumAdditions, rebuilds })) parts.push(run);
    } else {
      parts.push(sorted);
    }
    // One join: each join copies the whole script, megabytes when many tables are rebuilt.
    const lines: string[] = [];
    for (const part of parts) for (const line of part) lines.push(line);
    return lines.length === 0 ? "" : lines.join("\n") + "\n";
  }

  private rebuildCount(): number {
    let n = 0;
    for (const id of this.rebuild.keys()) if (this.tablesById.has(id)) n++;
    return n;
  }
}

/**
 * A check's text without quotes of names, spaces or case, as two writings of one check compare;
 * its string literals stay as written, since 'a b' and 'AB' are other values.
 */
function bareCheck(text: string): string {
  return text.replace(/('(?:[^']|'')*'?)|[^']+/g, (run, literal?: string) =>
    literal !== undefined ? literal : run.replace(/["`[\]\s]/g, "").toLowerCase(),
  );
}

/** The types a STRICT table's columns may have. */
const STRICT_TYPES = new Set(["int", "integer", "real", "text", "blob", "any"]);

/** What a rebuilt table writes again of the live table's that the document does not hold. */
interface KeptClauses {
  /** Clauses after a column's definition, by its name in the new table. */
  columns: Map<string, string[]>;
  /** Table constraints after the document's. */
  items: string[];
  /** Table options after the closing parenthesis. */
  options: string[];
  /** Generated columns, which the row copy leaves out. */
  generated: Set<string>;
  /** A partial index's condition by the index's name, or why it cannot be kept. */
  where: Map<string, string | { dropped: string }>;
}

/**
 * An expression of the live table's text with the columns it names under their names in the
 * rebuilt table (`columns`: lower-cased old name to new name, null for a dropped column), and the
 * dropped columns it names. Strings, comments, numbers, called functions, qualifiers and collation
 * names are left as written; a double-quoted text that names no column stays the string SQLite
 * takes it for.
 */
export function columnsRenamedIn(
  text: string,
  columns: ReadonlyMap<string, string | null>,
  ident: (name: string) => string,
): { text: string; lost: string[] } {
  const lost: string[] = [];
  let out = "";
  let lastWord = "";
  const pieces = sqlitePieces(text);
  pieces.forEach((piece, k) => {
    const name = piece.name;
    if (piece.kind !== "name" || name === undefined) {
      out += piece.text;
      if (piece.kind === "other") lastWord = "";
      return;
    }
    let after = k + 1;
    while (pieces[after]?.kind === "space") after++;
    const next = pieces[after]?.text[0];
    const column = columns.get(name.toLowerCase());
    const notColumn = (piece.bare && next === "(") || next === "." || lastWord === "COLLATE" || column === undefined;
    if (notColumn) out += piece.text;
    else if (column === null) {
      if (!lost.some((l) => l.toLowerCase() === name.toLowerCase())) lost.push(name);
      out += piece.text;
    } else out += column.toLowerCase() === name.toLowerCase() ? piece.text : ident(column);
    lastWord = piece.bare ? name.toUpperCase() : "";
  });
  return { text: out, lost };
}
