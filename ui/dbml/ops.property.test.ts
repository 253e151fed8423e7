// Every edit operation on generated documents: the result parses, and the
// schema changes exactly as the operation says, with comments and line
// endings kept.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { tableId, type ColumnType, type EditOp, type Endpoint, type Ref, type Schema, type Table } from "./model";
import { computeOpChanges } from "./ops";
import { parseDbml } from "./parser";
import { printDbml } from "./printer";
import { anyText, defaultValue, indexArb, modelOf, schemaArb } from "./schemaArbitraries";

// More runs for a local bug hunt: DBML_PROPERTY_RUNS=20000 npx vitest run ui/dbml
const PROPERTY_RUNS = Number(process.env.DBML_PROPERTY_RUNS) || 400;
import { applyChanges, DbmlEditError } from "./textEdits";

const ADD_TYPES = ["int", "varchar(255)", "decimal(10, 2)", '"double precision"', "text[]", "pg.int4", "ñ(1)"];
const typeOf = (raw: string): ColumnType => parseDbml(`Table t {\n  c ${raw}\n}`).schema.tables[0].columns[0].type;

/** Adds own-line "// keep" comments and trailing comments, and maybe CR LF. */
function decorate(text: string, seed: number[], crlf: boolean): string {
  const out: string[] = [];
  text.split("\n").forEach((line, i) => {
    const r = seed[i % seed.length];
    if (r % 5 === 0) out.push("// keep");
    out.push(line.length > 0 && r % 7 === 0 ? `${line} // trailing` : line);
  });
  const joined = out.join("\n");
  return crlf ? joined.replaceAll("\n", "\r\n") : joined;
}

const sortedJson = (v: unknown): string =>
  Array.isArray(v)
    ? `[${v.map(sortedJson).join(",")}]`
    : v !== null && typeof v === "object"
      ? `{${Object.keys(v)
          .sort()
          .map((k) => `${JSON.stringify(k)}:${sortedJson((v as Record<string, unknown>)[k])}`)
          .join(",")}}`
      : JSON.stringify(v);
/** References without ids (edits renumber them), as a sorted list. */
const bag = (refs: readonly Ref[]) => refs.map(({ id, src, ...r }) => sortedJson(r)).sort();
const canon = (s: Schema) => ({ ...modelOf(s), refs: bag(s.refs) });

interface Case {
  op: EditOp;
  /** The expected schema after the edit, or the message of the expected refusal. */
  expect: (s: Schema) => Schema | string;
}

const pickFrom = <T>(xs: readonly T[]) => fc.constantFrom(...xs);

/** What a new column or a column patch may set besides the name and the type. */
const columnSettings = {
  pk: fc.boolean(),
  notNull: fc.boolean(),
  unique: fc.boolean(),
  increment: fc.boolean(),
  note: fc.option(anyText),
  default: fc.option(defaultValue),
};

