// Keys named after their table or column, through a rename, on the real
// servers (tests/integration/renamed_keys.sh starts them and saves a profile
// for each database). A database made by the CREATE script, or by the ALTER
// script from an empty one, is read into the document a user keeps; the
// document renames a table, a column or both, and the ALTER script from the
// live read runs through the core's checker. The database must then read back
// as the document, hold the keys under the names the CREATE script of the
// renamed document gives them, and take a second script that drops the renamed
// keys, made from the live read and from the renamed document alone.
// Without QUARVEL_RENAMED_KEYS (the script's work directory) it skips.
import { describe, expect, it } from "vitest";
import { keysWrittenOnce, parseDbml, printDbml, type Schema } from "../dbml";
import { generateDdl } from "./ddl";
import { applyScript, changes, invoke, liveDatabases, type Engine } from "./testing";
import type { RenameDecision } from "../diff/diff";

const WORK = process.env.QUARVEL_RENAMED_KEYS ?? "";
const { empty, run } = liveDatabases(WORK);
/** A case: a few statements of each script and reads of the catalog between them, on a slow machine. */
const CASE_TIMEOUT_MS = 90_000;

const DOCUMENT = `
Table parents { id int [pk] }
Table orders {
  id int [pk]
  code int [unique]
  qty int [check: \`qty > 0\`]
  a int
  b int
  indexes {
    (a, b) [unique]
    b
  }
  checks { \`a < b\` }
}
Ref: orders.a > parents.id
`;

interface Rename {
  name: string;
  engines: Engine[];
  /** The renamed document's text, from the kept one's. */
  edit: (text: string) => string;
  decisions: RenameDecision[];
  /** The renamed table's id. */
  table: string;
  /** The renamed key column's name. */
  column: string;
}

const renameTable = (text: string, to: string) => text.replace(/\borders\b(?=[ .])/g, to);
const renameColumn = (text: string) => text.replace(/\bcode\b/g, "sku");

const renames: Rename[] = [
  {
    name: "a table",
    engines: ["postgres", "mysql"],
    edit: (text) => renameTable(text, "sales"),
    decisions: [{ table: "", from: "orders", to: "sales" }],
    table: "sales",
    column: "code",
  },
  {
    name: "a column",
    engines: ["postgres", "mysql"],
    edit: renameColumn,
    decisions: [{ table: "orders", from: "code", to: "sku" }],
    table: "orders",
    column: "sku",
  },
  {
    name: "a table and its column",
    engines: ["postgres", "mysql"],
    edit: (text) => renameColumn(renameTable(text, "sales")),
    decisions: [
      { table: "", from: "orders", to: "sales" },
      { table: "orders", from: "code", to: "sku" },
    ],
    table: "sales",
    column: "sku",
  },
  {
    name: "a table moved to another schema and renamed",
    engines: ["postgres"],
    edit: (text) => renameTable(text, "archive.sales"),
    decisions: [{ table: "", from: "orders", to: "archive.sales" }],
    table: "archive.sales",
    column: "code",
  },
];

type Made = "CREATE" | "ALTER";
const cases = renames.flatMap((rename) =>
  rename.engines.flatMap((engine) => (["CREATE", "ALTER"] as Made[]).map((made) => ({ ...rename, engine, made }))),
);

const schemasOf = (engine: Engine, database: string) =>
  engine === "postgres" ? ["public", "archive"] : engine === "mysql" ? [database] : ["main"];

const read = (engine: Engine, database: string) =>
  invoke<Schema>("introspect", { profileId: `${engine}-${database}`, schemas: schemasOf(engine, database) });

/**
 * Applies the script from `from` (the live read when absent) to `target` through the core's checker;
 * the database must then read back as `target` unless it is a document written by hand.
 */
async function applyTo(
  engine: Engine,
  target: Schema,
  renames: RenameDecision[],
  from?: Schema,
  readsBack = true,
  schemas = schemasOf(engine, "altered"),
) {
  const { after, script } = await applyScript(engine, "altered", target, renames, from, schemas);
  if (readsBack) expect(changes(target, after, engine), script).toEqual([]);
  return script;
}

