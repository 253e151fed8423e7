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
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { normalizeType, type Schema } from "../dbml";
import { importSql, OUTSIDE_SUPPORTED_DDL } from "../import/importSql";
import { generateDdl } from "./ddl";
import { changes, documentOf, type Engine, importDump, invoke, liveDatabases } from "./testing";

const WORK = process.env.QUARVEL_REAL_SCHEMAS ?? "";
/** One engine's whole journey, on a slow machine: reads, scripts, an import of a dump. */
const ENGINE_TIMEOUT_MS = 240_000;

const ENGINES: Engine[] = ["postgres", "mysql", "sqlite"];
const { read, run, empty, alterTo } = liveDatabases(WORK);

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
      const imported = await importDump(dump, engine);
      // SQLite's import evaluates the file and reads it back in a form of its own: keys as column
      // settings, references on their columns. The diff below takes them as the same keys.
      if (engine !== "sqlite") expect(facts(imported, engine)).toEqual(facts(live, engine));
      // As the diff tab compares them: the imported document against the database.
      expect(changes(live, documentOf(imported), engine)).toEqual([]);
    },
    ENGINE_TIMEOUT_MS,
  );

  // Django's migrations of its own apps and the small app, each as sqlmigrate writes it once the ones
  // before have run: tables made, then columns retyped, made optional and dropped, keys added apart.
  it.each(["postgres", "mysql"] as const)(
    "%s: the migrations' own SQL through the SQL-file import gives what the server makes of it",
    async (engine) => {
      const sql = readFileSync(join(WORK, `migrations.${engine}.sql`), "utf8");
      await empty(engine, "created");
      await run(engine, "created", sql);
      const live = await read(engine, "created");
      const { schema, skipped } = await importSql(sql, engine);
      // What is left out holds no schema: transactions, SET CONSTRAINTS, a data fix.
      expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
      // MariaDB keeps a JSON column as LONGTEXT with a check of its own that the text is JSON; MySQL
      // keeps JSON itself, and the import cannot tell which server the file was written for.
      const json = engine === "mysql" ? ["column alter shapes_author.profile"] : [];
      expect(changes(live, documentOf(schema), engine)).toEqual(json);
    },
    ENGINE_TIMEOUT_MS,
  );

  // Written by hand: bare names after SET search_path, keys and checks the server names, renames after them.
  it(
    "postgres: a hand-written script and its pg_dump through the SQL-file import give what the server made",
    async () => {
      const live = await invoke<Schema>("introspect", {
        profileId: "postgres-handmade",
        schemas: ["public", "shop", "later"],
      });
      expect(live.tables.map((t) => t.id).sort()).toEqual([
        "later.slate",
        "old_tag",
        "pk_named",
        "pk_swapped",
        "pk_widened",
        "plain",
        "q",
        "qq",
        "rack",
        "shop.box",
        "shop.ledger",
        "shop.note",
        "shop.purchases",
        "shop.stamp",
        "shop.users",
        "tag",
        "twice",
        "users",
      ]);
      const script = readFileSync(join(WORK, "handmade.script.sql"), "utf8");
      const dump = readFileSync(join(WORK, "handmade.postgres.sql"), "utf8");
      for (const sql of [script, dump]) {
        const { schema, skipped } = await importSql(sql, "postgres");
        expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
        // The script's types are as written (serial, int); the names are the server's.
        expect(names(schema)).toEqual(names(live));
        expect(changes(live, documentOf(schema), "postgres")).toEqual([]);
      }
      expect(facts(await importDump(dump, "postgres"), "postgres")).toEqual(facts(live, "postgres"));
    },
    ENGINE_TIMEOUT_MS,
  );
  // Written by hand: foreign keys declared again between the same columns, keys the server names.
  it(
    "mysql: a hand-written script and its mariadb-dump through the SQL-file import give what the server made",
    async () => {
      const live = await read("mysql", "handmade");
      expect(live.tables.map((t) => t.id).sort()).toEqual([
        "E4",
        "a",
        "b",
        "c9",
        "d1",
        "d3",
        "e1",
        "e3",
        "selfish",
        "u",
      ]);
      const dump = readFileSync(join(WORK, "handmade.mysql.sql"), "utf8");
      for (const sql of [readFileSync(join(WORK, "handmade.mysql.script.sql"), "utf8"), dump]) {
        const { schema, skipped } = await importSql(sql, "mysql");
        expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
        expect(names(schema)).toEqual(names(live));
        expect(changes(live, documentOf(schema), "mysql")).toEqual([]);
      }
      expect(facts(await importDump(dump, "mysql"), "mysql")).toEqual(facts(live, "mysql"));
    },
    ENGINE_TIMEOUT_MS,
  );
});

/**
 * Each table's keys, checks and references by the names the server gave them, and which keys are
 * constraints. A primary key of one column that the column's flag says is left to the diff: a
 * script's import holds it as the flag alone.
 */
function names(schema: Schema) {
  const flagged = (t: Schema["tables"][number], i: Schema["tables"][number]["indexes"][number]) => {
    const sole = i.parts.length === 1 && "column" in i.parts[0] ? i.parts[0].column : undefined;
    const column = t.columns.find((c) => c.name === sole);
    return column !== undefined && i.pk && column.pk;
  };
  return Object.fromEntries(
    schema.tables.map((t) => [
      t.id,
      [
        ...t.indexes.filter((i) => !flagged(t, i)).map((i) => `${i.name}${i.constraint ? " constraint" : ""}`),
        ...t.checks.map((c) => `check ${c.name}`),
        ...schema.refs.filter((r) => r.from.table === t.id).map((r) => `ref ${r.name} ${r.to.table}`),
      ].sort(),
    ]),
  );
}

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
          .map((i) => ({ name: i.name, parts: i.parts, unique: i.unique, pk: i.pk, constraint: i.constraint ?? false }))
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
