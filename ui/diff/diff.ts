// Comparison of two schemas: change records per item kind, and the scores that
// say how likely a dropped and an added table or column are one renamed item.
import {
  childSide,
  sqlDialects,
  defaultMeaning,
  checkExpressionKey,
  fittedName,
  indexExpressionKey,
  indexKind,
  isEngineIndexName,
  keyColumnHoldsNoNull,
  isServerUniqueName,
  normalizeType,
  isUnnamedPrimaryName,
  isUnnamedIndexName,
  isUnnamedCheckName,
  endsAsUnnamedReference,
  isUnnamedReferenceName,
  scriptKeyNames,
  sourceTextOf,
  writableMethod,
} from "../dbml";
import type { Check, Column, Dialect, Endpoint, Enum, Index, Ref, Schema, Table } from "../dbml";
import { checksAcross, soleNamedColumn } from "./checkRenames";
import {
  NO_INDEX,
  hasKeptIndex,
  keepKeyIndex,
  keptKeyIndex,
  keyIndex,
  partnersByAfterWalk,
  patchedKeyIndex,
  type KeyIndex,
} from "./keyIndex";

export type DiffKind = "table" | "column" | "index" | "check" | "enum" | "fk";
export type DiffAction = "add" | "drop" | "rename" | "alter";

/** The item type behind each kind of change. */
export interface DiffItems {
  table: Table;
  column: Column;
  index: Index;
  check: Check;
  enum: Enum;
  fk: Ref;
}

/**
 * One difference. `table` is the after table's id for column, index and check
 * changes and empty otherwise; `before` is present for drop, rename and alter,
 * `after` for add, rename and alter.
 */
export type DiffChange = {
  [K in DiffKind]: {
    kind: K;
    table: string;
    action: DiffAction;
    before?: DiffItems[K];
    after?: DiffItems[K];
    /**
     * Columns only: the name the before table gives the column's unique key,
     * when an index under the server's name for it stands for that key. A
     * script that drops the key must use the name the database has.
     */
    uniqueKeyName?: string;
    /**
     * Columns only: the key under `uniqueKeyName` is a unique index that no
     * constraint holds, where the server tells the two apart: it drops as an index.
     */
    uniqueKeyIndex?: boolean;
    /** Columns only: likewise the name the before table gives the column's check, when it has one. */
    checkName?: string;
    /**
     * Column renames only: the before table, whose indexes keep their names through the rename: a
     * script renames those the scripts named after the column, by the names the database holds.
     */
    tableBefore?: Table;
    /**
     * Column, index and table rename changes only: the names the before side gives the references of
     * the table that the after side leaves unnamed, by the after reference, where they are not the
     * scripts': a script that takes such a reference off and on around the change takes it off by
     * that name, and one that renames the table or column renames a name made of their old names.
     */
    heldRefNames?: Map<Ref, string>;
  };
}[DiffKind];

/** A confirmed rename; `table` is the before table's id for column, index and check. */
export interface RenameDecision {
  kind?: DiffKind;
  table: string;
  from: string;
  to: string;
}

export interface DiffOptions {
  renames?: readonly RenameDecision[];
}

export interface RenameCandidate {
  /** Empty for a table rename; the (before) table id for a column rename. */
  table: string;
  from: string;
  to: string;
  confidence: number;
}

/** Compact JSON text with keys in the order the value holds them. */
export function jsonText(value: unknown): string {
  return JSON.stringify(value) ?? "undefined";
}

function partsOf(index: Index): unknown[] {
  return index.parts.map((p) =>
    "column" in p ? { column: p.column } : { expression: indexExpressionKey(p.expression) },
  );
}

function endpointOf(e: Ref["from"]): { table: string; columns: readonly string[] } {
  return { table: e.table, columns: e.columns };
}

/**
 * A reference's two ends, the side holding the foreign key first: written
 * from either side (`1-n` from the parent, `n-1` from the child) it is one
 * reference. Many-to-many has no such side and keeps its order.
 */
function refEnds(r: Ref): [Ref["from"], Ref["from"]] {
  return childSide(r) === "to" ? [r.to, r.from] : [r.from, r.to];
}

/**
 * An unnamed reference's key: its two ends in one order, whichever side it
 * was written from: the foreign key's side first, or for one-to-one and
 * many-to-many (where the cardinality alone does not say the side) in text order.
 */
function refEndsKey(r: Ref): string {
  if (r.cardinality === "1-1" || r.cardinality === "n-n") {
    const ends = [endpointText(r.from), endpointText(r.to)].sort((a, b) => (a < b ? -1 : 1));
    return `[${ends[0]},${ends[1]}]`;
  }
  const [child, parent] = refEnds(r);
  return `[${endpointText(child)},${endpointText(parent)}]`;
}

/** The JSON text of an end's table and columns, written without making the object: every unnamed reference is keyed. */
function endpointText(e: Ref["from"]): string {
  let columns = "";
  for (let i = 0; i < e.columns.length; i++) columns += (i > 0 ? "," : "") + JSON.stringify(e.columns[i]);
  return `{"table":${JSON.stringify(e.table)},"columns":[${columns}]}`;
}

export const itemKey = {
  table: (t: Table) => t.id,
  column: (c: Column) => c.name,
  index: (i: Index) => i.name || jsonText(partsOf(i)),
  check: (c: Check) => c.name || c.expression,
  enum: (e: Enum) => e.id,
  fk: (r: Ref) => r.name || refEndsKey(r),
};

/**
 * A reference's key where the database is compared: a name the scripts or the server give an unnamed
 * reference is no name of the document's, and the reference is known by its ends, as an index under
 * such a name is known by its parts. `tableName` gives a table's name by its id.
 */
function refKeyIn(r: Ref, dialect: Dialect, tableName: (id: string) => string): string {
  if (!r.name || r.cardinality === "n-n") return itemKey.fk(r);
  // Before the table is looked up: most references' names are their own.
  if (!endsAsUnnamedReference(r.name)) return r.name;
  const [child] = refEnds(r);
  return isUnnamedReferenceName(tableName(child.table), child.columns, r.name, dialect) ? refEndsKey(r) : r.name;
}

/**
 * A check's key: one under a name the scripts or the server give an unnamed check is known by its
 * expression, as written or as the servers of `shown` show it.
 */
function checkKeyIn(check: Check, table: Table, dialect: Dialect, shown: Dialect | undefined): string {
  if (check.name && !isUnnamedCheckName(table, check.name, dialect)) return check.name;
  return `\0${shown === undefined ? check.expression : checkExpressionKey(check.expression, shown)}`;
}

/**
 * The checks' keys of a pair of tables: a name both give is that named check on both sides, though it
 * is the server's for one of them (a check keeps its name when its table is renamed).
 */
function checkKeys(
  before: readonly Check[],
  b: Table,
  after: readonly Check[],
  a: Table,
  dialect: Dialect,
): [string[], string[]] {
  const names = new Set<string>();
  for (const k of before) if (k.name) names.add(k.name);
  const shared = new Set<string>();
  for (const k of after) if (k.name && names.has(k.name)) shared.add(k.name);
  // Expressions as written first: most pairs are written alike, and the servers' form costs more.
  const key = (k: Check, t: Table, shown: boolean) =>
    k.name && shared.has(k.name) ? k.name : checkKeyIn(k, t, dialect, shown ? dialect : undefined);
  const written: [string[], string[]] = [before.map((k) => key(k, b, false)), after.map((k) => key(k, a, false))];
  const [x, y] = written;
  if (x.length === y.length && x.every((k) => y.includes(k)) && y.every((k) => x.includes(k))) return written;
  return [before.map((k) => key(k, b, true)), after.map((k) => key(k, a, true))];
}

/**
 * The references' keys where a name both lists give is that named reference on both sides, though it
 * is the server's for one of them: a reference keeps its name when its table or columns are renamed.
 */
function sharedRefKeys(
  before: readonly Ref[],
  beforeKeys: readonly string[],
  after: readonly Ref[],
  afterKeys: readonly string[],
): [readonly string[], readonly string[]] {
  const unnamed = (refs: readonly Ref[], keys: readonly string[]) => {
    let names: Set<string> | undefined;
    for (let k = 0; k < refs.length; k++) {
      const name = refs[k].name;
      if (name && keys[k] !== name) (names ??= new Set()).add(name);
    }
    return names;
  };
  const beforeUnnamed = unnamed(before, beforeKeys);
  const afterUnnamed = unnamed(after, afterKeys);
  if (!beforeUnnamed && !afterUnnamed) return [beforeKeys, afterKeys];
  const named = (refs: readonly Ref[]) => new Set(refs.flatMap((r) => (r.name ? [r.name] : [])));
  const [beforeNames, afterNames] = [named(before), named(after)];
  const patch = (refs: readonly Ref[], keys: readonly string[], others: ReadonlySet<string>) => {
    let patched: string[] | undefined;
    for (let k = 0; k < refs.length; k++) {
      const name = refs[k].name;
      if (name && keys[k] !== name && others.has(name)) (patched ??= keys.slice())[k] = name;
    }
    return patched ?? keys;
  };
  return [
    beforeUnnamed ? patch(before, beforeKeys, afterNames) : beforeKeys,
    afterUnnamed ? patch(after, afterKeys, beforeNames) : afterKeys,
  ];
}