function tableOps(s: Schema, t: Table): fc.Arbitrary<Case>[] {
  const cols = t.columns.map((c) => c.name);
  const withTable = (s2: Schema, f: (t2: Table) => Table): Schema => ({
    ...s2,
    tables: s2.tables.map((x) => (x.id === t.id ? f(x) : x)),
  });
  const arbs: fc.Arbitrary<Case>[] = [];

  arbs.push(
    fc
      .record({ name: anyText, type: pickFrom(ADD_TYPES), ...columnSettings }, { requiredKeys: ["name", "type"] })
      .map((column) => ({
        op: { type: "addColumn", table: t.id, column },
        expect: (b) => {
          if (column.name.trim() === "" || cols.includes(column.name)) return "Column name is already in use or empty";
          return withTable(b, (x) => {
            const c: Table["columns"][number] = {
              name: column.name,
              type: typeOf(column.type),
              pk: !!column.pk,
              notNull: !!column.notNull,
              unique: !!column.unique,
              increment: !!column.increment,
            };
            if (column.note != null) c.note = column.note;
            if (column.default != null) c.default = column.default;
            return { ...x, columns: [...x.columns, c] };
          });
        },
      })),
  );

  arbs.push(
    anyText.map((name) => ({
      op: { type: "renameTable", table: t.id, name },
      expect: (b) => {
        if (name.trim() === "") return "Table name is required";
        if (name === t.name) return b;
        const newId = tableId(t.schema === "public" ? null : t.schema, name);
        if (b.tables.some((x) => (x !== t && x.id === newId) || x.alias === name || x.alias === newId))
          return "Table name is already in use";
        const re = (id: string) => (id === t.id ? newId : id);
        const ep = (e: Endpoint) => ({ ...e, table: re(e.table) });
        return {
          ...withTable(b, (x) => ({ ...x, id: newId, name })),
          refs: b.refs.map((r) => ({ ...r, from: ep(r.from), to: ep(r.to) })),
          groups: b.groups.map((g) => ({ ...g, tables: g.tables.map(re) })),
        };
      },
    })),
  );

  arbs.push(
    fc.constant<Case>({
      op: { type: "deleteTable", table: t.id },
      expect: (b) => ({
        ...b,
        tables: b.tables.filter((x) => x.id !== t.id),
        refs: b.refs.filter((r) => r.from.table !== t.id && r.to.table !== t.id),
        groups: b.groups.map((g) => ({ ...g, tables: g.tables.filter((id) => id !== t.id) })),
      }),
    }),
  );

  arbs.push(
    fc.option(anyText).map((note) => ({
      op: { type: "setNote", table: t.id, note },
      expect: (b) =>
        withTable(b, (x) => {
          const { note: _old, ...rest } = x;
          return note === null ? rest : { ...rest, note };
        }),
    })),
  );

  arbs.push(
    fc.option(fc.constantFrom("#fff", "#A0b1C2")).map((color) => ({
      op: { type: "setHeaderColor", table: t.id, color },
      expect: (b) =>
        withTable(b, (x) => {
          const { headerColor: _old, ...rest } = x;
          return color === null ? rest : { ...rest, headerColor: color };
        }),
    })),
  );

  arbs.push(
    fc.option(anyText).map((group) => ({
      op: { type: "setGroup", table: t.id, group },
      expect: (b) => {
        if (group !== null && group.trim() === "") return "Group name is required";
        const groups = b.groups.map((g) =>
          g.name === group ? g : { ...g, tables: g.tables.filter((id) => id !== t.id) },
        );
        if (group === null) return { ...b, groups };
        const g = groups.find((x) => x.name === group);
        if (g)
          return {
            ...b,
            groups: groups.map((x) =>
              x === g && !x.tables.includes(t.id) ? { ...x, tables: [...x.tables, t.id] } : x,
            ),
          };
        return { ...b, groups: [...groups, { name: group, tables: [t.id] }] };
      },
    })),
  );

  arbs.push(
    indexArb(cols).map((index) => ({
      op: { type: "addIndex", table: t.id, index },
      expect: (b) => {
        if (index.name !== undefined && t.indexes.some((i) => i.name === index.name))
          return "This edit would produce invalid DBML";
        return withTable(b, (x) => ({ ...x, indexes: [...x.indexes, index] }));
      },
    })),
  );

  if (t.indexes.length > 0) {
    arbs.push(
      fc.nat({ max: t.indexes.length - 1 }).map((n) => ({
        op: { type: "deleteIndex", table: t.id, index: n },
        expect: (b) => withTable(b, (x) => ({ ...x, indexes: x.indexes.filter((_, i) => i !== n) })),
      })),
    );
  }

  if (cols.length > 0) {
    arbs.push(
      pickFrom(cols).map((column) => ({
        op: { type: "deleteColumn", table: t.id, column },
        expect: (b) => {
          const hit = (e: Endpoint) => e.table === t.id && e.columns.includes(column);
          const isCol = (p: object) => "column" in p && (p as { column: string }).column === column;
          return {
            ...withTable(b, (x) => ({
              ...x,
              columns: x.columns.filter((c) => c.name !== column),
              indexes: x.indexes
                .filter((i) => !i.parts.every(isCol))
                .map((i) => ({ ...i, parts: i.parts.filter((p) => !isCol(p)) })),
            })),
            refs: b.refs.filter((r) => !hit(r.from) && !hit(r.to)),
          };
        },
      })),
    );
    arbs.push(
      fc.tuple(pickFrom(cols), fc.nat({ max: cols.length - 1 })).map(([column, to]) => ({
        op: { type: "moveColumn", table: t.id, column, to },
        expect: (b) =>
          withTable(b, (x) => {
            const columns = x.columns.filter((c) => c.name !== column);
            columns.splice(
              to,
              0,
              x.columns.find((c) => c.name === column)!,
            );
            return { ...x, columns };
          }),
      })),
    );
    arbs.push(
      fc
        .tuple(pickFrom(cols), fc.record({ ...columnSettings, type: pickFrom(ADD_TYPES) }, { requiredKeys: [] }))
        .map(([column, patch]) => ({
          op: { type: "updateColumn", table: t.id, column, patch },
          expect: (b) =>
            withTable(b, (x) => ({
              ...x,
              columns: x.columns.map((c) => {
                if (c.name !== column) return c;
                const n = { ...c };
                for (const k of ["pk", "notNull", "unique", "increment"] as const)
                  if (patch[k] !== undefined) n[k] = patch[k]!;
                if (patch.type !== undefined) n.type = typeOf(patch.type);
                if (patch.note === null) delete n.note;
                else if (patch.note !== undefined) n.note = patch.note;
                if (patch.default === null) delete n.default;
                else if (patch.default !== undefined) n.default = patch.default;
                return n;
              }),
            })),
        })),
    );
  }
  return arbs;
}

