// Canonical DBML for a schema. Used where DBML is generated, not edited:
// imports, database reads, and single lines for edit operations. Every value
// is written so that parseDbml reads back the same schema.
import { isDbmlWord } from "./lexer";
import type { Cardinality, Column, ColumnType, DefaultValue, Endpoint, Index, Ref, Schema, Table } from "./model";
import { BLOCK_WORDS, NUMBER_PATTERN, readsBackAsType, sourceTextOf } from "./parser";

export const cardinalityOperator: Readonly<Record<Cardinality, string>> = Object.freeze({
  "1-1": "-",
  "1-n": "<",
  "n-1": ">",
  "n-n": "<>",
});

const DIALECT_NAMES = { postgres: "PostgreSQL", mysql: "MySQL", sqlite: "SQLite", mssql: "MSSQL" } as const;

const BARE_NAME = /^[A-Za-z_][A-Za-z_0-9$]*$/;
const BARE_BASE = /^[A-Za-z_][\w$]*(?:\.[A-Za-z_][\w$]*)*$/;
// Types that certainly read back as written; the rest are checked by reading them.
const PLAIN_TYPE = /^[A-Za-z_][\w$]*(?:\.[A-Za-z_][\w$]*)*(?:\([\w$.+-]+(?:, ?[\w$.+-]+)*\))?(?:\[\])*$/;

export function quoteDbml(text: string, quote = "'"): string {
  let out = "";
  let chunk = 0;
  const q = quote.charCodeAt(0);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    let rep: string;
    if (c === 92) rep = "\\\\";
    else if (c === q) rep = "\\" + quote;
    else if (c === 10) rep = "\\n";
    else if (c === 13) rep = "\\r";
    else if (c === 9) rep = "\\t";
    else continue;
    out += text.slice(chunk, i) + rep;
    chunk = i + 1;
  }
  return quote + out + text.slice(chunk) + quote;
}

/** The name bare when it is a plain identifier, else in double quotes. */
export function dbmlName(name: string): string {
  return BARE_NAME.test(name) ? name : quoteDbml(name, '"');
}

export function printQualifiedName(schema: string | null | undefined, name: string): string {
  return schema == null ? dbmlName(name) : `${dbmlName(schema)}.${dbmlName(name)}`;
}

/**
 * A settings value: bare when it reads back as one word, else single-quoted.
 * Colours and index values take one token.
 */
export function printValue(value: string): string {
  return isDbmlWord(value) ? value : quoteDbml(value);
}

/** A referential action: bare when its words read back joined by single blanks. */
export function printAction(action: string): string {
  const words = action.split(" ");
  return words.every(isDbmlWord) ? action : quoteDbml(action);
}

export function printColumnType(type: ColumnType): string {
  const raw = type.raw;
  if (PLAIN_TYPE.test(raw) || readsBackAsType(raw)) return raw;
  // A type from a database, such as character varying(255): quote the name.
  if (!raw.startsWith('"') && !BARE_BASE.test(type.base)) {
    let out = quoteDbml(type.base, '"');
    if (raw.startsWith(type.base)) out += raw.slice(type.base.length);
    else {
      if (type.args.length > 0) out += `(${type.args.join(", ")})`;
      if (type.array) out += "[]";
    }
    if (readsBackAsType(out)) return out;
  }
  // Anything else would not read back: keep the whole text as one quoted name.
  return quoteDbml(raw, '"');
}

export function printSettings(entries: readonly string[]): string {
  return entries.length === 0 ? "" : ` [${entries.join(", ")}]`;
}

export function printDefault(d: DefaultValue): string {
  switch (d.kind) {
    case "string":
      return quoteDbml(d.value);
    case "expression":
      return quoteDbml(d.value, "`");
    case "number":
      return NUMBER_PATTERN.test(d.value) ? d.value : quoteDbml(d.value, "`");
    case "boolean": {
      const v = d.value.toLowerCase();
      return v === "true" || v === "false" ? v : quoteDbml(d.value, "`");
    }
    default:
      return "null";
  }
}

/** Prints table ids as written names, through the schema's own tables. */
class TableNames {
  private readonly byId = new Map<string, Table>();
  constructor(tables: readonly Table[]) {
    for (const t of tables) if (!this.byId.has(t.id)) this.byId.set(t.id, t);
  }
  first(id: string): Table | undefined {
    return this.byId.get(id);
  }
  print(id: string): string {
    const t = this.byId.get(id);
    if (t) return printQualifiedName(t.schema, t.name);
    return printUnknownTableId(id);
  }
}