/**
 * Each reference's key by its place (the plain `itemKey.fk` without a dialect), written once per list
 * of references and dialect: a schema's are many and do not change.
 */
function refKeys(refs: readonly Ref[], dialect?: Dialect, tables?: TableLookup): readonly string[] {
  let byDialect = refKeyLists.get(refs);
  if (!byDialect) refKeyLists.set(refs, (byDialect = new Map()));
  let keys = byDialect.get(dialect ?? "");
  if (!keys) {
    const name = (id: string) => tables?.get(id)?.name ?? id;
    keys = dialect === undefined ? refs.map(itemKey.fk) : refs.map((r) => refKeyIn(r, dialect, name));
    byDialect.set(dialect ?? "", keys);
  }
  return keys;
}

const refKeyLists = new WeakMap<readonly Ref[], Map<string, readonly string[]>>();

/** The names two or more of the references share, found once per list of references. */
function sharedRefNames(refs: readonly Ref[]): ReadonlySet<string> {
  let shared = sharedNameSets.get(refs);
  if (shared) return shared;
  const found = new Set<string>();
  const seen = new Set<string>();
  for (const r of refs) {
    if (!r.name) continue;
    if (seen.has(r.name)) found.add(r.name);
    seen.add(r.name);
  }
  sharedNameSets.set(refs, (shared = found));
  return shared;
}

const sharedNameSets = new WeakMap<readonly Ref[], ReadonlySet<string>>();

/**
 * The references' keys for pairing them: a name that two references of one
 * schema share (PostgreSQL names a constraint within its table) is told apart
 * by the table holding each, which their order would otherwise pair across.
 */
function refKeysApart(
  before: readonly Ref[],
  beforeKeys: readonly string[],
  after: readonly Ref[],
  afterKeys: readonly string[],
  beforeNamed: readonly Ref[] = before,
): [readonly string[], readonly string[]] {
  // `beforeNamed`: the list `before` was moved from, whose references have the same names.
  const shared = new Set([...sharedRefNames(beforeNamed), ...sharedRefNames(after)]);
  if (shared.size === 0) return [beforeKeys, afterKeys];
  const apart = (refs: readonly Ref[], keys: readonly string[]) =>
    keys.map((k, i) =>
      refs[i].name && shared.has(refs[i].name) && k === refs[i].name ? `${k}\0${refEnds(refs[i])[0].table}` : k,
    );
  return [apart(before, beforeKeys), apart(after, afterKeys)];
}

/** Tables looked up by id. */
export interface TableLookup {
  get(id: string): Table | undefined;
  has(id: string): boolean;
  /** Every place of the id in the list, in order. */
  placesOf(id: string): number[];
}

/** A schema's tables by id, the last of an id winning; made once per list of tables, which never changes. */
export function tablesById(schema: Schema): TableLookup {
  return tableIdIndex(schema.tables);
}

/** A column whose type names an enum, with its table. */
export interface EnumColumn {
  table: Table;
  column: Column;
  /** Its place in a walk of the schema's columns. */
  order: number;
}

interface EnumColumnIndex {
  /** The ids and names of the schema's enums. */
  names: ReadonlySet<string>;
  byName: ReadonlyMap<string, EnumColumn[]>;
}

/**
 * The columns whose type's base is the id or the name of `e`, whatever their
 * table's schema, in the schema's order; undefined when the schema has no
 * enum of that id and name. One walk of the schema's columns, made once per
 * list of tables and of enums, serves the script and the review: each would
 * otherwise walk every column for each enum that changes.
 */
export function enumColumns(schema: Schema, e: Enum): readonly EnumColumn[] | undefined {
  const { names, byName } = enumColumnIndex(schema);
  if (!names.has(e.id) || !names.has(e.name)) return undefined;
  const byId = byName.get(e.id) ?? [];
  if (e.name === e.id) return byId;
  const byOwnName = byName.get(e.name) ?? [];
  if (byOwnName.length === 0 || byId.length === 0) return byId.length === 0 ? byOwnName : byId;
  const merged: EnumColumn[] = [];
  let i = 0;
  let k = 0;
  while (i < byId.length || k < byOwnName.length) {
    if (k >= byOwnName.length || (i < byId.length && byId[i].order < byOwnName[k].order)) merged.push(byId[i++]);
    else merged.push(byOwnName[k++]);
  }
  return merged;
}

function enumColumnIndex(schema: Schema): EnumColumnIndex {
  let byEnums = enumColumnLists.get(schema.tables);
  if (!byEnums) enumColumnLists.set(schema.tables, (byEnums = new WeakMap()));
  let index = byEnums.get(schema.enums);
  if (!index) {
    const names = new Set<string>();
    for (const e of schema.enums) names.add(e.id).add(e.name);
    const byName = new Map<string, EnumColumn[]>();
    let order = 0;
    const add = (table: Table, column: Column) => {
      const use = { table, column, order: order++ };
      const list = byName.get(column.type.base);
      if (list) list.push(use);
      else byName.set(column.type.base, [use]);
    };
    if (names.size > 0) {
      // A table written alike to one of the compared schema has its enum columns where its twin has them.
      const pairing = alikeTwins(schema.tables);
      const known = pairing && enumPlaces(pairing.tables, names);
      schema.tables.forEach((table, j) => {
        const twin = pairing ? pairing.twins[j] : 0;
        if (twin > 0) for (const p of known![twin - 1]) add(table, table.columns[p]);
        else for (const column of table.columns) if (names.has(column.type.base)) add(table, column);
      });
    }
    byEnums.set(schema.enums, (index = { names, byName }));
  }
  return index;
}

const enumColumnLists = new WeakMap<readonly Table[], WeakMap<readonly Enum[], EnumColumnIndex>>();

const NO_PLACES = new Int32Array(0);

/** Per table of a list, the places of its columns whose type's base is one of `names`; made once per list and names. */
function enumPlaces(tables: readonly Table[], names: ReadonlySet<string>): readonly Int32Array[] {
  const key = [...names].join("\u0000");
  let byNames = enumPlaceLists.get(tables);
  if (!byNames) enumPlaceLists.set(tables, (byNames = new Map()));
  let places = byNames.get(key);
  if (!places) {
    // The names change only when the enums do: a map with a few keys.
    if (byNames.size >= 8) byNames.clear();
    places = tables.map((t) => {
      let found: number[] | undefined;
      t.columns.forEach((c, p) => {
        if (names.has(c.type.base)) (found ??= []).push(p);
      });
      return found ? Int32Array.from(found) : NO_PLACES;
    });
    byNames.set(key, places);
  }
  return places;
}

const enumPlaceLists = new WeakMap<readonly Table[], Map<string, readonly Int32Array[]>>();

/** Looks ids up in the index the diff pairs tables by: one index of a list's ids, not two. */
class TablesById implements TableLookup {
  private readonly index: KeyIndex;

  constructor(private readonly tables: readonly Table[]) {
    this.index = keptKeyIndex(tableIds(tables));
  }

  /** The last place of an id, or -1. */
  place(id: string): number {
    const { first, next } = this.index;
    let j = first.get(id);
    if (j === undefined) return -1;
    while (next[j] >= 0) j = next[j];
    return j;
  }

  get(id: string): Table | undefined {
    const j = this.place(id);
    return j < 0 ? undefined : this.tables[j];
  }

  has(id: string): boolean {
    return this.index.first.has(id);
  }

  placesOf(id: string): number[] {
    const places: number[] = [];
    const { first, next } = this.index;
    for (let j = first.get(id) ?? -1; j >= 0; j = next[j]) places.push(j);
    return places;
  }

  /** Whether no id is given twice. */
  get unique(): boolean {
    return this.index.unique;
  }
}

function tableIdIndex(tables: readonly Table[]): TablesById {
  let byId = tableIndexes.get(tables);
  if (!byId) tableIndexes.set(tables, (byId = new TablesById(tables)));
  return byId;
}

const tableIndexes = new WeakMap<readonly Table[], TablesById>();

/** Most columns of a schema share a few type texts; normalising each once keeps large diffs quick. */
const TYPE_CACHE_LIMIT = 10_000;
/** Per dialect, the type text to its normal form. */
const typeCache = new Map<Dialect, Map<string, string>>();

export function cachedNormalizeType(type: Column["type"], dialect: Dialect): string {
  // A quoted type is normalised from its parts, not from its text.
  if (type.raw.startsWith('"')) return normalizeType(type, dialect);
  let cache = typeCache.get(dialect);
  if (!cache) typeCache.set(dialect, (cache = new Map()));
  let text = cache.get(type.raw);
  if (text === undefined) {
    if (cache.size >= TYPE_CACHE_LIMIT) cache.clear();
    text = normalizeType(type, dialect);
    cache.set(type.raw, text);
  }
  return text;
}

/**
 * Snapshots are compared as JSON texts. They are built as values and written
 * out only when two of them are not plainly equal: objects with the same keys
 * in the same order and arrays, each holding the same values, write the same
 * text.
 */
