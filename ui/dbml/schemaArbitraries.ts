// fast-check generators of schemas that the parser can produce, for the
// DBML tests. Not part of the application bundle.
import fc from "fast-check";
import {
  tableId,
  type Cardinality,
  type Column,
  type ColumnType,
  type DefaultValue,
  type Endpoint,
  type Enum,
  type Index,
  type ProjectInfo,
  type Ref,
  type Schema,
  type Table,
  type TableGroup,
} from "./model";
import { assignRefIds, parseDbml } from "./parser";

const TRICKY = [
  "",
  " ",
  "table",
  "Table",
  "note",
  "Note",
  "ref",
  "Ref",
  "indexes",
  "checks",
  "enum",
  "as",
  "project",
  "null",
  "true",
  "1",
  "1st",
  "a b",
  "a.b",
  "a-b",
  "$x",
  "#fff",
  "__proto__",
  "constructor",
  "toString",
  "hasOwnProperty",
  "名前",
  "ñandú",
  "😀",
  "\ud800",
  "it's",
  'say "hi"',
  "back\\slash",
  "tick`",
  "line\nbreak",
  "cr\r\nlf",
  "tab\there",
  "brace}",
  "{open",
  "[x]",
  "a,b",
  "a:b",
  "/*x*/",
  "//c",
  "\u00a0nbsp",
  "'''",
];

const CHARS = [..."abcxyz_AZ09 .-,:'\"`\\\n\r\t{}[]()<>/*#$é名😀\u00a0"];

/** Any text, weighted towards names and towards characters that need escaping. */
export const anyText: fc.Arbitrary<string> = fc.oneof(
  { weight: 3, arbitrary: fc.stringMatching(/^[a-z_][a-z0-9_]{0,8}$/) },
  { weight: 2, arbitrary: fc.constantFrom(...TRICKY) },
  { weight: 2, arbitrary: fc.string({ unit: fc.constantFrom(...CHARS), maxLength: 10 }) },
  { weight: 1, arbitrary: fc.string({ maxLength: 6, unit: "binary" }) },
);

const plainName = fc.stringMatching(/^[a-z_][a-z0-9_]{0,6}$/);

const TYPE_TEXTS = [
  "int",
  "integer",
  "varchar(255)",
  "decimal(10, 2)",
  "decimal(10,2)",
  "numeric( 12 , 4 )",
  "varchar()",
  "decimal(10,)",
  "text[]",
  "int [] []",
  "varchar(20)[]",
  '"double precision"',
  '"character varying"(40)',
  "pg_catalog.int4",
  "timestamp(3)",
  "f(g(1, 2), 'x')",
  "ñ(1)",
  "1abc",
  "x(1.5, -2)",
  "enum_status",
  'schema."my type"[]',
  "int /* c */ (10)",
  "x({)",
];

/** A column type the parser reads, with base, args and array as it reads them. */
export const columnType: fc.Arbitrary<ColumnType> = fc.constantFrom(...TYPE_TEXTS).map((raw) => {
  const t = parseDbml(`Table t {\n  c ${raw}\n}`).schema.tables[0]?.columns[0]?.type;
  if (!t) throw new Error(`test type does not parse: ${raw}`);
  return t;
});

const numberText = fc
  .tuple(
    fc.constantFrom("", "-", "+"),
    fc.oneof(fc.stringMatching(/^\d{1,4}$/), fc.stringMatching(/^\d{1,3}\.\d{0,3}$/), fc.stringMatching(/^\.\d{1,3}$/)),
    fc.constantFrom("", "e5", "E-3", "e+10"),
  )
  .map(([s, m, e]) => s + m + e);

export const defaultValue: fc.Arbitrary<DefaultValue> = fc.oneof(
  anyText.map((value) => ({ kind: "string" as const, value })),
  anyText.map((value) => ({ kind: "expression" as const, value })),
  fc.constantFrom("true", "false").map((value) => ({ kind: "boolean" as const, value })),
  fc.constant({ kind: "null" as const, value: "null" }),
  numberText.map((value) => ({ kind: "number" as const, value })),
);

const cardinality: fc.Arbitrary<Cardinality> = fc.constantFrom("1-1", "1-n", "n-1", "n-n");

interface TableDraft {
  schema: string | null;
  name: string;
  alias?: string;
  headerColor?: string;
  note?: string;
  columns: Column[];
  indexes: Index[];
  checks: { name?: string; expression: string }[];
}

