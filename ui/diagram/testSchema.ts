// Small builders of schema values for the diagram's tests and benchmark, so
// that fixtures read like the DBML they stand for.

import type { Cardinality, Column, Index, Ref, Schema, Table, TableGroup } from "../dbml/model";

export interface ColumnSpec {
  name: string;
  type?: string;
  pk?: boolean;
  notNull?: boolean;
  unique?: boolean;
}

/** "id" or {name, pk, ...}; a bare name is an integer column. */
export function column(spec: string | ColumnSpec): Column {
  const s = typeof spec === "string" ? { name: spec } : spec;
  const raw = s.type ?? "integer";
  return {
    name: s.name,
    type: { raw, base: raw.replace(/\(.*$/, ""), args: [], array: false },
    pk: s.pk ?? false,
    notNull: s.notNull ?? false,
    unique: s.unique ?? false,
    increment: false,
  };
}

export function table(id: string, columns: (string | ColumnSpec)[] = ["id"], extra: Partial<Table> = {}): Table {
  const dot = id.indexOf(".");
  return {
    id,
    schema: dot >= 0 ? id.slice(0, dot) : null,
    name: dot >= 0 ? id.slice(dot + 1) : id,
    columns: columns.map(column),
    indexes: [],
    checks: [],
    ...extra,
  };
}

export function index(columns: string[], flags: Partial<Pick<Index, "unique" | "pk">> = {}): Index {
  return { parts: columns.map((c) => ({ column: c })), unique: flags.unique ?? false, pk: flags.pk ?? false };
}

/** A reference "from.col > to.col" style: endpoints as "table.column" or "table.(a,b)". */
export function ref(
  from: string,
  cardinality: Cardinality,
  to: string,
  options: { inline?: boolean; id?: string } = {},
): Ref {
  const endpoint = (text: string) => {
    const m = /^(.*)\.\(([^)]*)\)$/.exec(text);
    if (m) return { table: m[1], columns: m[2].split(",").map((c) => c.trim()) };
    const dot = text.lastIndexOf(".");
    return { table: text.slice(0, dot), columns: [text.slice(dot + 1)] };
  };
  const r: Ref = {
    id: "",
    from: endpoint(from),
    to: endpoint(to),
    cardinality,
    inline: options.inline ?? false,
  };
  r.id = options.id ?? `${JSON.stringify([r.from, r.cardinality, r.to, r.inline])}:0`;
  return r;
}

export function group(name: string, tables: string[], color?: string, note?: string): TableGroup {
  return { name, tables, ...(color !== undefined ? { color } : {}), ...(note !== undefined ? { note } : {}) };
}

export function schema(tables: Table[], refs: Ref[] = [], groups: TableGroup[] = []): Schema {
  const sorted = [...refs].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return { tables, refs: sorted, enums: [], groups };
}

/**
 * A schema of n tables shaped like a real one: clusters of tables that share
 * a prefix and reference the cluster's first table, plus a few references
 * across clusters.
 */
export function syntheticSchema(n: number, clusterSize = 10): Schema {
  const tables: Table[] = [];
  const refs: Ref[] = [];
  for (let i = 0; i < n; i++) {
    const cluster = Math.floor(i / clusterSize);
    const name = `m${cluster}_t${i}`;
    const cols: (string | ColumnSpec)[] = [{ name: "id", pk: true, notNull: true }];
    for (let c = 0; c < 3 + (i % 5); c++) cols.push({ name: `c${c}`, type: "varchar(40)" });
    const head = cluster * clusterSize;
    if (i !== head) {
      cols.push({ name: "parent_id", notNull: true });
      refs.push(ref(`${name}.parent_id`, "n-1", `m${cluster}_t${head}.id`, { inline: true }));
    }
    if (i % clusterSize === 1 && cluster > 0) {
      cols.push({ name: "link_id" });
      refs.push(ref(`${name}.link_id`, "n-1", `m${cluster - 1}_t${(cluster - 1) * clusterSize}.id`, { inline: true }));
    }
    tables.push(table(name, cols));
  }
  return schema(tables, refs);
}