/** A database made from nothing by the document's CREATE script, or by the ALTER script from an empty one. */
async function make(engine: Engine, database: string, document: Schema, made: Made) {
  await empty(engine, database);
  if (engine === "postgres")
    await run(engine, database, "DROP SCHEMA IF EXISTS archive CASCADE;\nCREATE SCHEMA archive;");
  if (made === "CREATE") await run(engine, database, generateDdl(document, engine).sql);
  else await applyTo(engine, document, [], undefined, false);
}

/** The names of each table's keys, indexes, checks and references, as the server holds them. */
function keyNames(schema: Schema): Record<string, string[]> {
  const names: Record<string, string[]> = {};
  for (const t of schema.tables) {
    names[t.id] = [...t.indexes.map((i) => `index ${i.name}`), ...t.checks.map((c) => `check ${c.name}`)].sort();
  }
  for (const r of schema.refs) (names[r.from.table] ??= []).push(`ref ${r.name}`);
  return names;
}

/** The renamed table without its primary key and its column's unique key. */
function keysDropped(document: Schema, table: string, column: string): Schema {
  return {
    ...document,
    tables: document.tables.map((t) =>
      t.id !== table
        ? t
        : { ...t, columns: t.columns.map((c) => (c.pk || c.name === column ? { ...c, pk: false, unique: false } : c)) },
    ),
  };
}

describe.skipIf(WORK === "")("keys named after a renamed table or column", () => {
  it.each(cases)(
    "$engine: $name, in a database made by the $made script",
    async (k) => {
      const { engine } = k;
      const written = parseDbml(DOCUMENT).schema;
      await make(engine, "altered", written, k.made);
      // The document a user keeps of the database: its import.
      const kept = printDbml(keysWrittenOnce(await read(engine, "altered"), engine));
      const renamed = parseDbml(k.edit(kept)).schema;
      expect(renamed.tables.map((t) => t.id)).toContain(k.table);
      await applyTo(engine, renamed, k.decisions);

      if (k.made === "CREATE") {
        await empty(engine, "created");
        if (engine === "postgres")
          await run(engine, "created", "DROP SCHEMA IF EXISTS archive CASCADE;\nCREATE SCHEMA archive;");
        await run(engine, "created", generateDdl(renamed, engine).sql);
        expect(keyNames(await read(engine, "altered"))).toEqual(keyNames(await read(engine, "created")));
      }

      // A script that drops the renamed keys. PostgreSQL names them as the scripts do, so that one
      // made from the document alone finds them; MariaDB's are known only from a read.
      const dropped = keysDropped(renamed, k.table, k.column);
      await applyTo(engine, dropped, [], engine === "postgres" ? renamed : undefined);
    },
    CASE_TIMEOUT_MS,
  );

  // A unique index made without a constraint reads back as a column's key all the same.
  it.each([
    ["a table", (text: string) => renameTable(text, "sales"), [{ table: "", from: "orders", to: "sales" }]],
    ["a column", renameColumn, [{ table: "orders", from: "code", to: "sku" }]],
  ] as Array<[string, (text: string) => string, RenameDecision[]]>)(
    "postgres: %s whose unique key is an index alone",
    async (_what, edit, decisions) => {
      await empty("postgres", "altered");
      await run(
        "postgres",
        "altered",
        "CREATE TABLE orders (id int PRIMARY KEY, code int);\nCREATE UNIQUE INDEX orders_code_key ON orders (code);",
      );
      const kept = printDbml(keysWrittenOnce(await read("postgres", "altered"), "postgres"));
      await applyTo("postgres", parseDbml(edit(kept)).schema, decisions);
    },
    CASE_TIMEOUT_MS,
  );
});

// A table or column renamed in the database by hand (as a migration tool does) keeps its keys' names,
// and its indexes and references follow it. Read as the document, with the rename ticked, the
// database it was renamed from takes the rename alone: nothing is dropped and made again.
const HELD = (deferred: string) => `
CREATE TABLE orders (a int NOT NULL, b int NOT NULL, code int UNIQUE, x int, PRIMARY KEY (a, b));
CREATE INDEX by_bx ON orders (b, x);
CREATE TABLE items (
  id int PRIMARY KEY, a int, b int, code int,
  FOREIGN KEY (code) REFERENCES orders (code)${deferred},
  FOREIGN KEY (a, b) REFERENCES orders (a, b)${deferred}
);`;