function plainlyEqual(x: unknown, y: unknown): boolean {
  if (x === y) return true;
  if (typeof x !== "object" || typeof y !== "object" || x === null || y === null) return false;
  if (Array.isArray(x)) {
    if (!Array.isArray(y) || x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!plainlyEqual(x[i], y[i])) return false;
    return true;
  }
  if (Array.isArray(y) || !isPlainObject(x) || !isPlainObject(y)) return false;
  const kx = Object.keys(x);
  const ky = Object.keys(y);
  if (kx.length !== ky.length) return false;
  for (let i = 0; i < kx.length; i++) if (kx[i] !== ky[i] || !plainlyEqual(x[kx[i]], y[kx[i]])) return false;
  return true;
}

function isPlainObject(o: object): o is Record<string, unknown> {
  const proto: unknown = Object.getPrototypeOf(o);
  return proto === Object.prototype || proto === null;
}

function sameSnapshot(x: unknown, y: unknown): boolean {
  return plainlyEqual(x, y) || jsonText(x) === jsonText(y);
}

function columnFields(column: Column, dialect: Dialect) {
  return {
    type: cachedNormalizeType(column.type, dialect),
    pk: column.pk,
    notNull: column.notNull,
    unique: column.unique,
    increment: column.increment,
    default: defaultMeaning(column.default, dialect),
    check: column.check === undefined ? undefined : checkExpressionKey(column.check, dialect),
  };
}

export function columnSnapshot(column: Column, dialect: Dialect): string {
  return jsonText(columnFields(column, dialect));
}

/**
 * Whether two columns' snapshots are the same, field by field: each field is
 * a string, a boolean or absent, so equal fields write equal JSON.
 */
function sameColumn(b: Column, a: Column, dialect: Dialect): boolean {
  return (
    b.pk === a.pk &&
    b.notNull === a.notNull &&
    b.unique === a.unique &&
    b.increment === a.increment &&
    sameCheck(b.check, a.check, dialect) &&
    // Types are normalised by their text, defaults by what they mean: equal ones need no normalising.
    (b.type.raw === a.type.raw || cachedNormalizeType(b.type, dialect) === cachedNormalizeType(a.type, dialect)) &&
    (sameDefault(b.default, a.default) || defaultMeaning(b.default, dialect) === defaultMeaning(a.default, dialect))
  );
}

/** Whether two check expressions are one: the same text, or the same as the dialect's servers show it. */
function sameCheck(b: string | undefined, a: string | undefined, dialect: Dialect): boolean {
  return (
    b === a || (b !== undefined && a !== undefined && checkExpressionKey(b, dialect) === checkExpressionKey(a, dialect))
  );
}

function sameDefault(b: Column["default"], a: Column["default"]): boolean {
  return b === a || (b !== undefined && a !== undefined && b.kind === a.kind && b.value === a.value);
}

/**
 * Whether two tables are written alike in all the diff reads of them: such a
 * pair makes no change records, and its comparable forms need not be made.
 * After an edit the document's tables are all new objects, and most of them
 * are written as they were.
 */
function writtenAlike(b: Table, a: Table): boolean {
  if (b.id !== a.id || b.name !== a.name || b.schema !== a.schema) return false;
  const [bc, ac] = [b.columns, a.columns];
  if (bc.length !== ac.length || b.indexes.length !== a.indexes.length || b.checks.length !== a.checks.length)
    return false;
  for (let i = 0; i < bc.length; i++) {
    const x = bc[i];
    const y = ac[i];
    if (
      x.name !== y.name ||
      x.type.raw !== y.type.raw ||
      x.pk !== y.pk ||
      x.notNull !== y.notNull ||
      x.unique !== y.unique ||
      x.increment !== y.increment ||
      x.check !== y.check ||
      !sameDefault(x.default, y.default)
    )
      return false;
  }
  for (let i = 0; i < b.indexes.length; i++) {
    const x = b.indexes[i];
    const y = a.indexes[i];
    if (
      x.name !== y.name ||
      x.type !== y.type ||
      x.unique !== y.unique ||
      x.pk !== y.pk ||
      x.parts.length !== y.parts.length
    )
      return false;
    for (let k = 0; k < x.parts.length; k++) {
      const p = x.parts[k];
      const q = y.parts[k];
      if ("column" in p ? !("column" in q) || p.column !== q.column : "column" in q || p.expression !== q.expression)
        return false;
    }
  }
  for (let i = 0; i < b.checks.length; i++)
    if (b.checks[i].name !== a.checks[i].name || b.checks[i].expression !== a.checks[i].expression) return false;
  return true;
}

/**
 * Whether two tables parsed from DBML texts are written in the same words
 * from their first word to their closing brace. A table is read from its own
 * block alone, so such tables are written alike; comparing two runs of text
 * reads far less memory than comparing every column, index and check.
 */
function sameBlock(beforeText: string, b: Table, afterText: string, a: Table): boolean {
  const x = b.src?.block;
  const y = a.src?.block;
  if (x === undefined || y === undefined || x.to - x.from !== y.to - y.from) return false;
  return beforeText.slice(x.from, x.to) === afterText.slice(y.from, y.to);
}

/**
 * The method an index has on the dialect's servers: the default where it names
 * none or one the scripts cannot write (they leave it out); undefined where
 * the servers keep none.
 */
function indexMethod(index: Index, dialect: Dialect): string | undefined {
  const rules = sqlDialects[dialect];
  if (!rules.keepsIndexMethod) return undefined;
  const kind = indexKind(index, dialect);
  if (kind !== undefined) return kind.toLowerCase();
  return writableMethod(index, dialect) ? index.type?.toLowerCase() : rules.defaultIndexMethod?.toLowerCase();
}

/** Whether two indexes' snapshots are the same; equal fields first, the snapshots only when some differ. */
function sameIndex(x: Index, y: Index, dialect: Dialect): boolean {
  let plainlySame =
    (x.unique || x.pk) === (y.unique || y.pk) &&
    x.pk === y.pk &&
    x.parts.length === y.parts.length &&
    (x.type === y.type || indexMethod(x, dialect) === indexMethod(y, dialect));
  for (let i = 0; plainlySame && i < x.parts.length; i++) {
    const p = x.parts[i];
    const q = y.parts[i];
    plainlySame =
      "column" in p ? "column" in q && p.column === q.column : !("column" in q) && p.expression === q.expression;
  }
  return plainlySame || sameSnapshot(indexSnapshot(x, dialect), indexSnapshot(y, dialect));
}

function indexSnapshot(index: Index, dialect: Dialect): unknown {
  // A primary key is unique whether or not its index says so (DBML's "[pk]" alone does not).
  return { parts: partsOf(index), unique: index.unique || index.pk, pk: index.pk, type: indexMethod(index, dialect) };
}

/** A reference's action as the dialect's servers hold it. */
function refAction(action: string | undefined, dialect: Dialect): string {
  return sqlDialects[dialect].actionHeld((action ?? "no action").toLowerCase());
}

function refSnapshot(ref: Ref, dialect: Dialect): unknown {
  const [child, parent] = refEnds(ref);
  return {
    child: endpointOf(child),
    parent: endpointOf(parent),
    manyToMany: ref.cardinality === "n-n",
    oneToOne: ref.cardinality === "1-1",
    onDelete: refAction(ref.onDelete, dialect),
    onUpdate: refAction(ref.onUpdate, dialect),
  };
}

function sameEnd(x: Ref["from"], y: Ref["from"]): boolean {
  if (x.table !== y.table || x.columns.length !== y.columns.length) return false;
  for (let i = 0; i < x.columns.length; i++) if (x.columns[i] !== y.columns[i]) return false;
  return true;
}

/** Whether two references' snapshots are the same; equal fields first, the snapshots only when some differ. */
function sameRef(x: Ref, y: Ref, dialect: Dialect): boolean {
  const xFlipped = childSide(x) === "to";
  const yFlipped = childSide(y) === "to";
  const plainlySame =
    (x.cardinality === "n-n") === (y.cardinality === "n-n") &&
    (x.cardinality === "1-1") === (y.cardinality === "1-1") &&
    sameEnd(xFlipped ? x.to : x.from, yFlipped ? y.to : y.from) &&
    sameEnd(xFlipped ? x.from : x.to, yFlipped ? y.from : y.to) &&
    // Most actions are written alike on both sides, or not at all.
    (x.onDelete === y.onDelete || refAction(x.onDelete, dialect) === refAction(y.onDelete, dialect)) &&
    (x.onUpdate === y.onUpdate || refAction(x.onUpdate, dialect) === refAction(y.onUpdate, dialect));
  return plainlySame || sameSnapshot(refSnapshot(x, dialect), refSnapshot(y, dialect));
}

function soleColumn(index: Index): string | undefined {
  if (index.parts.length !== 1) return undefined;
  const part = index.parts[0];
  return "column" in part ? part.column : undefined;
}

function ownName(index: Index): string | undefined {
  return index.name === undefined || isEngineIndexName(index.name, index.pk) ? undefined : index.name;
}

