// DBML written by other tools: every corpus file, with LF and with CR LF line
// ends, is read by our parser and by @dbml/core, and both readings are
// brought to one neutral form. Any difference fails, except the deliberate
// ones listed below, each with its reason. REFUSED lists the valid DBML this
// reader refuses on purpose, and why.
import { Parser } from "@dbml/core";
import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { parseDbml, type Dialect, type Schema } from ".";

const CORPUS = new URL("./fixtures/compat/", import.meta.url);
const files = readdirSync(CORPUS)
  .filter((f) => f.endsWith(".dbml"))
  .sort();

// Deliberate differences, applied where @dbml/core's reading is brought to
// the neutral form (marked "Deliberate" there):
// - Columns, indexes, checks and header settings that a TablePartial injects
//   into a table: TablePartial blocks are kept verbatim and a table's
//   ~partial lines as written, not expanded.
// - Carriage returns inside triple-quoted values of a CR LF file: a
//   triple-quoted value's lines are joined with line feeds, whatever the
//   file's line ends.

/** Valid DBML that this reader refuses on purpose: the text, our message, the reason. */
const REFUSED: [string, string, string, string][] = [
  [
    "an opening brace on the line after the header",
    "Table t\n{\n  id int\n}\n",
    "Expected '{'",
    "a header, its settings and its opening brace share one line, so a broken header cannot swallow the next block",
  ],
  [
    "a colour on a table or a reference",
    "Table t [color: #fff] {\n  id int\n}\n",
    "Unsupported setting 'color'",
    "only the settings the schema model carries are read; the header colour is headercolor",
  ],
  [
    "a default in double quotes",
    'Table t {\n  s varchar [default: "abc"]\n}\n',
    "Invalid default value",
    "double quotes make names; a default string is single-quoted",
  ],
  [
    "a Project setting other than database_type and Note",
    "Project p {\n  database_type: 'PostgreSQL'\n  owner: 'x'\n}\n",
    "Expected 'database_type'",
    "the project holds only its name, database type and note",
  ],
  [
    "a database type outside the four dialects",
    "Project p {\n  database_type: 'Oracle'\n}\n",
    "Unsupported database type 'oracle'",
    "the document's dialect drives exports and the diff, which know four dialects",
  ],
  [
    "a records block inside a table",
    "Table t {\n  id int\n  records {\n    1\n  }\n}\n",
    "Expected '}' before next block",
    "records is a block word: data blocks are kept verbatim at the top level only",
  ],
];

interface NeutralColumn {
  name: string;
  type: string;
  pk: boolean;
  notNull: boolean;
  unique: boolean;
  increment: boolean;
  default: string | null;
  note: string | null;
  checks: string[];
}

interface NeutralTable {
  name: string;
  alias: string | null;
  headerColor: string | null;
  note: string | null;
  columns: NeutralColumn[];
  indexes: string[];
  checks: string[];
}

interface Neutral {
  project: { name: string | null; dialect: Dialect | null; note: string | null } | null;
  tables: NeutralTable[];
  enums: string[];
  refs: string[];
  groups: string[];
}

const DIALECTS: Record<string, Dialect> = {
  postgresql: "postgres",
  postgres: "postgres",
  mysql: "mysql",
  sqlite: "sqlite",
  mssql: "mssql",
  "sql server": "mssql",
};

const q = (schema: string | null | undefined, name: string) => `${schema ?? "public"}.${name}`;
const typeText = (t: string) => t.replace(/\s+/g, "");
// @dbml/core reads the default null as a boolean.
const defaultText = (kind: string, value: unknown) =>
  value == null || ((kind === "null" || kind === "boolean") && String(value) === "null")
    ? "null"
    : kind === "number"
      ? `number:${Number(value)}`
      : `${kind}:${String(value)}`;
const byName = <T extends { name: string }>(xs: T[]) => [...xs].sort((a, b) => (a.name < b.name ? -1 : 1));

function ours(schema: Schema): Neutral {
  const tables = new Map(schema.tables.map((t) => [t.id, t]));
  const tableName = (id: string) => {
    const t = tables.get(id);
    return t ? q(t.schema, t.name) : q(null, id);
  };
  const end = (table: string, columns: string[], many: boolean) =>
    `${tableName(table)}(${columns.join(",")})${many ? "*" : "1"}`;
  return {
    project: schema.project
      ? {
          name: schema.project.name ?? null,
          dialect: schema.project.dialect ?? null,
          note: schema.project.note ?? null,
        }
      : null,
    tables: byName(
      schema.tables.map((t) => ({
        name: q(t.schema, t.name),
        alias: t.alias ?? null,
        headerColor: t.headerColor ?? null,
        note: t.note ?? null,
        columns: t.columns.map((c) => ({
          name: c.name,
          type: typeText(c.type.raw.startsWith('"') ? c.type.base : c.type.raw),
          pk: c.pk,
          notNull: c.notNull,
          unique: c.unique,
          increment: c.increment,
          default: c.default ? defaultText(c.default.kind, c.default.value) : null,
          note: c.note ?? null,
          checks: c.check !== undefined ? [c.check] : [],
        })),
        indexes: t.indexes.map((i) =>
          JSON.stringify([
            i.parts.map((p) => ("column" in p ? `c:${p.column}` : `e:${p.expression}`)),
            i.unique,
            i.pk,
            i.name ?? null,
            i.type ?? null,
            i.note ?? null,
          ]),
        ),
        checks: t.checks.map((c) => JSON.stringify([c.name ?? null, c.expression])),
      })),
    ),
    enums: schema.enums
      .map((e) => JSON.stringify([q(e.schema, e.name), e.values.map((v) => [v.name, v.note ?? null])]))
      .sort(),
    refs: schema.refs
      .map((r) => {
        const fromMany = r.cardinality === "n-1" || r.cardinality === "n-n";
        const toMany = r.cardinality === "1-n" || r.cardinality === "n-n";
        const ends = [end(r.from.table, r.from.columns, fromMany), end(r.to.table, r.to.columns, toMany)].sort();
        return JSON.stringify([r.name ?? null, ends, r.onDelete ?? null, r.onUpdate ?? null]);
      })
      .sort(),
    groups: schema.groups
      .map((g) => JSON.stringify([g.name, g.tables.map(tableName), g.color ?? null, g.note ?? null]))
      .sort(),
  };
}