const byHand: Array<{ name: string; sql: string; decisions: RenameDecision[] }> = [
  {
    name: "a table",
    sql: "ALTER TABLE orders RENAME TO sales;",
    decisions: [{ table: "", from: "orders", to: "sales" }],
  },
  {
    name: "a unique column",
    sql: "ALTER TABLE orders RENAME COLUMN code TO sku;",
    decisions: [{ table: "orders", from: "code", to: "sku" }],
  },
  {
    name: "a column of the primary key",
    sql: "ALTER TABLE orders RENAME COLUMN b TO c;",
    decisions: [{ table: "orders", from: "b", to: "c" }],
  },
  {
    name: "a table and two of its columns",
    sql: "ALTER TABLE orders RENAME COLUMN b TO c;\nALTER TABLE orders RENAME COLUMN code TO sku;\nALTER TABLE orders RENAME TO sales;",
    decisions: [
      { table: "", from: "orders", to: "sales" },
      { table: "orders", from: "b", to: "c" },
      { table: "orders", from: "code", to: "sku" },
    ],
  },
];

describe.skipIf(WORK === "")("a database renamed by hand, kept as the document", () => {
  const engines: Engine[] = ["postgres", "mysql", "sqlite"];
  it.each(byHand.flatMap((rename) => engines.map((engine) => ({ ...rename, engine }))))(
    "$engine: $name",
    async ({ engine, sql, decisions }) => {
      const setup = HELD(engine === "postgres" ? " DEFERRABLE INITIALLY DEFERRED" : "");
      for (const database of ["altered", "created"]) {
        await empty(engine, database);
        if (engine === "postgres") await run(engine, database, "DROP SCHEMA IF EXISTS archive CASCADE;");
        await run(engine, database, setup);
      }
      await run(engine, "created", sql);
      const kept = parseDbml(printDbml(keysWrittenOnce(await read(engine, "created"), engine))).schema;
      const script = await applyTo(engine, kept, decisions);
      expect(script.split("\n").filter((line) => /\b(DROP|ADD|CREATE)\b/.test(line))).toEqual([]);
      expect(keyNames(await read(engine, "altered"))).toEqual(keyNames(await read(engine, "created")));
      if (engine === "postgres") {
        // A reference made again would come back immediate.
        const deferred = "SELECT conname, condeferred FROM pg_constraint WHERE contype = 'f' ORDER BY conname;";
        expect(await run(engine, "altered", deferred)).toBe(await run(engine, "created", deferred));
      }
    },
    CASE_TIMEOUT_MS,
  );
});

// A column renamed by hand earlier leaves its unique key under the old name, which a later rename
// of another column to that name would give its own key: that key keeps its name, and the script applies.
describe.skipIf(WORK === "")("a key's new name held by a key an earlier rename left", () => {
  it.each<Engine>(["postgres", "mysql"])(
    "%s",
    async (engine) => {
      await empty(engine, "altered");
      if (engine === "postgres") await run(engine, "altered", "DROP SCHEMA IF EXISTS archive CASCADE;");
      await run(
        engine,
        "altered",
        "CREATE TABLE orders (id int PRIMARY KEY, code int UNIQUE, sku int UNIQUE);\nALTER TABLE orders RENAME COLUMN sku TO x;",
      );
      const kept = printDbml(keysWrittenOnce(await read(engine, "altered"), engine));
      const renamed = parseDbml(renameColumn(kept)).schema;
      await applyTo(engine, renamed, [{ table: "orders", from: "code", to: "sku" }], undefined, false);
      const columns = (await read(engine, "altered")).tables.find((t) => t.id === "orders")!.columns;
      expect(columns.map((c) => c.name)).toEqual(["id", "sku", "x"]);
    },
    CASE_TIMEOUT_MS,
  );
});