const columnArb: fc.Arbitrary<Column> = fc
  .record(
    {
      type: columnType,
      pk: fc.boolean(),
      notNull: fc.boolean(),
      unique: fc.boolean(),
      increment: fc.boolean(),
      note: anyText,
      check: anyText,
      default: defaultValue,
    },
    { requiredKeys: ["type", "pk", "notNull", "unique", "increment"] },
  )
  .map((c) => ({ name: "", ...c }));

/** An index over some of the columns or over expressions. */
export const indexArb = (columns: string[]): fc.Arbitrary<Index> =>
  fc
    .record(
      {
        parts: fc.array(
          columns.length > 0
            ? fc.oneof(
                fc.constantFrom(...columns).map((column) => ({ column })),
                anyText.map((expression) => ({ expression })),
              )
            : anyText.map((expression) => ({ expression })),
          { minLength: 1, maxLength: 3 },
        ),
        unique: fc.boolean(),
        pk: fc.boolean(),
        name: anyText,
        type: anyText,
        note: anyText,
      },
      { requiredKeys: ["parts", "unique", "pk"] },
    )
    .map((i) => i as Index);

const tableDraft: fc.Arbitrary<TableDraft> = fc
  .record(
    {
      schema: fc.oneof(fc.constant(null), fc.constantFrom("public", "auth", "a b"), plainName),
      name: anyText,
      alias: anyText,
      headerColor: anyText,
      note: anyText,
      columns: fc.uniqueArray(fc.tuple(anyText, columnArb), { selector: ([n]) => n, maxLength: 5 }),
      checks: fc.array(fc.record({ name: anyText, expression: anyText }, { requiredKeys: ["expression"] }), {
        maxLength: 2,
      }),
    },
    { requiredKeys: ["schema", "name", "columns", "checks"] },
  )
  .chain((d) => {
    const columns = d.columns.map(([name, c]) => ({ ...c, name }));
    return fc.array(indexArb(columns.map((c) => c.name)), { maxLength: 3 }).map((indexes) => ({
      ...d,
      columns,
      // Index names are unique within a table.
      indexes: indexes
        .map((i, n) => (indexes.slice(0, n).some((j) => j.name === i.name) ? { ...i, name: undefined } : i))
        .map(({ name, ...i }) => (name === undefined ? i : { ...i, name })),
      checks: d.checks.map((c) => (c.name === undefined ? { expression: c.expression } : c)),
    }));
  });

function buildTable(d: TableDraft): Table {
  const t: Table = {
    id: tableId(d.schema, d.name),
    schema: d.schema,
    name: d.name,
    columns: d.columns,
    indexes: d.indexes,
    checks: d.checks,
  };
  if (d.alias !== undefined) t.alias = d.alias;
  if (d.headerColor !== undefined) t.headerColor = d.headerColor;
  if (d.note !== undefined) t.note = d.note;
  return t;
}

/**
 * A valid schema as parseDbml would return it, without source records:
 * unique ids, aliases that name nothing else, references numbered and sorted.
 */