/**
 * An id naming no table of the schema. Split at the first "." so that it
 * reads back as the same id (splitting at every "." would not, for names
 * that hold dots); "public" as the first part would be dropped, so such an
 * id stays one quoted name.
 */
export function printUnknownTableId(id: string): string {
  const dot = id.indexOf(".");
  if (dot < 0) return dbmlName(id);
  const head = id.slice(0, dot);
  if (head === "public") return dbmlName(id);
  return `${dbmlName(head)}.${dbmlName(id.slice(dot + 1))}`;
}

export function printEndpoint(e: Endpoint, names: { print(id: string): string }): string {
  const cols = e.columns.length === 1 ? dbmlName(e.columns[0]) : `(${e.columns.map(dbmlName).join(", ")})`;
  return `${names.print(e.table)}.${cols}`;
}

/** The parts and settings of an index line, without indentation. */
export function printIndexLine(idx: Index): string {
  const parts = idx.parts.map((p) => ("column" in p ? dbmlName(p.column) : quoteDbml(p.expression, "`")));
  const entries: string[] = [];
  if (idx.unique) entries.push("unique");
  if (idx.pk) entries.push("pk");
  if (idx.name !== undefined) entries.push(`name: ${quoteDbml(idx.name)}`);
  if (idx.type !== undefined) entries.push(`type: ${dbmlName(idx.type)}`);
  if (idx.note !== undefined) entries.push(`note: ${quoteDbml(idx.note)}`);
  const body = parts.length === 1 ? parts[0] : `(${parts.join(", ")})`;
  return body + printSettings(entries);
}