// A schema's or table's name may hold a dot, a quote or a space: each is one name in every script,
// never split at its dots. The database is made by the CREATE script and read as the document a
// user keeps; the document renames, adds, drops and retypes around such names, and the script
// must apply and read back as it. A check naming the renamed column stays as the server keeps it.
const ODD = (q: (name: string) => string, schema: boolean) => `
Table "a.b" {
  id integer [pk]
  "c.d" int [unique]
  "it's \\"q\\"" int
  indexes { "c.d" }
  checks { \`id > 0 AND ${q("c.d")} <> id\` }
}
Table "my table.x" {
  id int [pk]
  "ref id" int
}
Table "gone.t" { id int [pk] }
Ref: "my table.x"."ref id" > "a.b".id
${schema ? 'Table "s.x"."t.u" {\n  id int [pk]\n  "v.w" int\n  indexes { "v.w" }\n}' : ""}
`;

// SQLite keeps no reference's name.
const ADDED = (schema: boolean, refName: string) => `
Table "new.t" {
  id int [pk, not null]
  "a.c id" int
  indexes { "a.c id" [name: 'by a.c'] }
}
Ref${refName}: "new.t"."a.c id" > "a.c".id
${schema ? 'Table "s.x"."n.t" {\n  id int [pk, not null]\n  v int\n  indexes { v [name: \'n.t.v\'] }\n}' : ""}
`;

/** The kept document's text edited: each edit must find what it changes. */
function edited(kept: string, schema: boolean, engine: Engine): string {
  const edits: Array<[RegExp, string]> = [
    [/(?<!\w)a\.b(?!\w)/g, "a.c"],
    [/(?<!\w)c\.d(?!\w)/g, "c.e"],
    // A new type rebuilds the table on SQLite.
    [/("it's \\"q\\"" )[^\s[\n]+/, "$1text"],
    [/Table "gone\.t" \{[\s\S]*?\n\}\n/, ""],
    [/(\n {2}"ref id" [^\n]*\n)/, '$1  "n.m" int\n'],
    ...(schema
      ? ([
          [/(?<!\w)t\.u(?!\w)/g, "t.v"],
          [/\n {2}indexes \{\n {4}"v\.w"[^\n]*\n {2}\}/, ""],
        ] as Array<[RegExp, string]>)
      : []),
  ];
  let text = kept;
  for (const [pattern, to] of edits) {
    expect(pattern.test(text), `${pattern} in\n${text}`).toBe(true);
    pattern.lastIndex = 0;
    text = text.replace(pattern, to);
  }
  return text + ADDED(schema, engine === "sqlite" ? "" : ' "new.fk"');
}

describe.skipIf(WORK === "")("names holding dots, quotes and spaces", () => {
  it.each<Engine>(["postgres", "mysql", "sqlite"])(
    "%s",
    async (engine) => {
      // Where schemas are schemas, one whose name holds a dot.
      const withSchema = engine === "postgres";
      const schemas = withSchema ? ["public", "s.x"] : schemasOf(engine, "altered");
      const profileId = `${engine}-altered`;
      // A name in a check as its server reads it, escaped inside the expression's backquotes.
      const q = (name: string) => (engine === "mysql" ? `\\\`${name}\\\`` : `"${name}"`);
      await empty(engine, "altered");
      if (withSchema) await run(engine, "altered", 'DROP SCHEMA IF EXISTS "s.x" CASCADE;');
      const written = parseDbml(ODD(q, withSchema));
      expect(written.diagnostics.filter((d) => d.severity === "error")).toEqual([]);
      await run(engine, "altered", generateDdl(written.schema, engine).sql);

      const live = await invoke<{ schema: Schema; fingerprint: string }>("introspect_with_fingerprint", {
        profileId,
        schemas,
      });
      const kept = printDbml(keysWrittenOnce(live.schema, engine));
      const { schema: target, diagnostics } = parseDbml(edited(kept, withSchema, engine));
      expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
      const renames: RenameDecision[] = [
        { table: "", from: "a.b", to: "a.c" },
        { table: "a.b", from: "c.d", to: "c.e" },
        ...(withSchema ? [{ table: "", from: "s.x.t.u", to: "s.x.t.v" }] : []),
      ];
      const script = await applyTo(engine, target, renames, live.schema, true, schemas);
      // The check went with the column's rename: the server rewrote it in place.
      if (engine !== "sqlite") expect(script, script).not.toMatch(/CHECK/);
      expect(script, script).toMatch(/DROP TABLE .gone\.t./);
    },
    CASE_TIMEOUT_MS,
  );
});
