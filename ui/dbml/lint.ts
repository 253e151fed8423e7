// Design checks over a schema that parsed without errors: QVL001–QVL008.

import {
  childSide,
  type Column,
  type IndexPart,
  type Diagnostic,
  type Dialect,
  type Enum,
  type Ref,
  type Schema,
  type SourceSpan,
  type Table,
} from "./model";
import type { Naming } from "./sidecar";
import { normalizeType, reservedWords } from "./typeNormalizer";

export interface LintOptions {
  dialect: Dialect;
  naming?: Naming;
  disable?: readonly string[];
  /** Other keys of the sidecar's lint record are passed along and ignored. */
  [key: string]: unknown;
}

const NAMING_PATTERNS: Record<Exclude<Naming, "off">, RegExp> = {
  snake_case: /^[a-z][a-z0-9]*(?:_[a-z0-9]+)*$/,
  camelCase: /^[a-z][a-zA-Z0-9]*$/,
};

/** A key or index as a list of column names; null stands for an expression part. */
type Parts = (string | null)[];

interface Candidate {
  parts: Parts;
  type: string;
  /** Keys come before every index; indexes by their position. */
  order: number;
}

/** What the reference rules need of one table, built on first use. */
class TableFacts {
  private columnMap?: Map<string, Column>;
  private keyList?: Parts[];
  private candidateList?: Candidate[];

  constructor(readonly table: Table) {}

  column(name: string): Column | undefined {
    if (!this.columnMap) {
      this.columnMap = new Map();
      for (const column of this.table.columns)
        if (!this.columnMap.has(column.name)) this.columnMap.set(column.name, column);
    }
    return this.columnMap.get(name);
  }

  /** Primary-key columns, each unique column, each pk or unique index; none empty. */
  get keys(): Parts[] {
    if (!this.keyList) {
      const keys: Parts[] = [];
      const pk: string[] = [];
      for (const column of this.table.columns) if (column.pk) pk.push(column.name);
      if (pk.length > 0) keys.push(pk);
      for (const column of this.table.columns) if (column.unique) keys.push([column.name]);
      for (const index of this.table.indexes)
        if ((index.pk || index.unique) && index.parts.length > 0) keys.push(partsOf(index.parts));
      this.keyList = keys;
    }
    return this.keyList;
  }

  /** The keys (btree, before every index), then every index with its own type. */
  get candidates(): Candidate[] {
    if (!this.candidateList) {
      const list: Candidate[] = this.keys.map((parts) => ({ parts, type: "btree", order: -1 }));
      this.table.indexes.forEach((index, i) =>
        list.push({ parts: partsOf(index.parts), type: index.type ?? "btree", order: i }),
      );
      this.candidateList = list;
    }
    return this.candidateList;
  }
}

function partsOf(parts: readonly IndexPart[]): Parts {
  return parts.map((p) => ("column" in p ? p.column : null));
}

function beginsWith(parts: Parts, lead: readonly string[]): boolean {
  return parts.length >= lead.length && lead.every((name, i) => parts[i] === name);
}

function sameColumns(parts: Parts, columns: readonly string[]): boolean {
  if (parts.length !== columns.length) return false;
  const wanted = [...columns].sort();
  const have = parts.map((p) => p ?? "\u0000expression").sort();
  return have.every((name, i) => name === wanted[i]);
}

/** Checks a schema for design problems; never changes it. */
export function lintSchema(schema: Schema, options: LintOptions): Diagnostic[] {
  const lint = startLint(schema, options);
  lint.run(Infinity);
  return lint.diagnostics;
}

/** Tables or references checked between two looks at the clock. */
const ITEMS_PER_CLOCK_CHECK = 32;

/** A lint that can stop between tables or references and go on later. */
export interface SchemaLint {
  /** Complete once `run` has answered true. */
  readonly diagnostics: Diagnostic[];
  /** Checks on until done (true), or until `performance.now()` reaches `deadline` (Infinity: to the end). */
  run(deadline: number): boolean;
}

/** The lint of lintSchema, to be run in short turns of the page's thread; the same findings in the same order. */
export function startLint(schema: Schema, options: LintOptions): SchemaLint {
  return new Lint(schema, options);
}

// A class rather than closures over one run's state: the engines optimise its
// methods as well as the loops that once held them.
class Lint implements SchemaLint {
  readonly diagnostics: Diagnostic[] = [];
  private readonly dialect: Dialect;
  private readonly naming: Naming;
  private readonly pattern: RegExp | undefined;
  private readonly disabled: Set<string>;
  private readonly reserved: ReadonlySet<string>;
  /** Types repeat across a schema; each written form is normalised once per run. */
  private readonly normalized = new Map<string, string>();
  private readonly enumsById: Map<string, Enum>;
  private readonly facts = new Map<string, TableFacts>();
  private nextTable = 0;
  private nextRef = 0;

  constructor(
    private readonly schema: Schema,
    options: LintOptions,
  ) {
    this.dialect = options.dialect;
    this.naming = options.naming ?? "off";
    const naming = this.naming;
    this.pattern = naming === "snake_case" || naming === "camelCase" ? NAMING_PATTERNS[naming] : undefined;
    this.disabled = new Set(options.disable ?? []);
    this.reserved = reservedWords[this.dialect];
    this.enumsById = new Map(schema.enums.map((e) => [e.id, e]));
    for (const table of schema.tables) if (!this.facts.has(table.id)) this.facts.set(table.id, new TableFacts(table));
  }