function schemaOps(s: Schema): fc.Arbitrary<Case> {
  const arbs: fc.Arbitrary<Case>[] = [];
  for (const t of s.tables) arbs.push(...tableOps(s, t));
  arbs.push(
    fc.record({ name: anyText, schema: fc.option(fc.constantFrom("public", "s", "x y")) }).map(({ name, schema }) => ({
      op: { type: "addTable", name, schema },
      expect: (b) => {
        const id = tableId(schema, name);
        if (name.trim() === "" || b.tables.some((t) => t.id === id || t.alias === name))
          return "Table name is already in use or empty";
        // An alias equal to the new id clashes in the table scope.
        if (b.tables.some((t) => t.alias === id)) return "This edit would produce invalid DBML";
        const t: Table = {
          id,
          schema,
          name,
          columns: [{ name: "id", type: typeOf("integer"), pk: true, notNull: false, unique: false, increment: false }],
          indexes: [],
          checks: [],
        };
        return { ...b, tables: [...b.tables, t] };
      },
    })),
  );
  if (s.refs.length > 0) {
    arbs.push(
      pickFrom(s.refs).map((r) => ({
        op: { type: "deleteRef", ref: r.id },
        expect: (b) => ({ ...b, refs: b.refs.filter((x) => x.id !== r.id) }),
      })),
    );
    arbs.push(
      fc
        .tuple(
          pickFrom(s.refs),
          fc.record(
            {
              cardinality: fc.constantFrom("1-1", "1-n", "n-1", "n-n"),
              onDelete: fc.option(fc.constantFrom("cascade", "restrict", "set null", "set default", "no action")),
              onUpdate: fc.option(fc.constantFrom("cascade", "no action")),
            },
            { requiredKeys: [] },
          ),
        )
        .map(([r, patch]) => ({
          op: { type: "updateRef", ref: r.id, patch },
          expect: (b) => ({
            ...b,
            refs: b.refs.map((x) => {
              if (x.id !== r.id) return x;
              const n: Ref = { ...x };
              if (patch.cardinality) n.cardinality = patch.cardinality;
              if (x.inline && patch.onDelete == null && patch.onUpdate == null) return n;
              n.inline = false;
              for (const k of ["onDelete", "onUpdate"] as const) {
                if (patch[k] === null) delete n[k];
                else if (patch[k] !== undefined) n[k] = patch[k]!;
              }
              return n;
            }),
          }),
        })),
    );
  }
  const withCols = s.tables.filter((t) => t.columns.length > 0);
  if (withCols.length > 0) {
    const endpoint = (n: number) =>
      pickFrom(withCols).chain((t) =>
        fc
          .array(pickFrom(t.columns.map((c) => c.name)), { minLength: n, maxLength: n })
          .map((columns) => ({ table: t.id, columns })),
      );
    arbs.push(
      fc
        .integer({ min: 1, max: 2 })
        .chain((n) => fc.tuple(endpoint(n), endpoint(n), fc.constantFrom("1-1", "1-n", "n-1", "n-n" as const)))
        .map(([from, to, cardinality]) => ({
          op: { type: "addRef", from, to, cardinality },
          expect: (b) => ({
            ...b,
            refs: [...b.refs, { id: "", from, to, cardinality, inline: from.columns.length === 1 }],
          }),
        })),
    );
  }
  return fc.oneof(...arbs);
}

describe("edit operations on generated documents", () => {
  it("parse, change only what they should, and keep comments and line endings", () => {
    const arb = schemaArb.chain((s) => {
      const text = printDbml(s);
      return fc
        .record({ seed: fc.array(fc.nat(), { minLength: 8, maxLength: 8 }), crlf: fc.boolean() })
        .chain(({ seed, crlf }) => {
          const doc = decorate(text, seed, crlf);
          const parsed = parseDbml(doc).schema;
          return schemaOps(parsed).map((c) => ({ doc, parsed, c, crlf }));
        });
    });
    fc.assert(
      fc.property(arb, ({ doc, parsed, c, crlf }) => {
        const want = c.expect(modelOf(parsed));
        let changes;
        try {
          changes = computeOpChanges(doc, parsed, c.op);
        } catch (e) {
          if (!(e instanceof DbmlEditError)) throw e;
          expect(e.message).toBe(want);
          return;
        }
        expect(typeof want).not.toBe("string");
        const out = applyChanges(doc, changes);
        const back = parseDbml(out);
        expect(back.diagnostics).toEqual([]);
        expect(canon(back.schema)).toEqual(canon(want as Schema));
        if (c.op.type !== "deleteTable") expect(out.split("// keep").length).toBe(doc.split("// keep").length);
        if (crlf && doc.includes("\r\n")) expect(/(^|[^\r])\n/.test(out)).toBe(false);
        else expect(out.includes("\r")).toBe(doc.includes("\r"));
      }),
      { numRuns: PROPERTY_RUNS },
    );
  }, 120_000);
});