/** A table's columns and indexes as the diff compares them, and each index's key. */
interface Comparable {
  columns: Column[];
  indexes: Index[];
  /** Each index's key, by its place in `indexes`. */
  indexKeys: readonly string[];
  /** Column name -> the own name of the unique index folded into that column's setting. */
  uniqueKeyNames?: ReadonlyMap<string, string>;
  /** The columns of `uniqueKeyNames` whose key is an index that no constraint holds. */
  uniqueKeyIndexes?: ReadonlySet<string>;
  /** The table's checks but those folded into a column's setting. */
  checks: readonly Check[];
  /** Column name -> the name of the check folded into that column's setting. */
  checkNames?: ReadonlyMap<string, string>;
}

const NO_KEYS: readonly string[] = [];

/**
 * The one form of a table's keys, whichever way they were written: a primary
 * or unique key of one column is the column's setting, also when it is given
 * as an index with no name, the server's name for it, a name the engine made
 * up (SQLite's autoindexes) or one the scripts give an unnamed index; such an
 * index is not compared as an index.
 * A unique index with a name of its own is compared as that index, and then
 * carries the column's uniqueness. An index named by the engine, and a
 * primary key under the server's name for it, are keyed by their parts, as
 * unnamed ones are; a primary key of several columns given as column
 * settings is that index. An auto-incrementing column's default is its
 * numbering: not compared.
 */
function comparables(tables: readonly Table[], dialect: Dialect): (i: number) => Comparable {
  let byDialect = comparableLists.get(tables);
  if (!byDialect) comparableLists.set(tables, (byDialect = new Map()));
  let list = byDialect.get(dialect);
  if (!list) byDialect.set(dialect, (list = new Array<Comparable | undefined>(tables.length)));
  const made = list;
  return (i) => (made[i] ??= comparableOf(tables[i], dialect));
}

/**
 * Per list of tables and dialect, each table's comparable form by its place,
 * made when first asked for. Schemas are never changed in place: the
 * compared schema stays the same object while the user edits the document
 * and ticks renames, and each review would otherwise work its tables out
 * again. Kept per list, not per table: weak keys by the thousand cost the
 * garbage collector more than they save.
 */
const comparableLists = new WeakMap<readonly Table[], Map<Dialect, Array<Comparable | undefined>>>();

/**
 * `shared` names a key that both tables of a pair give by one name: it is that
 * named key on both sides, though the name is the server's for one of them (a
 * key keeps its name when its table or column is renamed).
 */
function comparableOf(table: Table, dialect: Dialect, shared?: ReadonlySet<string>): Comparable {
  // Sets and maps are made only when a table needs them: most tables need none.
  const indexes: Index[] = [];
  // Keys by place, not in a map by index: a map of thousands of new objects costs more than the comparison.
  let indexKeys: string[] | undefined;
  /** The column whose setting the primary key is, when it is one column's. */
  let pkColumn: string | undefined;
  let folded: Set<string> | undefined;
  let kept: Set<string> | undefined;
  let uniqueKeyNames: Map<string, string> | undefined;
  let uniqueKeyIndexes: Set<string> | undefined;
  let primary: Index | undefined;
  // An index is known by the name the scripts give it, which holds its table's schema where names are flat.
  const { flatNames: flat, uniqueConstraintsApart } = sqlDialects[dialect];
  for (const index of table.indexes) {
    if (index.pk) {
      primary = index;
      break;
    }
  }
  for (const index of table.indexes) {
    const name = ownName(index);
    const column = soleColumn(index);
    const named = name !== undefined && shared !== undefined && shared.has(name);
    const serverPrimary = !named && index.pk && name !== undefined && isUnnamedPrimaryName(table, index, name, dialect);
    if (index.pk && index === primary) {
      if (column !== undefined && (name === undefined || serverPrimary)) {
        pkColumn = column;
        continue;
      }
    } else if (index.unique && !index.pk && column !== undefined) {
      // The CREATE script makes a document's unnamed unique index of one column under a name of its own.
      if (
        name === undefined ||
        (!named &&
          (isServerUniqueName(table, dialect, column, name) || isUnnamedIndexName(table, index, name, dialect)))
      ) {
        (folded ??= new Set()).add(column);
        if (name !== undefined) {
          (uniqueKeyNames ??= new Map()).set(column, name);
          if (uniqueConstraintsApart && !index.constraint) (uniqueKeyIndexes ??= new Set()).add(column);
        }
        continue;
      }
      (kept ??= new Set()).add(column);
    }
    // A name the scripts gave an unnamed index is no name of the document's.
    const scriptsIndex = !named && !index.pk && name !== undefined && isUnnamedIndexName(table, index, name, dialect);
    indexes.push(index);
    (indexKeys ??= []).push(
      name === undefined || serverPrimary || scriptsIndex
        ? jsonText(partsOf(index))
        : flat
          ? flat.index(table.schema, name)
          : name,
    );
  }
  if (!primary) {
    let flagged: string[] | undefined;
    for (const c of table.columns) if (c.pk) (flagged ??= []).push(c.name);
    if (flagged?.length === 1) pkColumn = flagged[0];
    else if (flagged !== undefined && flagged.length > 1) {
      primary = { parts: flagged.map((column) => ({ column })), unique: true, pk: true };
      indexes.push(primary);
      (indexKeys ??= []).push(jsonText(partsOf(primary)));
    }
  }
  // The table's own columns unless one of them changes.
  let columns: Column[] | undefined;
  table.columns.forEach((c, i) => {
    const pk = pkColumn !== undefined && c.name === pkColumn;
    const unique =
      (folded !== undefined && folded.has(c.name)) || (c.unique && !(kept !== undefined && kept.has(c.name)));
    const dropDefault = c.increment && c.default !== undefined;
    // A key column the server keeps NOT NULL reads back so, whether the document says so or not.
    const inKey = pk || (primary !== undefined && primary.parts.some((p) => "column" in p && p.column === c.name));
    const notNull = c.notNull || (inKey && keyColumnHoldsNoNull(c, pk, dialect));
    if (pk === c.pk && unique === c.unique && notNull === c.notNull && !dropDefault) return;
    const copy: Column = { ...c, pk, unique, notNull };
    if (dropDefault) delete copy.default;
    (columns ??= table.columns.slice())[i] = copy;
  });
  // A check under the name the scripts give a column's check, or MySQL its column-level one, naming
  // that column alone is the column's: a database read gives it so, a document as the column's setting.
  let checks: Check[] | undefined;
  let checkNames: Map<string, string> | undefined;
  for (let k = 0; k < table.checks.length; k++) {
    const check = table.checks[k];
    const column = check.name === undefined ? undefined : soleNamedColumn(check.expression, table.columns, dialect);
    const i = column === undefined ? -1 : table.columns.findIndex((c) => c.name === column);
    const target = i < 0 ? undefined : (columns ?? table.columns)[i];
    if (
      target === undefined ||
      target.check !== undefined ||
      (check.name !== fittedName(table.name, `${target.name}_check`, dialect) &&
        !(sqlDialects[dialect].checkNamedAsColumn && check.name === target.name))
    ) {
      checks?.push(check);
      continue;
    }
    checks ??= table.checks.slice(0, k);
    (columns ??= table.columns.slice())[i] = { ...target, check: check.expression };
    (checkNames ??= new Map()).set(target.name, check.name!);
  }
  return {
    columns: columns ?? table.columns,
    indexes,
    indexKeys: indexKeys ?? NO_KEYS,
    uniqueKeyNames,
    uniqueKeyIndexes,
    checks: checks ?? table.checks,
    checkNames,
  };
}

/**
 * The pair with an unnamed check of the table's that names one column alone taken for that column's
 * where the other side gives the column that check: PostgreSQL names such a check as a column's
 * (t_a_check), and a read gives it as the column's setting.
 */
function soleChecksFolded(x: Comparable, y: Comparable, dialect: Dialect): [Comparable, Comparable] {
  const fold = (side: Comparable, other: Comparable): Comparable => {
    let folded: Comparable | undefined;
    for (const check of side.checks) {
      if (check.name) continue;
      const column = soleNamedColumn(check.expression, side.columns, dialect);
      if (column === undefined) continue;
      const current = folded ?? side;
      const i = current.columns.findIndex((c) => c.name === column);
      const theirs = other.columns.find((c) => c.name === column);
      if (i < 0 || current.columns[i].check !== undefined || theirs?.check === undefined) continue;
      if (!sameCheck(check.expression, theirs.check, dialect)) continue;
      const columns = current.columns.slice();
      columns[i] = { ...columns[i], check: check.expression };
      folded = { ...current, columns, checks: current.checks.filter((k) => k !== check) };
    }
    return folded ?? side;
  };
  if (x.checks.length === 0 && y.checks.length === 0) return [x, y];
  return [fold(x, y), fold(y, x)];
}

/**
 * A pair of tables compared across a rename of the table or of its columns:
 * a key that keeps its name is that key on both sides, and the before
 * indexes name their columns as the after table does (the server moves an
 * index with its column). `originals` gives the before indexes so moved.
 */