function printColumn(col: Column, inlineRefs: readonly Ref[] | undefined, names: TableNames): string {
  const entries: string[] = [];
  if (col.pk) entries.push("pk");
  if (col.notNull) entries.push("not null");
  if (col.unique) entries.push("unique");
  if (col.increment) entries.push("increment");
  if (col.default) entries.push(`default: ${printDefault(col.default)}`);
  if (col.note !== undefined) entries.push(`note: ${quoteDbml(col.note)}`);
  if (col.check !== undefined) entries.push(`check: ${quoteDbml(col.check, "`")}`);
  if (inlineRefs) {
    for (const r of inlineRefs)
      entries.push(`ref: ${cardinalityOperator[r.cardinality]} ${printEndpoint(r.to, names)}`);
  }
  const type = printColumnType(col.type);
  let name = dbmlName(col.name);
  // A bare block word followed by a brace on its line would start a new block.
  if (name === col.name && type.includes("{") && BLOCK_WORDS.has(name.toLowerCase())) name = quoteDbml(name, '"');
  return `  ${name} ${type}${printSettings(entries)}`;
}

function printTable(t: Table, inline: Map<Column, Ref[]>, names: TableNames): string {
  const lines: string[] = [];
  let header = `Table ${printQualifiedName(t.schema, t.name)}`;
  if (t.alias !== undefined) header += ` as ${dbmlName(t.alias)}`;
  if (t.headerColor !== undefined) header += printSettings([`headercolor: ${printValue(t.headerColor)}`]);
  lines.push(header + " {");
  const partials = [...(t.partials ?? [])].sort((a, b) => a.position - b.position);
  let p = 0;
  t.columns.forEach((c, i) => {
    for (; p < partials.length && partials[p].position <= i; p++) lines.push(`  ~${dbmlName(partials[p].name)}`);
    lines.push(printColumn(c, inline.get(c), names));
  });
  for (; p < partials.length; p++) lines.push(`  ~${dbmlName(partials[p].name)}`);
  // An index without parts cannot be written in DBML.
  const indexes = t.indexes.filter((i) => i.parts.length > 0);
  if (indexes.length > 0) {
    lines.push("  indexes {");
    for (const i of indexes) lines.push("    " + printIndexLine(i));
    lines.push("  }");
  }
  if (t.checks.length > 0) {
    lines.push("  checks {");
    for (const c of t.checks) {
      const named = c.name !== undefined ? printSettings([`name: ${quoteDbml(c.name)}`]) : "";
      lines.push(`    ${quoteDbml(c.expression, "`")}${named}`);
    }
    lines.push("  }");
  }
  if (t.note !== undefined) lines.push(`  Note: ${quoteDbml(t.note)}`);
  lines.push("}");
  return lines.join("\n");
}

/** Id without its ":n" suffix, and n; refs with one key keep their number order. */
function splitRefId(id: string): [string, number] {
  const colon = id.lastIndexOf(":");
  if (colon < 0) return [id, 0];
  const n = Number(id.slice(colon + 1));
  return Number.isInteger(n) ? [id.slice(0, colon), n] : [id, 0];
}

/**
 * Standalone references in the schema's order, except that references sharing
 * a key are written in the order of their numbers (":10" sorts before ":2" by
 * id but must stay after it, or the ids would change on reading back).
 */
function standaloneOrder(refs: readonly Ref[]): Ref[] {
  const groups = new Map<string, { ref: Ref; n: number }[]>();
  const order: string[] = [];
  for (const r of refs) {
    if (r.inline) continue;
    const [key, n] = splitRefId(r.id);
    let g = groups.get(key);
    if (!g) {
      groups.set(key, (g = []));
      order.push(key);
    }
    g.push({ ref: r, n });
  }
  const out: Ref[] = [];
  for (const key of order) {
    const g = groups.get(key)!;
    g.sort((a, b) => a.n - b.n);
    for (const e of g) out.push(e.ref);
  }
  return out;
}

export function printDbml(schema: Schema): string {
  const opaque = schema.opaque ?? [];
  let source: string | undefined;
  if (opaque.length > 0) {
    source = sourceTextOf(schema);
    if (source === undefined) throw new Error("Printing opaque spans requires the original parsed Schema");
  }
  const names = new TableNames(schema.tables);
  const blocks: string[] = [];

  const p = schema.project;
  if (p) {
    const lines = [p.name !== undefined ? `Project ${dbmlName(p.name)} {` : "Project {"];
    if (p.dialect !== undefined) lines.push(`  database_type: ${quoteDbml(DIALECT_NAMES[p.dialect])}`);
    if (p.note !== undefined) lines.push(`  Note: ${quoteDbml(p.note)}`);
    lines.push("}");
    blocks.push(lines.join("\n"));
  }

  for (const e of schema.enums) {
    const lines = [`Enum ${printQualifiedName(e.schema, e.name)} {`];
    for (const v of e.values) {
      lines.push(`  ${dbmlName(v.name)}${v.note !== undefined ? printSettings([`note: ${quoteDbml(v.note)}`]) : ""}`);
    }
    lines.push("}");
    blocks.push(lines.join("\n"));
  }

  // Inline references go on the first table with their id that has the column.
  const inline = new Map<Column, Ref[]>();
  const byId = new Map<string, Table[]>();
  for (const t of schema.tables) {
    const list = byId.get(t.id);
    if (list) list.push(t);
    else byId.set(t.id, [t]);
  }
  for (const r of schema.refs) {
    if (!r.inline || r.from.columns.length === 0) continue;
    const colName = r.from.columns[0];
    let col: Column | undefined;
    for (const t of byId.get(r.from.table) ?? []) {
      col = t.columns.find((c) => c.name === colName);
      if (col) break;
    }
    if (!col) continue;
    const list = inline.get(col);
    if (list) list.push(r);
    else inline.set(col, [r]);
  }
  for (const t of schema.tables) blocks.push(printTable(t, inline, names));

  for (const r of standaloneOrder(schema.refs)) {
    let line = r.name !== undefined ? `Ref ${dbmlName(r.name)}: ` : "Ref: ";
    line += `${printEndpoint(r.from, names)} ${cardinalityOperator[r.cardinality]} ${printEndpoint(r.to, names)}`;
    const entries: string[] = [];
    if (r.onDelete !== undefined) entries.push(`delete: ${printAction(r.onDelete)}`);
    if (r.onUpdate !== undefined) entries.push(`update: ${printAction(r.onUpdate)}`);
    blocks.push(line + printSettings(entries));
  }

  for (const g of schema.groups) {
    const lines = [
      `TableGroup ${dbmlName(g.name)}${g.color !== undefined ? printSettings([`color: ${printValue(g.color)}`]) : ""} {`,
    ];
    for (const id of g.tables) lines.push(`  ${names.print(id)}`);
    if (g.note !== undefined) lines.push(`  Note: ${quoteDbml(g.note)}`);
    lines.push("}");
    blocks.push(lines.join("\n"));
  }

  if (source !== undefined) for (const s of opaque) blocks.push(source.slice(s.from, s.to));

  return blocks.length === 0 ? "" : blocks.join("\n\n") + "\n";
}
