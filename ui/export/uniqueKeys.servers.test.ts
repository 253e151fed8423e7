// Unique keys of every form through the scripts, on the real servers
// (tests/integration/diff_roundtrip.sh starts them and saves a profile for the
// `uniquekeys` database of each): a unique column, a unique table constraint
// and a unique index, of one and of several columns, named and unnamed. Each
// must read back as itself after the script that made it, and each must drop
// and change by what the database holds: PostgreSQL drops a constraint by
// ALTER TABLE and an index by DROP INDEX, and refuses either for the other.
// Without QUARVEL_CHECKS_READ_BACK it skips.
import { describe, it } from "vitest";
import { isEngineIndexName, parseDbml, type Index, type Schema, type Table } from "../dbml";
import { generateDdl } from "./ddl";
import { applyScript, documentOf, expectSame, liveDatabases, type Engine } from "./testing";

const WORK = process.env.QUARVEL_CHECKS_READ_BACK ?? "";
const { empty, read, run } = liveDatabases(WORK);
const CASE_TIMEOUT_MS = 120_000;
const DATABASE = "uniquekeys";
const ENGINES: Engine[] = ["postgres", "mysql", "sqlite"];

const applyTo = (engine: Engine, target: Schema) => applyScript(engine, DATABASE, target);

/** Applies each document in turn by its ALTER script: each must apply and read back as itself. */
async function applyEach(engine: Engine, documents: Schema[]): Promise<void> {
  for (const document of documents) {
    const { after, script } = await applyTo(engine, document);
    expectSame(document, after, engine, script);
  }
}

/** Each table's tables and indexes edited by `edit`, an engine's own name of an index left out. */
/** Makes `document` by its CREATE script in an emptied database, which must read back as it; answers the script. */
async function madeByCreate(engine: Engine, document: Schema): Promise<string> {
  await empty(engine, DATABASE);
  const create = generateDdl(document, engine).sql;
  await run(engine, DATABASE, create);
  expectSame(document, await read(engine, DATABASE), engine, create);
  return create;
}

function editKeys(schema: Schema, edit: (table: Table, indexes: Index[]) => Table): Schema {
  return {
    ...schema,
    tables: schema.tables.map((t) =>
      edit(
        t,
        t.indexes.map((i) => (isEngineIndexName(i.name, i.pk) ? { ...i, name: undefined } : i)),
      ),
    ),
  };
}

/** The schema with no unique key but the primary one: a unique index stays as a plain one. */
const withoutUniques = (schema: Schema) =>
  editKeys(schema, (t, indexes) => ({
    ...t,
    columns: t.columns.map((c) => ({ ...c, unique: false })),
    indexes: indexes.map((i) => (i.pk ? i : { ...i, unique: false })),
  }));

/**
 * The schema with every unique key but the primary one over `id` too: a column's key becomes an
 * index, unless a read gives it as an index already.
 */
const widened = (schema: Schema) =>
  editKeys(schema, (t, indexes) => {
    const indexed = new Set(
      indexes.flatMap((i) =>
        i.unique && !i.pk && i.parts.length === 1 && "column" in i.parts[0] ? [i.parts[0].column] : [],
      ),
    );
    return {
      ...t,
      columns: t.columns.map((c) => ({ ...c, unique: false })),
      indexes: [
        ...indexes.map((i) => (i.pk || !i.unique ? i : { ...i, parts: [...i.parts, { column: "id" }] })),
        ...t.columns
          .filter((c) => c.unique && !indexed.has(c.name))
          .map((c): Index => ({ parts: [{ column: c.name }, { column: "id" }], unique: true, pk: false })),
      ],
    };
  });

describe.skipIf(WORK === "")("A document's unique keys through its CREATE and ALTER scripts", () => {
  // `h` is unique by an index under the name PostgreSQL gives a column's constraint.
  const DOCUMENT = `
Table items {
  id int [pk]
  a int [unique]
  b int
  c int
  d int
  e int
  f int
  g int
  h int
  indexes {
    b [unique]
    (c, d) [unique]
    e [unique, name: 'items_e_uq']
    (f, g) [unique, name: 'items_fg_uq']
    h [unique, name: 'items_h_key']
    (a, b)
  }
}
`;
  it.each(ENGINES)(
    "on %s",
    async (engine) => {
      const document = parseDbml(DOCUMENT).schema;
      const create = await madeByCreate(engine, document);
      // Dropped and changed from what the CREATE script made, then from what the ALTER scripts made.
      await applyEach(engine, [withoutUniques(document), document, widened(document), document]);
      await empty(engine, DATABASE);
      await run(engine, DATABASE, create);
      await applyEach(engine, [widened(document), withoutUniques(document)]);
    },
    CASE_TIMEOUT_MS,
  );
});