function comparedAcross(
  b: Table,
  a: Table,
  columns: ReadonlyMap<string, string> | undefined,
  dialect: Dialect,
): { before: Comparable; after: Comparable; originals?: Map<Index, Index> } {
  const names = new Set<string>();
  for (const index of b.indexes) if (index.name !== undefined) names.add(index.name);
  let shared: Set<string> | undefined;
  for (const index of a.indexes)
    if (index.name !== undefined && names.has(index.name)) (shared ??= new Set()).add(index.name);
  const before = comparableOf(b, dialect, shared);
  const after = heldColumnChecks(before, comparableOf(a, dialect, shared), columns, dialect);
  if (columns === undefined) return { before, after };
  const originals = new Map<Index, Index>();
  const indexKeys = before.indexKeys.slice();
  const indexes = before.indexes.map((index, k) => {
    if (!index.parts.some((p) => "column" in p && columns.has(p.column))) return index;
    const moved: Index = {
      ...index,
      parts: index.parts.map((p) =>
        "column" in p && columns.has(p.column) ? { ...p, column: columns.get(p.column)! } : p,
      ),
    };
    if (indexKeys[k] === jsonText(partsOf(index))) indexKeys[k] = jsonText(partsOf(moved));
    originals.set(moved, index);
    return moved;
  });
  return { before: { ...before, indexes, indexKeys }, after, originals };
}

/**
 * The after table with a check of its own under the name the before table gives a column's check, of
 * that column alone, taken for that column's: the name is made of the old table's name, which the server
 * keeps through the rename, and a document read before the rename holds it so.
 */
function heldColumnChecks(
  before: Comparable,
  after: Comparable,
  columns: ReadonlyMap<string, string> | undefined,
  dialect: Dialect,
): Comparable {
  if (before.checkNames === undefined || after.checks.length === 0) return after;
  let folded: Comparable | undefined;
  for (const [was, name] of before.checkNames) {
    // A renamed column's check is written again under the name the scripts give it now.
    if (columns?.has(was)) continue;
    const check = after.checks.find((k) => k.name === name);
    const current = folded ?? after;
    const i = current.columns.findIndex((c) => c.name === was);
    if (check === undefined || i < 0 || current.columns[i].check !== undefined) continue;
    if (soleNamedColumn(check.expression, current.columns, dialect) !== was) continue;
    const columnsNow = current.columns.slice();
    columnsNow[i] = { ...columnsNow[i], check: check.expression };
    folded = { ...current, columns: columnsNow, checks: current.checks.filter((k) => k !== check) };
  }
  return folded ?? after;
}

/** A reference's ends as the after schema names their tables and columns. */
function refAcross(
  ref: Ref,
  tables: ReadonlyMap<string, string>,
  columns: (table: string) => ReadonlyMap<string, string> | undefined,
): Ref {
  const move = (e: Endpoint): Endpoint => {
    const table = tables.get(e.table) ?? e.table;
    const renamed = columns(e.table);
    if (table === e.table && (renamed === undefined || !e.columns.some((c) => renamed.has(c)))) return e;
    return { table, columns: renamed ? e.columns.map((c) => renamed.get(c) ?? c) : e.columns };
  };
  const from = move(ref.from);
  const to = move(ref.to);
  return from === ref.from && to === ref.to ? ref : { ...ref, from, to };
}

/**
 * Per pair of lists of tables and dialect, for each before table one more
 * than the place of the after table it was found equal to (compared without
 * decisions, it made no change records), else 0. Schemas are never changed in
 * place, and a review is made again at every rename tick over the same two
 * schemas: each pair of unchanged tables is compared once.
 */
function equalPairs(before: readonly Table[], after: readonly Table[], dialect: Dialect): Int32Array {
  let byAfter = equalPairLists.get(before);
  if (!byAfter) equalPairLists.set(before, (byAfter = new WeakMap()));
  let byDialect = byAfter.get(after);
  if (!byDialect) byAfter.set(after, (byDialect = new Map()));
  let equal = byDialect.get(dialect);
  if (!equal) byDialect.set(dialect, (equal = new Int32Array(before.length)));
  return equal;
}

const equalPairLists = new WeakMap<readonly Table[], WeakMap<readonly Table[], Map<Dialect, Int32Array>>>();

interface MovedRefs {
  refs: readonly Ref[];
  keys: readonly string[];
  /** Each moved reference's original. */
  originals: Map<Ref, Ref>;
}

/**
 * The references as the after schema names their renamed tables and columns,
 * with their keys, or undefined when none moves. Only those with an end on
 * one of `movers` (the renamed tables and those with renamed columns) can
 * move, and only their keys' chains in the kept index are made again: an
 * index of every key costs more than the rest of the diff of references.
 */
function movedRefs(
  refs: readonly Ref[],
  plainKeys: readonly string[],
  key: (r: Ref) => string,
  movers: readonly string[],
  tableRenames: ReadonlyMap<string, string>,
  columnRenames: (table: string) => ReadonlyMap<string, string> | undefined,
): MovedRefs | undefined {
  const byTable = refPlacesByTable(refs);
  const changed: number[] = [];
  let moved: MovedRefs | undefined;
  for (const id of movers)
    for (const k of byTable.get(id) ?? []) {
      // A reference between two renamed tables is found from both.
      if (moved && moved.refs[k] !== refs[k]) continue;
      const r = refAcross(refs[k], tableRenames, columnRenames);
      if (r === refs[k]) continue;
      moved ??= { refs: refs.slice(), keys: plainKeys.slice(), originals: new Map() };
      changed.push(k);
      (moved.refs as Ref[])[k] = r;
      // A name made of the old table's or columns' names stands for no name of the reference's own still.
      (moved.keys as string[])[k] = refs[k].name && plainKeys[k] !== refs[k].name ? refEndsKey(r) : key(r);
      moved.originals.set(r, refs[k]);
    }
  if (moved) keepKeyIndex(moved.keys, patchedKeyIndex(keptKeyIndex(plainKeys), plainKeys, moved.keys, changed));
  return moved;
}

/** For each table id, the places of the references with an end on it, made once per list of references. */
function refPlacesByTable(refs: readonly Ref[]): ReadonlyMap<string, number[]> {
  let byTable = refPlaceLists.get(refs);
  if (byTable) return byTable;
  const made = new Map<string, number[]>();
  refs.forEach((r, k) => {
    for (const table of [r.from.table, r.to.table]) {
      const places = made.get(table);
      if (!places) made.set(table, [k]);
      else if (places[places.length - 1] !== k) places.push(k);
    }
  });
  refPlaceLists.set(refs, (byTable = made));
  return byTable;
}

const refPlaceLists = new WeakMap<readonly Ref[], ReadonlyMap<string, number[]>>();

/** Each table's id by its place, made once per list of tables. */
function tableIds(tables: readonly Table[]): readonly string[] {
  let ids = tableIdLists.get(tables);
  if (!ids) tableIdLists.set(tables, (ids = tables.map(itemKey.table)));
  return ids;
}

const tableIdLists = new WeakMap<readonly Table[], readonly string[]>();

function decisionKind(d: RenameDecision): string {
  return d.kind ?? (d.table === "" ? "table" : "column");
}

/** Whether both lists hold the same keys in the same order. */
function inPlace<T>(before: readonly T[], after: readonly T[], key: (item: T) => string): boolean {
  if (before.length !== after.length) return false;
  for (let i = 0; i < before.length; i++) if (key(before[i]) !== key(after[i])) return false;
  return true;
}

class Comparer {
  private readonly used = new Set<RenameDecision>();
  readonly changes: DiffChange[] = [];
  /** The decisions by kind, then table, each list in the order given: every table pair asks for its own. */
  private readonly decisionsFor = new Map<string, Map<string, RenameDecision[]>>();
  /** The before tables whose columns, indexes or checks a decision names. */
  private readonly decidedTables = new Set<string>();
  private readonly columnRenameMaps = new Map<string, Map<string, string>>();

  constructor(decisions: readonly RenameDecision[]) {
    for (const d of decisions) {
      const kind = decisionKind(d);
      if (kind === "column" || kind === "index" || kind === "check") this.decidedTables.add(d.table);
      let byTable = this.decisionsFor.get(kind);
      if (!byTable) this.decisionsFor.set(kind, (byTable = new Map()));
      const list = byTable.get(d.table);
      if (list) list.push(d);
      else byTable.set(d.table, [d]);
    }
  }

