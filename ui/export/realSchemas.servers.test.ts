// Schemas another tool made, on the real engines: Django's migrations of its
// own apps and of a small app (tests/integration/real_schemas.sh runs them and
// saves a profile for every database). For each engine the live schema, read
// through quarvel-invoke as the app reads it, goes the user's ways:
// - printed as DBML and parsed, its CREATE script runs in an empty database
//   whose schema then reads back to no change in the diff;
// - the ALTER script from that empty database to the document passes the
//   core's checker, runs through apply_migration and reads back the same way;
// - the engine's dump of the same database, through the SQL-file import,
//   gives the live reader's schema.
// Without QUARVEL_REAL_SCHEMAS (the script's work directory) it skips.
import { execFile } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { normalizeType, parseDbml, printDbml, type Dialect, type Schema } from "../dbml";
import { buildDiffReview, diffSchemas } from "../diff";
import { lite, my, pg, type MyServer, type PgServer } from "../diff/fixtures/catalog";
import { summary } from "../diff/testing";
import { importSql } from "../import/importSql";
import { withoutEngineTables } from "../import/sqliteSchema";
import { generateDdl } from "./ddl";

const WORK = process.env.QUARVEL_REAL_SCHEMAS ?? "";
const INVOKE = process.env.QUARVEL_INVOKE ?? "";
/** One engine's whole journey, on a slow machine: reads, scripts, an import of a dump. */
const ENGINE_TIMEOUT_MS = 240_000;
const INVOKE_TIMEOUT_MS = 60_000;

type Engine = Extract<Dialect, "postgres" | "mysql" | "sqlite">;
const ENGINES: Engine[] = ["postgres", "mysql", "sqlite"];

function invoke<T>(command: string, args: unknown): Promise<T> {
  return new Promise((resolve, reject) => {
    execFile(
      INVOKE,
      [command, JSON.stringify(args)],
      { encoding: "utf8", timeout: INVOKE_TIMEOUT_MS, maxBuffer: 64 << 20 },
      (error, stdout, stderr) => {
        if (error) reject(new Error(`${command} failed: ${stdout}${stderr}`, { cause: error }));
        else resolve(JSON.parse(stdout) as T);
      },
    );
  });
}

function schemasOf(engine: Engine, database: string): string[] {
  return engine === "postgres" ? ["public"] : engine === "mysql" ? [database] : ["main"];
}

function read(engine: Engine, database: string): Promise<Schema> {
  return invoke<Schema>("introspect", { profileId: `${engine}-${database}`, schemas: schemasOf(engine, database) });
}

const pgServer = (): PgServer => ({
  host: process.env.QUARVEL_PG_HOST!,
  port: process.env.QUARVEL_PG_PORT!,
  user: process.env.QUARVEL_PG_USER!,
  password: process.env.QUARVEL_PG_PASSWORD!,
});
const myServer = (): MyServer => ({
  host: process.env.QUARVEL_MY_HOST!,
  port: process.env.QUARVEL_MY_PORT!,
  user: process.env.QUARVEL_MY_USER!,
  password: process.env.QUARVEL_MY_PASSWORD!,
});

/** Empties a target database (a test may run again on the same servers). */
async function empty(engine: Engine, database: string): Promise<void> {
  if (engine === "postgres") await pg.exec(pgServer(), database, "DROP SCHEMA public CASCADE;\nCREATE SCHEMA public;");
  else if (engine === "mysql")
    await my.exec(myServer(), "", `DROP DATABASE ${database};\nCREATE DATABASE ${database};`);
  else {
    rmSync(join(WORK, `${database}.db`), { force: true });
    await lite.exec(join(WORK, `${database}.db`), "VACUUM;");
  }
}

async function run(engine: Engine, database: string, sql: string): Promise<void> {
  if (engine === "postgres") await pg.exec(pgServer(), database, sql);
  else if (engine === "mysql") await my.exec(myServer(), database, sql);
  else await lite.exec(join(WORK, `${database}.db`), `PRAGMA foreign_keys = ON;\n${sql}`);
}

/** The DBML document a user keeps of a schema: printed, then parsed back. */
function documentOf(schema: Schema): Schema {
  const { schema: doc, diagnostics } = parseDbml(printDbml(schema));
  expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  return doc;
}

function changes(before: Schema, after: Schema, engine: Engine): string[] {
  return diffSchemas(before, after, engine).map(summary);
}

/**
 * Reads the "altered" database, lets `edit` make the document from that
 * schema, and applies the ALTER script between them through the core's
 * checker: it must apply and read back as the document.
 */
async function alterTo(engine: Engine, edit: (before: Schema) => Schema): Promise<{ warnings: string[] }> {
  const profileId = `${engine}-altered`;
  const schemas = schemasOf(engine, "altered");
  const { schema: before, fingerprint } = await invoke<{ schema: Schema; fingerprint: string }>(
    "introspect_with_fingerprint",
    { profileId, schemas },
  );
  const document = edit(before);
  const { alter } = buildDiffReview(before, document, engine, []);
  const result = await invoke<{ status: string; error?: string; after: Schema }>("apply_migration", {
    profileId,
    schemas,
    sql: alter.sql,
    baseFingerprint: fingerprint,
  });
  expect({ status: result.status, error: result.error }, alter.sql).toEqual({ status: "applied", error: undefined });
  expect(changes(document, result.after, engine), alter.sql).toEqual([]);
  return { warnings: alter.warnings.map((w) => w.message) };
}