// A key's method where the server keeps another: InnoDB takes USING HASH and makes a B-tree, and
// PostgreSQL has no unique hash index nor one of several columns. Each reads back as the document.
describe.skipIf(WORK === "")("Keys of method hash", () => {
  const DOCUMENT = `
Table items {
  id int [pk]
  a int
  b int
  indexes {
    a [unique, type: hash]
    (a, b) [type: hash]
    b [type: hash, name: 'items_b_hash']
  }
}
`;
  it.each(ENGINES)(
    "on %s",
    async (engine) => {
      const document = parseDbml(DOCUMENT).schema;
      await madeByCreate(engine, document);
      await empty(engine, DATABASE);
      await applyEach(engine, [document]);
    },
    CASE_TIMEOUT_MS,
  );
});

// The scripts name an index the document leaves unnamed after its table: a renamed table's keep
// reading back as the document's, the CREATE script's (numbered) and the ALTER script's (after their
// parts). SQLite renames no index.
describe.skipIf(WORK === "")("Unnamed indexes of a renamed table", () => {
  const DOCUMENT = `
Table items {
  id int [pk]
  a int
  b int
  c int
  indexes {
    b [unique]
    (a, c) [unique]
    a
    (c, b)
  }
}
`;
  const renamed = DOCUMENT.replace("Table items", "Table goods");
  it.each(
    (["postgres", "mysql"] as const).flatMap((engine) =>
      (["CREATE", "ALTER"] as const).map((made) => ({ engine, made })),
    ),
  )(
    "on $engine, made by the $made script",
    async ({ engine, made }) => {
      const document = parseDbml(DOCUMENT).schema;
      await empty(engine, DATABASE);
      if (made === "CREATE") await run(engine, DATABASE, generateDdl(document, engine).sql);
      else await applyEach(engine, [document]);
      const target = parseDbml(renamed).schema;
      const { after, script } = await applyScript(engine, DATABASE, target, [
        { table: "", from: "items", to: "goods" },
      ]);
      expectSame(target, after, engine, script);
      if (made === "ALTER") return;
      // The CREATE script's names hold no column's: a renamed column keeps them the document's.
      const column = parseDbml(renamed.replace(/\bc\b/g, "d")).schema;
      const next = await applyScript(engine, DATABASE, column, [{ table: "goods", from: "c", to: "d" }]);
      expectSame(column, next.after, engine, next.script);
    },
    CASE_TIMEOUT_MS,
  );
});

// A script as a person writes it: constraints on the column and on the table, named and left to
// the server, and unique indexes, one under the name PostgreSQL would give a constraint.
const HAND_WRITTEN = (engine: Engine) => `
CREATE TABLE items (
  id int PRIMARY KEY,
  a int UNIQUE,
  ${engine === "mysql" ? "b int,\n  CONSTRAINT items_b_uq UNIQUE (b)" : "b int CONSTRAINT items_b_uq UNIQUE"},
  c int, d int, e int, f int, g int, h int, k int, m int, n int,
  UNIQUE (c, d),
  CONSTRAINT items_ef_uq UNIQUE (e, f),
  CONSTRAINT items_g_key2 UNIQUE (g)
);
CREATE UNIQUE INDEX items_h_key ON items (h);
CREATE UNIQUE INDEX items_k_ux ON items (k);
CREATE UNIQUE INDEX items_mn_ux ON items (m, n);
`;

describe.skipIf(WORK === "")("Unique constraints and indexes of a hand-written script", () => {
  it.each(
    ENGINES.flatMap((engine) =>
      (
        [
          ["dropped", withoutUniques],
          ["taking another column", widened],
        ] as const
      ).map(([what, edit]) => ({ engine, what, edit })),
    ),
  )(
    "on $engine, $what",
    async ({ engine, edit }) => {
      await empty(engine, DATABASE);
      await run(engine, DATABASE, HAND_WRITTEN(engine));
      const made = await read(engine, DATABASE);
      const document = documentOf(made);
      expectSame(document, made, engine, HAND_WRITTEN(engine));
      await applyEach(engine, [edit(document), document]);
    },
    CASE_TIMEOUT_MS,
  );
});
