// Schemas fourteen projects ship in their Debian 12 packages, loaded by each
// engine's own client (tests/integration/shipped_schemas.sh saves a profile
// for every database and dumps each one). Every pair of project and engine
// goes through six steps:
// 1. read: the live read agrees with the engine's catalog;
// 2. dbml: printed as DBML and parsed back, it is the same schema;
// 3. create: its CREATE script runs in an empty database, which reads back the same;
// 4. import: the engine's dump through the SQL-file import (the core's DDL import for
//    SQLite, which lists what it does not carry as the read does) is the same schema as the live read;
// 5. alter: the ALTER script from an empty database is admitted, runs and reads back the same;
// 6. script: the project's own script through the SQL-file import is the same schema as the live read.
// A step listed in `KNOWN` is a difference not mended yet: it must still fail, so
// that a mended one comes off the list. Without QUARVEL_SHIPPED_SCHEMAS it skips.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { keysWrittenOnce, type Schema } from "../dbml";
import { type Catalog, expectedCatalog, readers } from "../diff/fixtures/catalog";
import { generateDdl } from "./ddl";
import { buildDesignDoc } from "./designDoc";
import { changes, documentOf, type Engine, importDump, liveDatabases } from "./testing";

const WORK = process.env.QUARVEL_SHIPPED_SCHEMAS ?? "";
const CORPUS = process.env.QUARVEL_CORPUS ?? "third_party/corpus";
/** One step of one schema on a slow machine: Zabbix has 170 tables. */
const STEP_TIMEOUT_MS = 240_000;

const PROJECTS: Record<string, Engine[]> = {
  mediawiki: ["postgres", "mysql", "sqlite"],
  zabbix: ["postgres", "mysql", "sqlite"],
  roundcube: ["postgres", "mysql", "sqlite"],
  powerdns: ["postgres", "mysql", "sqlite"],
  icinga: ["postgres", "mysql"],
  bacula: ["postgres", "mysql"],
  freeradius: ["postgres", "mysql", "sqlite"],
  ejabberd: ["postgres", "mysql", "sqlite"],
  gammu: ["postgres", "mysql", "sqlite"],
  kamailio: ["postgres", "mysql", "sqlite"],
  rt: ["postgres", "mysql", "sqlite"],
  zoneminder: ["mysql"],
  phpmyadmin: ["mysql"],
  cacti: ["mysql"],
};

type Step = "read" | "dbml" | "create" | "import" | "alter" | "script";

/** "project/engine/step": the fault that still makes that step fail. */
const KNOWN: Record<string, string> = {};

const { read, run, empty, alterTo, sqliteFile, missingSequences } = liveDatabases(WORK);

const reads = new Map<string, Promise<Schema>>();
function live(project: string, engine: Engine): Promise<Schema> {
  const key = `${engine}-${project}`;
  if (!reads.has(key)) reads.set(key, read(engine, project));
  return reads.get(key)!;
}