describe.skipIf(WORK === "")("schemas Django made", () => {
  it.each(ENGINES)(
    "%s: the CREATE script of the live schema builds the same schema",
    async (engine) => {
      const live = await read(engine, "corpus");
      expect(live.tables.map((t) => t.name)).toContain("auth_user");
      const { sql, warnings } = generateDdl(documentOf(live), engine);
      // What a serial column's sequence default becomes is the one thing said.
      expect(warnings.filter((w) => !w.endsWith(": default omitted for auto-increment column."))).toEqual([]);
      await empty(engine, "created");
      await run(engine, "created", sql);
      expect(changes(live, await read(engine, "created"), engine), sql).toEqual([]);
      if (engine === "postgres") {
        // Django's indexes for LIKE lookups keep their operator class here, and say so where it cannot go.
        expect(sql).toContain("USING btree (name varchar_pattern_ops);");
        expect(generateDdl(documentOf(live), "mysql").warnings).toContain(
          "shapes_author.shapes_author_name_dfde6b55_like: operator class varchar_pattern_ops omitted in mysql.",
        );
      }
    },
    ENGINE_TIMEOUT_MS,
  );

  it.each(ENGINES)(
    "%s: the ALTER script from an empty database is admitted, runs and builds the same schema",
    async (engine) => {
      const live = await read(engine, "corpus");
      await empty(engine, "altered");
      const { warnings } = await alterTo(engine, (before) => {
        expect(before.tables).toEqual([]);
        return documentOf(live);
      });
      expect(warnings.filter((m) => !m.endsWith(": default omitted for auto-increment column."))).toEqual([]);
    },
    ENGINE_TIMEOUT_MS,
  );

  // MySQL names a column's UNIQUE after the column, not as the generated name.
  it.each(["mysql"] as const)(
    "%s: a column's unique key taken off in the document drops under the name the database gave it",
    async (engine) => {
      await empty(engine, "altered");
      await run(engine, "altered", generateDdl(documentOf(await read(engine, "corpus")), engine).sql);
      // Django's auth_group.name is UNIQUE in its column; the CREATE script writes it so as well.
      await alterTo(engine, (before) => {
        const document = documentOf(before);
        const group = document.tables.find((t) => t.name === "auth_group")!;
        group.columns = group.columns.map((c) => (c.name === "name" ? { ...c, unique: false } : c));
        group.indexes = group.indexes.filter((i) => !(i.unique && !i.pk && i.parts.length === 1));
        return document;
      });
    },
    ENGINE_TIMEOUT_MS,
  );

  it.each(ENGINES)(
    "%s: the dump through the SQL-file import gives the live schema",
    async (engine) => {
      const live = await read(engine, "corpus");
      const dump = readFileSync(join(WORK, `corpus.${engine}.sql`), "utf8");
      let imported: Schema;
      if (engine === "sqlite") {
        imported = await invoke<Schema>("sqlite_ddl_to_schema", { sql: withoutEngineTables(dump) });
      } else {
        const result = await importSql(dump, engine);
        // Everything the dump holds besides tables, keys, indexes and comments is left out on purpose.
        expect(result.skipped.filter((s) => !s.reason.startsWith("Statement is outside"))).toEqual([]);
        imported = result.schema;
      }
      // SQLite's import evaluates the file and reads it back in a form of its own: keys as column
      // settings, references on their columns. The diff below takes them as the same keys.
      if (engine !== "sqlite") expect(facts(imported, engine)).toEqual(facts(live, engine));
      // As the diff tab compares them: the imported document against the database.
      expect(changes(live, documentOf(imported), engine)).toEqual([]);
    },
    ENGINE_TIMEOUT_MS,
  );
});

/** No action said is NO ACTION, which MySQL takes as RESTRICT (and reports so). */
function action(value: string | undefined, engine: Engine): string {
  const a = value ?? "no action";
  return engine === "mysql" && a === "restrict" ? "no action" : a;
}

/**
 * What a schema says of each table, in the terms both sides share. Left out
 * on purpose: an index method the file does not name (the reader names the
 * engine's default, btree, which the diff takes it for), the order of
 * indexes and references (the reader sorts them by name), reference ids and
 * the `inline` mark (the SQLite import writes its references on columns).
 */
function facts(schema: Schema, engine: Engine) {
  return Object.fromEntries(
    schema.tables.map((t) => [
      t.id,
      {
        columns: t.columns.map((c) => ({
          name: c.name,
          type: c.type.raw,
          normalized: normalizeType(c.type, engine),
          pk: c.pk,
          notNull: c.notNull,
          unique: c.unique,
          increment: c.increment,
          default: c.default,
        })),
        indexes: t.indexes
          .map((i) => ({ name: i.name, parts: i.parts, unique: i.unique, pk: i.pk }))
          .sort((a, b) => (a.name ?? "").localeCompare(b.name ?? "")),
        checks: t.checks
          .map((c) => ({ name: c.name, expression: c.expression }))
          .sort((a, b) => (a.name ?? "").localeCompare(b.name ?? "")),
        refs: schema.refs
          .map((r) => {
            const childIsTo = r.cardinality === "1-n" || (r.cardinality === "1-1" && !r.inline);
            const [child, parent] = childIsTo ? [r.to, r.from] : [r.from, r.to];
            return {
              name: r.name,
              child,
              parent,
              onDelete: action(r.onDelete, engine),
              onUpdate: action(r.onUpdate, engine),
            };
          })
          .filter((r) => r.child.table === t.id)
          .sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b))),
      },
    ]),
  );
}