  /** Records the changes of one kind of item; answers the places of the pairs made when asked to keep them. */
  compare<K extends DiffKind>(
    kind: K,
    table: string,
    before: readonly DiffItems[K][],
    after: readonly DiffItems[K][],
    key: (item: DiffItems[K]) => string,
    same: ((b: DiffItems[K], a: DiffItems[K]) => boolean) | null,
    keepPairs = false,
    keys?: readonly [readonly string[], readonly string[]],
    partners?: Int32Array,
  ): number[] {
    const decisions = this.decisionsFor.get(kind)?.get(table);
    // Most tables keep their items in place: each item's partner is the one at its position.
    const kept = () => (keys ? inPlace(keys[0], keys[1], (k) => k) : inPlace(before, after, key));
    if (decisions === undefined && kept()) {
      if (same) {
        for (let i = 0; i < before.length; i++) {
          const b = before[i];
          const a = after[i];
          if (!same(b, a)) this.changes.push({ kind, table, action: "alter", before: b, after: a } as DiffChange);
        }
      }
      return keepPairs ? before.flatMap((_, i) => [i, i]) : [];
    }
    const beforeKeys = keys ? keys[0] : before.map(key);
    const afterKeys = keys ? keys[1] : after.map(key);
    const targets = new Map<string, string>();
    if (decisions !== undefined) {
      // Only the decisions' own names are looked up: sets of every key cost more than the comparison.
      const named = new Set<string>();
      for (const d of decisions) named.add(d.from).add(d.to);
      const beforeKeySet = new Set(beforeKeys.filter((k) => named.has(k)));
      const afterKeySet = new Set(afterKeys.filter((k) => named.has(k)));
      const seenTo = new Set<string>();
      for (const d of decisions) {
        const valid =
          beforeKeySet.has(d.from) &&
          afterKeySet.has(d.to) &&
          !targets.has(d.from) &&
          !seenTo.has(d.to) &&
          (d.from === d.to || !beforeKeySet.has(d.to));
        if (!valid) throw new Error(`Invalid or conflicting ${kind} rename: ${d.from} -> ${d.to}`);
        targets.set(d.from, d.to);
        seenTo.add(d.to);
        this.used.add(d);
      }
    }

    const records: DiffChange[] = [];
    const record = (action: DiffAction, b?: DiffItems[K], a?: DiffItems[K]) => {
      const change = { kind, table, action } as DiffChange;
      if (b !== undefined) change.before = b as never;
      if (a !== undefined) change.after = a as never;
      records.push(change);
    };
    // Unless the after list is indexed already, its keys are looked up in the before list's index:
    // the compared schema stays through every edit, while each edit brings new after lists.
    const walked =
      keys && partners === undefined && !hasKeptIndex(afterKeys)
        ? partnersByAfterWalk(beforeKeys, afterKeys, targets)
        : undefined;
    // Keys given are a list's own, kept with it: so is their index.
    const { first, next } = walked ? NO_INDEX : keys ? keptKeyIndex(afterKeys) : keyIndex(afterKeys);
    // At each key's first place, the next of its after items to take: -1 the first, -2 none left.
    const cursor = new Int32Array(after.length).fill(-1);
    const paired = new Uint8Array(after.length);
    const pairs: number[] = [];
    before.forEach((item, i) => {
      const renamed = targets.get(beforeKeys[i]);
      let j: number;
      if (walked !== undefined) j = walked[i] - 1;
      else if (partners !== undefined && renamed === undefined) {
        // Keys given once on each side: the partner found by key already.
        j = partners[i] - 1;
      } else {
        const head = first.get(renamed ?? beforeKeys[i]);
        j = head === undefined ? -2 : cursor[head] === -1 ? head : cursor[head];
        if (j >= 0) cursor[head!] = next[j] < 0 ? -2 : next[j];
      }
      if (j < 0) {
        record("drop", item);
        return;
      }
      paired[j] = 1;
      const partner = after[j];
      if (keepPairs) pairs.push(i, j);
      if (beforeKeys[i] !== afterKeys[j]) record("rename", item, partner);
      if (same && !same(item, partner)) record("alter", item, partner);
    });
    after.forEach((item, j) => {
      if (!paired[j]) record("add", undefined, item);
    });
    for (const r of records) this.changes.push(r);
    return pairs;
  }

  /** Gives the column changes from `from` on the name and kind their before column's unique key has. */
  nameUniqueKeys(from: number, names: ReadonlyMap<string, string>, indexes?: ReadonlySet<string>): void {
    for (let i = from; i < this.changes.length; i++) {
      const c = this.changes[i];
      const column = c.kind === "column" && c.before?.unique ? c.before.name : undefined;
      const name = column === undefined ? undefined : names.get(column);
      if (name === undefined) continue;
      c.uniqueKeyName = name;
      if (indexes?.has(column!)) c.uniqueKeyIndex = true;
    }
  }

  /** Gives the column records from `from` on the names of their before column's folded checks. */
  nameChecks(from: number, names: ReadonlyMap<string, string>): void {
    for (let i = from; i < this.changes.length; i++) {
      const c = this.changes[i];
      const name = c.kind === "column" && c.before?.check !== undefined ? names.get(c.before.name) : undefined;
      if (name !== undefined) c.checkName = name;
    }
  }

  /** The renames decided for the columns of the before table `table`, from -> to. */
  columnRenames(table: string): ReadonlyMap<string, string> | undefined {
    const decisions = this.decisionsFor.get("column")?.get(table);
    if (decisions === undefined) return undefined;
    let renames = this.columnRenameMaps.get(table);
    if (!renames) this.columnRenameMaps.set(table, (renames = new Map(decisions.map((d) => [d.from, d.to]))));
    return renames;
  }

  /** Gives the records of one kind from `from` the before items they were compared in place of. */
  restoreBefore(from: number, kind: DiffKind, originals: ReadonlyMap<unknown, unknown>): void {
    for (let i = from; i < this.changes.length; i++) {
      const c = this.changes[i];
      const original = c.kind === kind && c.before !== undefined ? originals.get(c.before) : undefined;
      if (original !== undefined) c.before = original as never;
    }
  }

  /** Whether a decision names the columns, indexes or checks of the before table `table`. */
  decidesWithin(table: string): boolean {
    return this.decidedTables.has(table);
  }

  /** The before tables with a column a decision renames. */
  columnRenamedTables(): Iterable<string> {
    return this.decisionsFor.get("column")?.keys() ?? [];
  }

  /** Gives the column renames from `from` on the before table they were made in. */
  tableOfRenames(from: number, table: Table): void {
    for (let i = from; i < this.changes.length; i++) {
      const c = this.changes[i];
      if (c.kind === "column" && c.action === "rename") c.tableBefore = table;
    }
  }

  /** Records added since `from` move to the after table's id. */
  retable(from: number, table: string): void {
    for (let i = from; i < this.changes.length; i++) this.changes[i].table = table;
  }

  /**
   * Leaves out the adds and drops of an index on just the columns a reference holds where the
   * reference stands on both sides and the other side has no index on them: the server made it for
   * the reference (MariaDB, named after the reference or its first column, a name it keeps through a
   * rename), and the document leaves it out. One whose reference goes is dropped with it.
   */
  keepReferenceIndexes(
    before: Schema,
    after: Schema,
    renamedFrom: ReadonlyMap<string, string>,
    dialect: Dialect,
  ): void {
    const byChild = (schema: Schema, table: string, columns: readonly string[]) => {
      for (const k of refPlacesByTable(schema.refs).get(table) ?? []) {
        const r = schema.refs[k];
        if (r.cardinality === "n-n") continue;
        const [child] = refEnds(r);
        if (child.table === table && child.columns.join("\0") === columns.join("\0")) return r;
      }
      return undefined;
    };
    const kept = (c: DiffChange): boolean => {
      if (c.kind !== "index" || (c.action !== "add" && c.action !== "drop")) return true;
      const index = c.action === "add" ? c.after! : c.before!;
      if (index.unique || index.pk || index.name === undefined) return true;
      const columns = index.parts.flatMap((p) => ("column" in p ? [p.column] : []));
      if (columns.length !== index.parts.length) return true;
      const beforeId = renamedFrom.get(c.table) ?? c.table;
      const renames = this.columnRenames(beforeId);
      const [holder, other, holderId, otherId] =
        c.action === "add" ? [after, before, c.table, beforeId] : [before, after, beforeId, c.table];
      // The scripts' name for an unnamed index is the document's index.
      const holderTable = tablesById(holder).get(holderId);
      if (holderTable === undefined || isUnnamedIndexName(holderTable, index, index.name, dialect)) return true;
      if (byChild(holder, holderId, columns) === undefined) return true;
      const back = new Map([...(renames ?? [])].map(([from, to]) => [to, from]));
      const moved = columns.map((col) => (c.action === "add" ? back.get(col) : renames?.get(col)) ?? col);
      if (byChild(other, otherId, moved) === undefined) return true;
      // An index the other side gives those columns is the document's own, whatever its name. So is
      // one where the other side has a key that leads with them: a database with such a key made no
      // index for the reference, and the side lacking it may be the database (Django's index on a
      // reference's column, added as its key on two columns goes).
      const otherTable = tablesById(other).get(otherId);
      if (otherTable === undefined) return true;
      const leads = (i: Index) =>
        i.parts.length >= moved.length &&
        moved.every((col, k) => "column" in i.parts[k] && (i.parts[k] as { column: string }).column === col);
      if (otherTable.indexes.some(leads)) return true;
      return moved.length === 1 && otherTable.columns.some((col) => col.name === moved[0] && (col.pk || col.unique));
    };
    const left = this.changes.filter(kept);
    if (left.length !== this.changes.length) this.changes.splice(0, this.changes.length, ...left);
  }