  run(deadline: number): boolean {
    const { tables, refs } = this.schema;
    // The clock is read after some items, so that every call gets on.
    let done = 0;
    while (this.nextTable < tables.length) {
      this.lintTable(tables[this.nextTable++]);
      if (deadline !== Infinity && ++done % ITEMS_PER_CLOCK_CHECK === 0 && performance.now() >= deadline) return false;
    }
    while (this.nextRef < refs.length) {
      this.lintRef(refs[this.nextRef++]);
      if (deadline !== Infinity && ++done % ITEMS_PER_CLOCK_CHECK === 0 && performance.now() >= deadline) return false;
    }
    return true;
  }

  private add(code: string, severity: Diagnostic["severity"], table: string, message: string, span?: SourceSpan) {
    if (this.disabled.has(code)) return;
    const diagnostic: Diagnostic = { code, severity, message, table };
    if (span) diagnostic.span = span;
    this.diagnostics.push(diagnostic);
  }

  private nameRules(name: string, table: string, span?: SourceSpan) {
    if (this.reserved.has(name.toLowerCase()))
      this.add("QVL006", "warning", table, `${name} is a reserved word in ${this.dialect}`, span);
    if (this.pattern && !this.pattern.test(name))
      this.add("QVL007", "warning", table, `${name} does not follow ${this.naming}`, span);
  }

  private typeOf(column: Column): string {
    const key = column.type.raw.startsWith('"') ? JSON.stringify(column.type) : column.type.raw;
    let type = this.normalized.get(key);
    if (type === undefined) this.normalized.set(key, (type = normalizeType(column.type, this.dialect)));
    return type;
  }

  private enumFor(table: Table, base: string): Enum | undefined {
    return this.enumsById.get(base) ?? this.schema.enums.find((e) => e.schema === table.schema && e.name === base);
  }

  private lintTable(table: Table) {
    const own = this.facts.get(table.id)!;
    const tableFacts = own.table === table ? own : new TableFacts(table);
    const nameSpan = table.src?.name;
    if (!table.columns.some((c) => c.pk) && !table.indexes.some((i) => i.pk))
      this.add("QVL001", "warning", table.id, `${table.id} has no primary key`, nameSpan);
    this.nameRules(table.name, table.id, nameSpan);

    for (const column of table.columns) {
      this.nameRules(column.name, table.id, column.src?.name);
      const value = column.default;
      if (value && value.kind !== "expression" && value.kind !== "null") {
        const target = this.enumFor(table, column.type.base);
        if (target && !target.values.some((v) => v.name === value.value))
          this.add(
            "QVL008",
            "error",
            table.id,
            `${column.name}: default is not a value of ${target.id}`,
            column.src?.settings ?? column.src?.name,
          );
      }
    }

    table.indexes.forEach((index, i) => {
      if (index.unique || index.pk || !index.parts.every((p) => "column" in p)) return;
      const lead = index.parts.map((p) => (p as { column: string }).column);
      const type = index.type ?? "btree";
      const redundant = tableFacts.candidates.some(
        (c) =>
          c.order !== i &&
          c.type === type &&
          beginsWith(c.parts, lead) &&
          (c.parts.length > lead.length || c.order < i),
      );
      if (redundant) this.add("QVL005", "warning", table.id, `Redundant index on ${lead.join(", ")}`, index.src?.line);
    });
  }

  private lintRef(ref: Ref) {
    const side = childSide(ref);
    if (side === null) return;
    const childEnd = ref[side];
    const parentEnd = side === "from" ? ref.to : ref.from;
    const child = this.facts.get(childEnd.table);
    const parent = this.facts.get(parentEnd.table);
    if (!child || !parent) return;
    const refSpan = child.column(childEnd.columns[0])?.src?.name ?? ref.src?.span;

    childEnd.columns.forEach((name, i) => {
      const childColumn = child.column(name);
      const parentColumn = parentEnd.columns[i] === undefined ? undefined : parent.column(parentEnd.columns[i]);
      if (!childColumn || !parentColumn) return;
      if (this.typeOf(childColumn) !== this.typeOf(parentColumn))
        this.add(
          "QVL002",
          "error",
          childEnd.table,
          `${childEnd.table}.${name} and ${parentEnd.table}.${parentColumn.name} have different types`,
          childColumn.src?.name,
        );
    });

    if (this.dialect !== "mysql") {
      const led = child.candidates.some(
        (c) => (c.order < 0 || c.type === "btree") && beginsWith(c.parts, childEnd.columns),
      );
      if (!led)
        this.add(
          "QVL003",
          "warning",
          childEnd.table,
          `Foreign key (${childEnd.columns.join(", ")}) has no leading index`,
          refSpan,
        );
    }

    if (!parent.keys.some((key) => sameColumns(key, parentEnd.columns))) {
      const span = parent.column(parentEnd.columns[0])?.src?.name ?? parent.table.src?.name;
      this.add(
        "QVL004",
        "error",
        parentEnd.table,
        `Reference target (${parentEnd.columns.join(", ")}) is not unique`,
        span,
      );
    }
  }
}