export const schemaArb: fc.Arbitrary<Schema> = fc
  .record({
    drafts: fc.uniqueArray(tableDraft, { selector: (d) => tableId(d.schema, d.name), maxLength: 5 }),
    enums: fc.uniqueArray(
      fc.record({
        schema: fc.oneof(fc.constant(null), plainName),
        name: anyText,
        values: fc.uniqueArray(fc.record({ name: anyText, note: anyText }, { requiredKeys: ["name"] }), {
          selector: (v) => v.name,
          maxLength: 4,
        }),
      }),
      { selector: (e) => tableId(e.schema, e.name), maxLength: 3 },
    ),
    project: fc.option(
      fc.record(
        { name: anyText, note: anyText, dialect: fc.constantFrom("postgres", "mysql", "sqlite", "mssql") },
        { requiredKeys: [] },
      ),
      { nil: undefined },
    ),
    seed: fc.array(fc.nat(), { minLength: 64, maxLength: 64 }),
    refCount: fc.nat({ max: 6 }),
    groupCount: fc.nat({ max: 3 }),
    extra: fc.array(anyText, { minLength: 16, maxLength: 16 }),
    cards: fc.array(cardinality, { minLength: 8, maxLength: 8 }),
  })
  .map(({ drafts, enums, project, seed, refCount, groupCount, extra, cards }) => {
    let k = 0;
    const pick = <T>(xs: readonly T[]): T => xs[seed[k++ % seed.length] % xs.length];
    const coin = () => seed[k++ % seed.length] % 2 === 0;
    // Aliases must not equal any table id or another alias, or they would resolve differently.
    const ids = new Set(drafts.map((d) => tableId(d.schema, d.name)));
    const taken = new Set(ids);
    for (const d of drafts) {
      if (d.alias === undefined) continue;
      if (taken.has(d.alias)) delete d.alias;
      else taken.add(d.alias);
    }
    const tables = drafts.map(buildTable);
    const aliasSet = new Set(tables.flatMap((t) => (t.alias !== undefined ? [t.alias] : [])));
    const unknownIds = extra.filter((x) => !aliasSet.has(x) && !ids.has(x)).map((x) => tableId(coin() ? "s" : null, x));
    const endpoint = (n: number): Endpoint => {
      const withCols = tables.filter((t) => t.columns.length > 0);
      if (withCols.length > 0 && coin()) {
        const t = pick(withCols);
        return { table: t.id, columns: Array.from({ length: n }, () => pick(t.columns).name) };
      }
      return {
        table: unknownIds.length ? pick(unknownIds) : "x",
        columns: Array.from({ length: n }, () => pick(extra)),
      };
    };
    const refs: Ref[] = [];
    for (let i = 0; i < refCount; i++) {
      const n = coin() ? 1 : 2;
      const withCols = tables.filter((t) => t.columns.length > 0);
      if (withCols.length > 0 && coin()) {
        const t = pick(withCols);
        refs.push({
          id: "",
          from: { table: t.id, columns: [pick(t.columns).name] },
          to: endpoint(n),
          cardinality: cards[i % 8],
          inline: true,
        });
        continue;
      }
      const r: Ref = { id: "" } as Ref;
      if (coin()) r.name = pick(["fk", ...extra.slice(0, 2)]);
      r.from = endpoint(n);
      r.to = endpoint(n);
      r.cardinality = cards[(i + 3) % 8];
      r.inline = false;
      if (coin()) r.onDelete = pick(["cascade", "set null", "NO ACTION", ...extra]);
      if (coin()) r.onUpdate = pick(["restrict", "set default", ...extra]);
      refs.push(r);
    }
    // Several references with one name, so that numbering past 9 is exercised.
    if (refCount === 6 && tables.length > 0) {
      for (let i = 0; i < 11; i++) {
        refs.push({
          id: "",
          name: "many",
          from: endpoint(1),
          to: endpoint(1),
          cardinality: cards[i % 8],
          inline: false,
        });
      }
    }
    assignRefIds(refs);
    const groupNames = new Set<string>();
    const groups: TableGroup[] = [];
    for (let i = 0; i < groupCount; i++) {
      const name = pick(extra);
      if (groupNames.has(name)) continue;
      groupNames.add(name);
      const g: TableGroup = {
        name,
        tables: Array.from({ length: seed[i] % 4 }, () =>
          tables.length && coin() ? pick(tables).id : pick(unknownIds.length ? unknownIds : ["x"]),
        ),
      };
      if (coin()) g.color = pick(["#fff", "#12ABef", ...extra]);
      if (coin()) g.note = pick(extra);
      groups.push(g);
    }
    const schema: Schema = {
      tables,
      refs,
      enums: enums.map((e): Enum => ({
        id: tableId(e.schema, e.name),
        schema: e.schema,
        name: e.name,
        values: e.values,
      })),
      groups,
    };
    if (project) schema.project = project as ProjectInfo;
    return schema;
  });

/** The schema without source records or parsed-text-only positions, for comparing. */
export function modelOf(schema: Schema): Schema {
  const strip = <T extends object>(o: T): T => {
    const { src, ...rest } = o as T & { src?: unknown };
    void src;
    return rest as T;
  };
  const out: Schema = {
    tables: schema.tables.map((t) => ({
      ...strip(t),
      columns: t.columns.map(strip),
      indexes: t.indexes.map(strip),
      checks: t.checks.map(strip),
    })),
    refs: schema.refs.map(strip),
    enums: schema.enums.map(strip),
    groups: schema.groups.map(strip),
  };
  if (schema.project) out.project = schema.project;
  return out;
}