  /**
   * Gives the column and index changes of a reference's tables the names the before side holds for
   * the references it pairs with unnamed ones of the after side, where the scripts would name them
   * otherwise (the CREATE script's numbered names, MariaDB's own).
   */
  holdRefNames(
    before: readonly Ref[],
    beforeKeys: readonly string[],
    after: readonly Ref[],
    afterKeys: readonly string[],
    originals: ReadonlyMap<Ref, Ref> | undefined,
    dialect: Dialect,
    afterTables: TableLookup,
  ): void {
    let held: Map<Ref, string> | undefined;
    for (let i = 0; i < before.length; i++) {
      const name = (originals?.get(before[i]) ?? before[i]).name;
      if (!name || beforeKeys[i] === name) continue;
      const j = keptKeyIndex(afterKeys).first.get(beforeKeys[i]);
      if (j === undefined || after[j].name) continue;
      const [child] = refEnds(after[j]);
      const table = afterTables.get(child.table)?.name ?? child.table;
      if (name !== scriptKeyNames.reference(table, child.columns, dialect)) (held ??= new Map()).set(after[j], name);
    }
    if (!held) return;
    for (const c of this.changes) {
      const table =
        c.kind === "column" || c.kind === "index"
          ? c.table
          : c.kind === "table" && c.action === "rename"
            ? c.after?.id
            : undefined;
      if (table === undefined) continue;
      for (const [ref, name] of held)
        if (ref.from.table === table || ref.to.table === table) (c.heldRefNames ??= new Map()).set(ref, name);
    }
  }

  get usedCount(): number {
    return this.used.size;
  }
}

/**
 * The change records that turn `before` into `after`: tables, then per paired
 * table its columns, indexes and checks, then enums, then references.
 */
export function diffSchemas(before: Schema, after: Schema, dialect: Dialect, options: DiffOptions = {}): DiffChange[] {
  const decisions = options.renames ?? [];
  const cmp = new Comparer(decisions);
  const places = tablePlaces(before, after);
  const tablePairs = cmp.compare(
    "table",
    "",
    before.tables,
    after.tables,
    itemKey.table,
    null,
    true,
    [tableIds(before.tables), tableIds(after.tables)],
    places.partner,
  );
  const sameColumns = (x: Column, y: Column) => sameColumn(x, y, dialect);
  const sameIndexes = (x: Index, y: Index) => sameIndex(x, y, dialect);
  const beforeComparable = comparables(before.tables, dialect);
  const afterComparable = comparables(after.tables, dialect);
  const equal = equalPairs(before.tables, after.tables, dialect);
  const { alike } = places;
  /** Before table id -> after table id, for the renamed tables. */
  const tableRenames = new Map<string, string>();
  const columnRenames = (table: string) => cmp.columnRenames(table);
  for (let p = 0; p < tablePairs.length; p += 2) {
    const i = tablePairs[p];
    const j = tablePairs[p + 1];
    const b = before.tables[i];
    const a = after.tables[j];
    if (b.id !== a.id) tableRenames.set(b.id, a.id);
    const decided = cmp.decidesWithin(b.id);
    if (!decided && (equal[i] === j + 1 || alike[i] === j + 1)) continue;
    const start = cmp.changes.length;
    const renamedColumns = columnRenames(b.id);
    const across =
      b.id !== a.id || renamedColumns !== undefined ? comparedAcross(b, a, renamedColumns, dialect) : undefined;
    const [cb, ca] = soleChecksFolded(
      across ? across.before : beforeComparable(i),
      across ? across.after : afterComparable(j),
      dialect,
    );
    cmp.compare("column", b.id, cb.columns, ca.columns, itemKey.column, sameColumns);
    if (cb.uniqueKeyNames) cmp.nameUniqueKeys(start, cb.uniqueKeyNames, cb.uniqueKeyIndexes);
    if (cb.checkNames) cmp.nameChecks(start, cb.checkNames);
    if (renamedColumns) cmp.tableOfRenames(start, b);
    if (cb.indexes.length > 0 || ca.indexes.length > 0) {
      cmp.compare("index", b.id, cb.indexes, ca.indexes, itemKey.index, sameIndexes, false, [
        cb.indexKeys,
        ca.indexKeys,
      ]);
      if (across?.originals) cmp.restoreBefore(start, "index", across.originals);
    }
    if (cb.checks.length > 0 || ca.checks.length > 0) {
      // Checks naming a renamed column are compared as the server rewrote them.
      const checks = renamedColumns && checksAcross(cb.checks, renamedColumns, dialect);
      const beforeChecks = checks ? checks.checks : cb.checks;
      cmp.compare(
        "check",
        b.id,
        beforeChecks,
        ca.checks,
        itemKey.check,
        (x, y) => sameCheck(x.expression, y.expression, dialect),
        false,
        checkKeys(beforeChecks, b, ca.checks, a, dialect),
      );
      if (checks) cmp.restoreBefore(start, "check", checks.originals);
    }
    cmp.retable(start, a.id);
    if (!decided && cmp.changes.length === start) equal[i] = j + 1;
  }
  cmp.compare("enum", "", before.enums, after.enums, itemKey.enum, (x, y) =>
    sameSnapshot(
      x.values.map((v) => v.name),
      y.values.map((v) => v.name),
    ),
  );
  // References follow their renamed tables and columns, as the server's do.
  // A rename decision names a reference by its plain key: its name, or its ends.
  const refsDecided = decisions.some((d) => d.kind === "fk");
  const beforeTables = tablesById(before);
  const afterTables = tablesById(after);
  const refKeyOf = refsDecided
    ? itemKey.fk
    : (r: Ref) => refKeyIn(r, dialect, (id) => (afterTables.get(id) ?? beforeTables.get(id))?.name ?? id);
  let beforeRefs: readonly Ref[] = before.refs;
  let beforeRefKeys = refsDecided ? refKeys(before.refs) : refKeys(before.refs, dialect, beforeTables);
  const afterRefKeys = refsDecided ? refKeys(after.refs) : refKeys(after.refs, dialect, afterTables);
  let refOriginals: Map<Ref, Ref> | undefined;
  const movers = [...tableRenames.keys(), ...cmp.columnRenamedTables()];
  if (movers.length > 0) {
    const moved = movedRefs(before.refs, beforeRefKeys, refKeyOf, movers, tableRenames, columnRenames);
    if (moved) ({ refs: beforeRefs, keys: beforeRefKeys, originals: refOriginals } = moved);
  }
  const [sharedBefore, sharedAfter] = refsDecided
    ? [beforeRefKeys, afterRefKeys]
    : sharedRefKeys(beforeRefs, beforeRefKeys, after.refs, afterRefKeys);
  const refStart = cmp.changes.length;
  cmp.compare(
    "fk",
    "",
    beforeRefs,
    after.refs,
    itemKey.fk,
    (x, y) => sameRef(x, y, dialect),
    false,
    refsDecided
      ? [beforeRefKeys, afterRefKeys]
      : refKeysApart(beforeRefs, sharedBefore, after.refs, sharedAfter, before.refs),
  );
  if (refOriginals) cmp.restoreBefore(refStart, "fk", refOriginals);
  if (!refsDecided)
    cmp.holdRefNames(beforeRefs, sharedBefore, after.refs, sharedAfter, refOriginals, dialect, afterTables);
  if (sqlDialects[dialect].referenceHoldsIndex) {
    const renamedFrom = new Map([...tableRenames].map(([from, to]) => [to, from]));
    cmp.keepReferenceIndexes(before, after, renamedFrom, dialect);
  }
  if (cmp.usedCount !== decisions.length) {
    throw new Error("Rename decision refers to an unmatched table or entity.");
  }
  return cmp.changes;
}

/** 1 for names equal after lower-casing and dropping everything but letters and digits. */
export function nameSimilarity(a: string, b: string): number {
  return simplifiedSimilarity(simplifyName(a), simplifyName(b));
}

function simplifiedSimilarity(na: string, nb: string): number {
  if (na === nb) return 1;
  return 1 - levenshtein(na, nb) / Math.max(na.length, nb.length, 1);
}

function simplifyName(name: string): string {
  return name.toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");
}

/** Edit distance over UTF-16 code units. */
function levenshtein(a: string, b: string): number {
  if (a.length === 0) return b.length;
  if (b.length === 0) return a.length;
  let prev = new Array<number>(b.length + 1);
  let cur = new Array<number>(b.length + 1);
  for (let j = 0; j <= b.length; j++) prev[j] = j;
  for (let i = 1; i <= a.length; i++) {
    cur[0] = i;
    const ca = a.charCodeAt(i - 1);
    for (let j = 1; j <= b.length; j++) {
      const cost = ca === b.charCodeAt(j - 1) ? 0 : 1;
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost);
    }
    [prev, cur] = [cur, prev];
  }
  return prev[b.length];
}

const bit = (test: boolean) => (test ? 1 : 0);

function candidateDialect(before: Schema, after: Schema): Dialect {
  return after.project?.dialect ?? before.project?.dialect ?? "postgres";
}

function sameColumnNames(a: Table, b: Table): boolean {
  if (a.columns.length !== b.columns.length) return false;
  for (let i = 0; i < a.columns.length; i++) if (a.columns[i].name !== b.columns[i].name) return false;
  return true;
}

/** Where two lists of tables differ by id or by column names, as places in them. */
interface TablePlaces {
  /** Before tables whose id the after list lacks. */
  dropped: number[];
  /** After tables whose id the before list lacks. */
  added: number[];
  /** Before tables whose after table of the same id has other column names. */
  reshaped: number[];
  /** For each before table, one more than the place of the after table of its id written alike, else 0. */
  alike: Int32Array;
  /**
   * When neither list gives an id twice, for each before table one more than
   * the place of the after table of its id, else 0: the pairs the diff makes.
   */
  partner?: Int32Array;
}