/* eslint-disable @typescript-eslint/no-explicit-any -- @dbml/core's model is untyped where it matters here */
function theirs(db: any, crlf: boolean): Neutral {
  const tables: NeutralTable[] = [];
  const enums: string[] = [];
  const refs: string[] = [];
  const groups: string[] = [];
  const text = (n: any): string | null => (n == null ? null : typeof n === "string" ? n : (n.value ?? null));
  // Deliberate: joined with line feeds.
  const note = (n: any): string | null => (crlf ? (text(n)?.replace(/\r\n/g, "\n") ?? null) : text(n));
  // Deliberate: a partial's header colour is not injected either. The corpus
  // gives tables that use partials no colour of their own.
  const injectedColor = (t: any) =>
    (t.partials ?? []).some(
      (p: any) => db.tablePartials.find((x: any) => x.name === p.name)?.headerColor === t.headerColor,
    );
  for (const s of db.schemas) {
    for (const t of s.tables) {
      // Deliberate: what a partial injects is not expanded.
      const fromPartial = (x: any) => x.injectedPartial != null;
      tables.push({
        name: q(s.name, t.name),
        alias: t.alias ?? null,
        headerColor: injectedColor(t) ? null : (t.headerColor ?? null),
        note: note(t.note),
        columns: t.fields
          .filter((f: any) => !fromPartial(f))
          .map((f: any) => ({
            name: f.name,
            type: typeText(f.type.schemaName ? `${f.type.schemaName}.${f.type.type_name}` : f.type.type_name),
            pk: !!f.pk,
            notNull: !!f.not_null,
            unique: !!f.unique,
            increment: !!f.increment,
            default: f.dbdefault ? defaultText(f.dbdefault.type, f.dbdefault.value) : null,
            note: note(f.note),
            checks: (f.checks ?? []).filter((c: any) => !fromPartial(c)).map((c: any) => c.expression),
          })),
        indexes: t.indexes
          .filter((i: any) => !fromPartial(i))
          .map((i: any) =>
            JSON.stringify([
              i.columns.map((c: any) => `${c.type === "expression" ? "e" : "c"}:${c.value}`),
              !!i.unique,
              !!i.pk,
              i.name ?? null,
              i.type ?? null,
              note(i.note),
            ]),
          ),
        checks: (t.checks ?? [])
          .filter((c: any) => !fromPartial(c) && c.column == null)
          .map((c: any) => JSON.stringify([c.name ?? null, c.expression])),
      });
    }
    for (const e of s.enums) {
      enums.push(JSON.stringify([q(s.name, e.name), e.values.map((v: any) => [v.name, note(v.note)])]));
    }
    for (const r of s.refs) {
      const ends = r.endpoints
        .map(
          (e: any) =>
            `${q(e.schemaName ?? e.table?.schema?.name, e.tableName)}(${e.fieldNames.join(",")})${e.relation === "*" ? "*" : "1"}`,
        )
        .sort();
      refs.push(JSON.stringify([r.name ?? null, ends, r.onDelete ?? null, r.onUpdate ?? null]));
    }
    for (const g of s.tableGroups) {
      groups.push(
        JSON.stringify([
          g.name,
          g.tables.map((t: any) => q(t.schema?.name ?? t.schemaName, t.name ?? t.tableName)),
          g.color ?? null,
          note(g.note),
        ]),
      );
    }
  }
  const type = db.databaseType ? DIALECTS[String(db.databaseType).toLowerCase()] : undefined;
  const hasProject = db.name != null || db.databaseType != null || db.note != null;
  return {
    project: hasProject ? { name: db.name ?? null, dialect: type ?? null, note: note(db.note) } : null,
    tables: byName(tables),
    enums: enums.sort(),
    refs: refs.sort(),
    groups: groups.sort(),
  };
}
/* eslint-enable @typescript-eslint/no-explicit-any */

describe("DBML written by other tools", () => {
  it("has a corpus", () => {
    expect(files.length).toBeGreaterThanOrEqual(5);
  });

  describe.each(files)("%s", (file) => {
    const lf = readFileSync(new URL(file, CORPUS), "utf8");
    it.each([
      ["LF", false],
      ["CR LF", true],
    ])("reads the same schema as @dbml/core with %s line ends", (_, crlf) => {
      const text = crlf ? lf.replace(/\n/g, "\r\n") : lf;
      const { schema, diagnostics } = parseDbml(text);
      expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
      expect(ours(schema)).toEqual(theirs(new Parser().parse(text, "dbmlv2"), crlf));
    });
  });

  it.each(REFUSED)("refuses %s, which @dbml/core reads", (_, text, message) => {
    expect(() => new Parser().parse(text, "dbmlv2")).not.toThrow();
    expect(parseDbml(text).diagnostics.find((d) => d.severity === "error")?.message).toBe(message);
  });
});