const steps: Record<Step, (project: string, engine: Engine) => Promise<void>> = {
  async read(project, engine) {
    const schema = await live(project, engine);
    expect(schema.tables.length).toBeGreaterThan(0);
    const output = await run(engine, project, readers[engine].sql());
    // Index names are left out (a unique constraint's index has the constraint's), and so is whether an
    // auto-increment column has a default: its sequence's is one in the catalog, none in the model. A
    // unique column with its unique index is one key; integer display widths say nothing.
    const comparable = (catalog: Catalog) => ({
      ...catalog,
      tables: Object.fromEntries(
        Object.entries(catalog.tables).map(([id, t]) => [
          id,
          {
            ...t,
            indexNames: [],
            uniques: [...new Set(t.uniques)],
            columns: t.columns.map((c) => ({
              ...c,
              type: c.type
                .replace(/^((?:tiny|small|medium|big)?int)\(\d+\) ?/, "$1 ")
                .trim()
                .toLowerCase(),
              hasDefault: increments.has(`${id}.${c.name}`) ? undefined : c.hasDefault,
            })),
          },
        ]),
      ),
    });
    const increments = new Set(
      schema.tables.flatMap((t) =>
        t.columns.filter((c) => c.increment).map((c) => `${engine === "postgres" ? t.id : t.name}.${c.name}`),
      ),
    );
    const want = expectedCatalog(asCatalogSees(schema), engine);
    // The SQLite reader carries no checks: it lists each one as not carried instead.
    if (engine === "sqlite") {
      for (const [name, table] of Object.entries(want.tables))
        table.checks = (schema.notCarried ?? []).filter((n) => n.kind === "check" && n.table === name).length;
    }
    expect(comparable(readers[engine].back(output).catalog)).toEqual(comparable(want));
  },

  async dbml(project, engine) {
    const schema = await live(project, engine);
    expect(changes(schema, documentOf(schema), engine)).toEqual([]);
    // As the database import opens it.
    expect(changes(schema, documentOf(keysWrittenOnce(schema, engine)), engine)).toEqual([]);
  },

  async create(project, engine) {
    const schema = await live(project, engine);
    const { sql } = generateDdl(documentOf(schema), engine);
    await empty(engine, "created");
    await run(engine, "created", sql);
    expect(changes(schema, await read(engine, "created"), engine), sql).toEqual([]);
    expect(await missingSequences(engine, "created"), sql).toEqual([]);
  },

  async import(project, engine) {
    const schema = await live(project, engine);
    const dump = readFileSync(join(WORK, `${project}.${engine}.sql`), "utf8");
    const imported = await importDump(dump, engine);
    // The document the import opens: each key once, and to the diff the live schema.
    const document = documentOf(keysWrittenOnce(imported, engine));
    expect(changes(schema, document, engine)).toEqual([]);
    if (engine === "sqlite") expect(imported.notCarried).toEqual(schema.notCarried);
    const doc = buildDesignDoc(document, {}, { generatedAt: "2024-01-01T00:00:00Z" });
    for (const table of doc.tables) expect(table.indexes.filter((i) => i.pk).length, table.id).toBeLessThanOrEqual(1);
  },

  async script(project, engine) {
    const schema = await live(project, engine);
    const script = readFileSync(join(CORPUS, project, `${engine}.sql`), "utf8");
    const imported = await importDump(script, engine);
    expect(changes(schema, documentOf(keysWrittenOnce(imported, engine)), engine)).toEqual([]);
    // The core's DDL import reads its database as the live read does; the script's views and triggers too.
    if (engine === "sqlite") expect(imported.notCarried).toEqual(schema.notCarried);
  },

  async alter(project, engine) {
    const schema = await live(project, engine);
    await empty(engine, "altered");
    await alterTo(engine, (before) => {
      expect(before.tables).toEqual([]);
      return documentOf(schema);
    });
  },
};

/**
 * The schema in the catalog readers' terms: MySQL's index made for a foreign key by itself (named
 * after the key) is left out. (A key text is its column, with MySQL's prefix and order: see
 * `expectedCatalog`.)
 */
function asCatalogSees(schema: Schema): Schema {
  const fkNames = new Set(schema.refs.map((r) => r.name));
  return {
    ...schema,
    tables: schema.tables.map((t) => ({
      ...t,
      indexes: t.indexes.filter((i) => i.unique || i.pk || !fkNames.has(i.name)),
    })),
  };
}

const cases = Object.entries(PROJECTS).flatMap(([project, engines]) =>
  engines.flatMap((engine) => (Object.keys(steps) as Step[]).map((step) => ({ project, engine, step }))),
);

describe.skipIf(WORK === "")("schemas projects ship", () => {
  it("every database of the script is there", () => {
    for (const { project, engine } of cases) {
      if (engine === "sqlite") expect(() => readFileSync(sqliteFile(project))).not.toThrow();
    }
  });

  for (const { project, engine, step } of cases) {
    const key = `${project}/${engine}/${step}`;
    const known = KNOWN[key];
    if (known) it.fails(`${key} (still fails: ${known})`, () => steps[step](project, engine), STEP_TIMEOUT_MS);
    else it(key, () => steps[step](project, engine), STEP_TIMEOUT_MS);
  }
});

it.runIf(WORK === "")("every listed difference names a step that exists", () => {
  const keys = new Set(cases.map(({ project, engine, step }) => `${project}/${engine}/${step}`));
  expect(Object.keys(KNOWN).filter((k) => !keys.has(k))).toEqual([]);
});