/**
 * Made once per pair of lists of tables: the rename review is made again at
 * every rename tick over the same two schemas, and most of their tables
 * pair up unchanged.
 */
function tablePlaces(before: Schema, after: Schema): TablePlaces {
  let byAfter = tablePlaceLists.get(before.tables);
  if (!byAfter) tablePlaceLists.set(before.tables, (byAfter = new WeakMap()));
  let places = byAfter.get(after.tables);
  if (!places) {
    const afterById = tableIdIndex(after.tables);
    const beforeById = tableIdIndex(before.tables);
    const dropped: number[] = [];
    const reshaped: number[] = [];
    // Tables written alike have the same column names: one look at each pair serves the diff too.
    const alike = new Int32Array(before.tables.length);
    const partner = new Int32Array(before.tables.length);
    const beforeText = sourceTextOf(before);
    const afterText = sourceTextOf(after);
    const texts = beforeText !== undefined && afterText !== undefined;
    // Most tables keep their order: the place after the last one found is tried before the index.
    let next = 0;
    before.tables.forEach((bt, i) => {
      const j =
        afterById.unique && next < after.tables.length && after.tables[next].id === bt.id
          ? next
          : afterById.place(bt.id);
      if (j < 0) {
        dropped.push(i);
        return;
      }
      next = j + 1;
      partner[i] = j + 1;
      const at = after.tables[j];
      if ((texts && sameBlock(beforeText, bt, afterText, at)) || writtenAlike(bt, at)) alike[i] = j + 1;
      else if (!sameColumnNames(bt, at)) reshaped.push(i);
    });
    const added: number[] = [];
    if (afterById.unique) {
      // Each after id is one table's: those no before table found are the added ones.
      const found = new Uint8Array(after.tables.length);
      for (const j of partner) if (j > 0) found[j - 1] = 1;
      found.forEach((f, j) => {
        if (!f) added.push(j);
      });
    } else {
      after.tables.forEach((at, j) => {
        if (!beforeById.has(at.id)) added.push(j);
      });
    }
    const unique = afterById.unique && beforeById.unique;
    byAfter.set(after.tables, (places = { dropped, added, reshaped, alike, partner: unique ? partner : undefined }));
    // Both read by the parser: a type written alike names the same base.
    if (texts) {
      const twins = new Int32Array(after.tables.length);
      alike.forEach((j, i) => {
        if (j > 0) twins[j - 1] = i + 1;
      });
      twinLists.set(after.tables, { tables: before.tables, twins });
    }
  }
  return places;
}

/** Tables of a compared schema written alike to those of a document's: see `alikeTwins`. */
export interface Twins {
  tables: readonly Table[];
  /** For each place of the document's tables, one more than the place of its twin in `tables`, else 0. */
  twins: Int32Array;
}

const twinLists = new WeakMap<readonly Table[], Twins>();

/**
 * The tables written alike to those of `tables`, in the schema a diff last
 * compared them with, when both were parsed from DBML texts. The compared
 * schema stays the same objects through every edit while each edit makes
 * every table of the document anew: work done for a twin serves each new
 * table written like it.
 */
export function alikeTwins(tables: readonly Table[]): Twins | undefined {
  return twinLists.get(tables);
}

/** The place of a table in its schema's list, or -1. */
export function tablePlace(schema: Schema, table: Table): number {
  const j = tableIdIndex(schema.tables).place(table.id);
  return j >= 0 && schema.tables[j] === table ? j : -1;
}

const tablePlaceLists = new WeakMap<readonly Table[], WeakMap<readonly Table[], TablePlaces>>();

/**
 * Scored pairs of dropped and added columns of the tables both schemas hold,
 * in before order. With `renamed` (before id to after id), the before tables
 * it names are taken under their after id, which is then the candidates' table.
 */
export function columnRenameCandidates(
  before: Schema,
  after: Schema,
  renamed: ReadonlyMap<string, string> = new Map(),
): RenameCandidate[] {
  const dialect = candidateDialect(before, after);
  const out: RenameCandidate[] = [];
  const afterById = tablesById(after);
  const { dropped, reshaped } = tablePlaces(before, after);
  // The tables kept under their id with other column names, and the renamed ones, in before order.
  let places = reshaped;
  if (renamed.size > 0) {
    const moved = dropped.filter((i) => renamed.has(before.tables[i].id));
    places = [...reshaped, ...moved].sort((x, y) => x - y);
  }
  for (const i of places) {
    const bt = before.tables[i];
    const id = renamed.get(bt.id) ?? bt.id;
    const at = afterById.get(id);
    if (!at || sameColumnNames(bt, at)) continue;
    const afterNames = new Set(at.columns.map((c) => c.name));
    const beforeNames = new Set(bt.columns.map((c) => c.name));
    const dropped = bt.columns.filter((c) => !afterNames.has(c.name));
    const added = at.columns.filter((c) => !beforeNames.has(c.name));
    for (const d of dropped) {
      const dType = cachedNormalizeType(d.type, dialect);
      const dDefault = jsonText(d.default);
      for (const a of added) {
        const confidence =
          0.3 * bit(dType === cachedNormalizeType(a.type, dialect)) +
          0.6 * nameSimilarity(d.name, a.name) +
          0.05 * bit(d.notNull === a.notNull) +
          0.05 * bit(dDefault === jsonText(a.default));
        out.push({ table: id, from: d.name, to: a.name, confidence });
      }
    }
  }
  return out;
}

/**
 * Which table pairs a caller needs: those scoring at least `floor`, and the
 * pairs in `named` (before id to after ids) whatever they score.
 */
export interface TableCandidateFilter {
  floor: number;
  named: ReadonlyMap<string, ReadonlySet<string>>;
}

/**
 * Scored pairs of dropped and added tables, dropped tables in before order and
 * added ones in after order for each. A pair scores 0.7 of its share of equal
 * columns and 0.3 of its name similarity; the equal columns are counted
 * through an index of the added tables' columns, so pairs without any are
 * never looked at when a filter leaves them out.
 */
export function tableRenameCandidates(
  before: Schema,
  after: Schema,
  filter: TableCandidateFilter = { floor: -Infinity, named: new Map() },
): RenameCandidate[] {
  const dialect = candidateDialect(before, after);
  const out: RenameCandidate[] = [];
  const places = tablePlaces(before, after);
  const droppedTables = places.dropped.map((i) => before.tables[i]);
  const addedTables = places.added.map((j) => after.tables[j]);
  if (droppedTables.length === 0 || addedTables.length === 0) return out;

  // Added tables by column name and snapshot; a name given twice counts with its last column.
  const holders = new Map<string, number[]>();
  addedTables.forEach((t, n) => {
    const snapshots = new Map(t.columns.map((c) => [c.name, columnSnapshot(c, dialect)] as const));
    for (const [name, snap] of snapshots) {
      const key = `${name}\u0000${snap}`;
      const list = holders.get(key);
      if (list) list.push(n);
      else holders.set(key, [n]);
    }
  });
  const addedNames = addedTables.map((t) => simplifyName(t.name));
  const addedIndex = new Map<string, number[]>();
  addedTables.forEach((t, n) => addedIndex.set(t.id, [...(addedIndex.get(t.id) ?? []), n]));
  const shared = new Int32Array(addedTables.length);
  const everyPair = filter.floor <= 0.3;

  for (const bt of droppedTables) {
    const touched: number[] = [];
    for (const c of bt.columns) {
      for (const n of holders.get(`${c.name}\u0000${columnSnapshot(c, dialect)}`) ?? []) {
        if (shared[n]++ === 0) touched.push(n);
      }
    }
    // Without an equal column a pair scores at most 0.3.
    const named = new Set<number>();
    for (const to of filter.named.get(bt.id) ?? []) for (const n of addedIndex.get(to) ?? []) named.add(n);
    const pairs = everyPair ? [...addedTables.keys()] : [...new Set([...touched, ...named])].sort((x, y) => x - y);
    const name = simplifyName(bt.name);
    for (const n of pairs) {
      const at = addedTables[n];
      const share = (0.7 * shared[n]) / Math.max(bt.columns.length, at.columns.length, 1);
      if (share + 0.3 < filter.floor && !named.has(n)) continue;
      const confidence = share + 0.3 * simplifiedSimilarity(name, addedNames[n]);
      if (confidence >= filter.floor || named.has(n)) out.push({ table: "", from: bt.id, to: at.id, confidence });
    }
    for (const n of touched) shared[n] = 0;
  }
  return out;
}

/** Confidence descending; ties by table, from and to in locale order. */
export function sortRenameCandidates(candidates: RenameCandidate[]): RenameCandidate[] {
  return candidates.sort(
    (x, y) =>
      y.confidence - x.confidence ||
      x.table.localeCompare(y.table) ||
      x.from.localeCompare(y.from) ||
      x.to.localeCompare(y.to),
  );
}

/** Scored pairs of dropped and added tables, and of dropped and added columns of kept tables. */
export function renameCandidates(before: Schema, after: Schema): RenameCandidate[] {
  return sortRenameCandidates([...columnRenameCandidates(before, after), ...tableRenameCandidates(before, after)]);
}
