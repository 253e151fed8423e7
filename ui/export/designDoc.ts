// The design document (設計書) as one plain model gathered from the schema
// and the sidecar's document settings; the HTML page and the workbook only
// lay it out. A copy, so later edits never reach an export in progress.

import { primaryKeyColumns, type Diagnostic, type Schema, type Severity } from "../dbml";
import type { Revision, Sidecar } from "../dbml/sidecar";

export interface Cover {
  title: string;
  system: string;
  docNumber: string;
  version: string;
  author: string;
  generatedAt: string;
  dialect: string;
  note: string;
}

export interface RelationEndpoint {
  table: string;
  columns: string[];
}

export interface Relation {
  name: string;
  /** The child side (the table holding the key); for many-to-many as written. */
  from: RelationEndpoint;
  to: RelationEndpoint;
  cardinality: string;
  onDelete: string;
  onUpdate: string;
}

export interface DesignColumn {
  no: number;
  name: string;
  description: string;
  type: string;
  size: string;
  pk: boolean;
  references: RelationEndpoint[];
  notNull: boolean;
  unique: boolean;
  default: string;
  increment: boolean;
}

export interface DesignIndex {
  name: string;
  parts: string[];
  pk: boolean;
  unique: boolean;
  type: string;
  note: string;
}

export interface DesignCheck {
  name: string;
  expression: string;
}

export interface DesignTable {
  no: number;
  id: string;
  name: string;
  schema: string;
  groups: string[];
  description: string;
  columns: DesignColumn[];
  indexes: DesignIndex[];
  checks: DesignCheck[];
  outgoing: Relation[];
  incoming: Relation[];
}

export interface DesignLint {
  code: string;
  severity: Severity;
  message: string;
  table?: string;
}

export interface DesignDoc {
  cover: Cover;
  revisions: Revision[];
  er: { tables: string[]; groups: { name: string; tables: string[]; note: string }[] };
  tables: DesignTable[];
  relations: Relation[];
  enums: { id: string; values: { name: string; note: string }[] }[];
  lint?: DesignLint[];
}

export interface DesignDocOptions {
  lint?: readonly Diagnostic[];
  /** ISO 8601 text of the generation time. */
  generatedAt: string;
}

/** "<table>.<column>" for one column, "<table>.(<a>, <b>)" for several. */
export function endpointLabel(endpoint: RelationEndpoint): string {
  return endpoint.columns.length === 1
    ? `${endpoint.table}.${endpoint.columns[0]}`
    : `${endpoint.table}.(${endpoint.columns.join(", ")})`;
}

/** The cover's fields as both renderings label them, in their order (the title and note are laid out apart). */
export function coverRows(cover: Cover): [label: string, value: string][] {
  return [
    ["システム名", cover.system],
    ["文書番号", cover.docNumber],
    ["版", cover.version],
    ["作成者", cover.author],
    ["生成日", cover.generatedAt],
    ["対象データベース", cover.dialect],
  ];
}

/** The headings of the cover's grid. */
export const COVER_HEADINGS = ["項目", "内容"];
/** The headings of the revision history, and its one row when there is none. */
export const REVISION_HEADINGS = ["版", "日付", "作成者", "変更内容"];
export const NO_REVISIONS = "履歴なし";

const two = (n: number) => String(n).padStart(2, "0");

/** Local time as "YYYY-MM-DD HH:MM"; a text that is no time stays as given. */
function localMinutes(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

function defaultText(value: { kind: string; value: string } | undefined): string {
  if (!value) return "";
  return value.kind === "string" ? `'${value.value.replace(/'/g, "''")}'` : value.value;
}

export function buildDesignDoc(schema: Schema, sidecar: Pick<Sidecar, "doc">, options: DesignDocOptions): DesignDoc {
  const doc = sidecar.doc ?? {};
  const projectName = schema.project?.name;
  const cover: Cover = {
    title: doc.title ?? `${projectName ?? "DB"} 設計書`,
    system: doc.system ?? projectName ?? "",
    docNumber: doc.docNumber ?? "",
    version: doc.version ?? "",
    author: doc.author ?? "",
    generatedAt: localMinutes(options.generatedAt),
    dialect: schema.project?.dialect ?? "",
    note: schema.project?.note ?? "",
  };

  const relations: Relation[] = schema.refs.map((ref) => {
    const childIsTo = ref.cardinality === "1-n" || (ref.cardinality === "1-1" && !ref.inline);
    const [child, parent] = childIsTo ? [ref.to, ref.from] : [ref.from, ref.to];
    return {
      name: ref.name ?? "",
      from: { table: child.table, columns: [...child.columns] },
      to: { table: parent.table, columns: [...parent.columns] },
      cardinality: ref.cardinality === "1-n" ? "n-1" : ref.cardinality,
      onDelete: ref.onDelete ?? "",
      onUpdate: ref.onUpdate ?? "",
    };
  });

  const tables: DesignTable[] = schema.tables.map((table, t) => {
    const pkSet = primaryKeyColumns(table);
    const outgoing = relations.filter((r) => r.from.table === table.id);
    const incoming = relations.filter((r) => r.to.table === table.id);
    const uniqueByIndex = new Set(
      table.indexes
        .filter((i) => (i.unique || i.pk) && i.parts.length === 1 && "column" in i.parts[0]!)
        .map((i) => (i.parts[0] as { column: string }).column),
    );
    return {
      no: t + 1,
      id: table.id,
      name: table.name,
      schema: table.schema ?? "",
      groups: schema.groups.filter((g) => g.tables.includes(table.id)).map((g) => g.name),
      description: table.note ?? "",
      columns: table.columns.map((column, c) => ({
        no: c + 1,
        name: column.name,
        description: column.note ?? "",
        type: column.type.raw,
        size: column.type.args.join(", "),
        pk: pkSet.has(column.name),
        references: outgoing.flatMap((r) => {
          if (r.cardinality === "n-n") return [];
          const at = r.from.columns.indexOf(column.name);
          return at < 0 || r.to.columns[at] === undefined ? [] : [{ table: r.to.table, columns: [r.to.columns[at]!] }];
        }),
        notNull: column.notNull || pkSet.has(column.name),
        unique: column.unique || uniqueByIndex.has(column.name),
        default: defaultText(column.default),
        increment: column.increment,
      })),
      indexes: table.indexes.map((index) => ({
        name: index.name ?? "",
        parts: index.parts.map((p) => ("column" in p ? p.column : `\`${p.expression}\``)),
        pk: index.pk,
        unique: index.unique || index.pk,
        type: index.type ?? "",
        note: index.note ?? "",
      })),
      checks: [
        ...table.checks.map((c) => ({ name: c.name ?? "", expression: c.expression })),
        ...table.columns.flatMap((c) => (c.check !== undefined ? [{ name: c.name, expression: c.check }] : [])),
      ],
      outgoing,
      incoming,
    };
  });

  const model: DesignDoc = {
    cover,
    revisions: (doc.revisions ?? []).map((r) => ({ ...r })),
    er: {
      tables: schema.tables.map((t) => t.id),
      groups: schema.groups.map((g) => ({ name: g.name, tables: [...g.tables], note: g.note ?? "" })),
    },
    tables,
    relations,
    enums: schema.enums.map((e) => ({ id: e.id, values: e.values.map((v) => ({ name: v.name, note: v.note ?? "" })) })),
  };
  if (options.lint) {
    model.lint = options.lint.map((d) => ({
      code: d.code,
      severity: d.severity,
      message: d.message,
      ...(d.table !== undefined ? { table: d.table } : {}),
    }));
  }
  return model;
}
