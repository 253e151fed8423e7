// Design checks over a schema that parsed without errors: QVL001–QVL008.

import { childSide, type Column, type Diagnostic, type Dialect, type Schema, type SourceSpan, type Table } from "./model";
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

interface TableFacts {
  table: Table;
  columns: Map<string, Column>;
  keys: Parts[];
  /** Keys then indexes, as candidates for a leading or redundant index. */
  candidates: Candidate[];
}

function tableFacts(table: Table): TableFacts {
  const columns = new Map<string, Column>();
  for (const column of table.columns) if (!columns.has(column.name)) columns.set(column.name, column);
  const keys: Parts[] = [];
  const pk = table.columns.filter((c) => c.pk).map((c) => c.name);
  if (pk.length > 0) keys.push(pk);
  for (const column of table.columns) if (column.unique) keys.push([column.name]);
  const indexParts = table.indexes.map((index): Parts => index.parts.map((p) => ("column" in p ? p.column : null)));
  table.indexes.forEach((index, i) => {
    if ((index.pk || index.unique) && indexParts[i].length > 0) keys.push(indexParts[i]);
  });
  const candidates: Candidate[] = [
    ...keys.map((parts) => ({ parts, type: "btree", order: -1 })),
    ...table.indexes.map((index, i) => ({ parts: indexParts[i], type: index.type ?? "btree", order: i })),
  ];
  return { table, columns, keys, candidates };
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
  const { dialect } = options;
  const naming = options.naming ?? "off";
  const disabled = new Set(options.disable ?? []);
  const reserved = reservedWords[dialect];
  const out: Diagnostic[] = [];

  const add = (code: string, severity: Diagnostic["severity"], table: string, message: string, span?: SourceSpan) => {
    if (disabled.has(code)) return;
    const diagnostic: Diagnostic = { code, severity, message, table };
    if (span) diagnostic.span = span;
    out.push(diagnostic);
  };

  const nameRules = (name: string, table: string, span?: SourceSpan) => {
    if (reserved.has(name.toLowerCase())) add("QVL006", "warning", table, `${name} is a reserved word in ${dialect}`, span);
    if (naming !== "off" && !NAMING_PATTERNS[naming].test(name))
      add("QVL007", "warning", table, `${name} does not follow ${naming}`, span);
  };

  const enumsById = new Map(schema.enums.map((e) => [e.id, e]));
  const enumFor = (table: Table, base: string) =>
    enumsById.get(base) ?? schema.enums.find((e) => e.schema === table.schema && e.name === base);

  const facts = new Map<string, TableFacts>();
  for (const table of schema.tables) if (!facts.has(table.id)) facts.set(table.id, tableFacts(table));

  for (const table of schema.tables) {
    const { candidates } = facts.get(table.id)!.table === table ? facts.get(table.id)! : tableFacts(table);
    const nameSpan = table.src?.name;
    if (!table.columns.some((c) => c.pk) && !table.indexes.some((i) => i.pk))
      add("QVL001", "warning", table.id, `${table.id} has no primary key`, nameSpan);
    nameRules(table.name, table.id, nameSpan);

    for (const column of table.columns) {
      nameRules(column.name, table.id, column.src?.name);
      const value = column.default;
      if (value && value.kind !== "expression" && value.kind !== "null") {
        const target = enumFor(table, column.type.base);
        if (target && !target.values.some((v) => v.name === value.value))
          add(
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
      const redundant = candidates.some(
        (c) =>
          c.order !== i &&
          c.type === type &&
          beginsWith(c.parts, lead) &&
          (c.parts.length > lead.length || c.order < i),
      );
      if (redundant) add("QVL005", "warning", table.id, `Redundant index on ${lead.join(", ")}`, index.src?.line);
    });
  }

  for (const ref of schema.refs) {
    const side = childSide(ref);
    if (side === null) continue;
    const childEnd = ref[side];
    const parentEnd = side === "from" ? ref.to : ref.from;
    const child = facts.get(childEnd.table);
    const parent = facts.get(parentEnd.table);
    if (!child || !parent) continue;
    const refSpan = child.columns.get(childEnd.columns[0])?.src?.name ?? ref.src?.span;

    childEnd.columns.forEach((name, i) => {
      const childColumn = child.columns.get(name);
      const parentColumn = parentEnd.columns[i] === undefined ? undefined : parent.columns.get(parentEnd.columns[i]);
      if (!childColumn || !parentColumn) return;
      if (normalizeType(childColumn.type, dialect) !== normalizeType(parentColumn.type, dialect))
        add(
          "QVL002",
          "error",
          childEnd.table,
          `${childEnd.table}.${name} and ${parentEnd.table}.${parentColumn.name} have different types`,
          childColumn.src?.name,
        );
    });

    if (dialect !== "mysql") {
      const led = child.candidates.some(
        (c) => (c.order < 0 || c.type === "btree") && beginsWith(c.parts, childEnd.columns),
      );
      if (!led)
        add("QVL003", "warning", childEnd.table, `Foreign key (${childEnd.columns.join(", ")}) has no leading index`, refSpan);
    }

    if (!parent.keys.some((key) => sameColumns(key, parentEnd.columns))) {
      const span = parent.columns.get(parentEnd.columns[0])?.src?.name ?? parent.table.src?.name;
      add("QVL004", "error", parentEnd.table, `Reference target (${parentEnd.columns.join(", ")}) is not unique`, span);
    }
  }
  return out;
}
