// Support for the tests on schemas other tools made, on the real servers that
// an integration script started and saved a profile for: `<engine>-<database>`,
// SQLite databases as `<database>.db` in the script's work directory.
import { execFile } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { expect } from "vitest";
import { nextvalSequence, parseDbml, printDbml, type Dialect, type Schema } from "../dbml";
import { buildDiffReview, diffSchemas, migrationSql, type RenameDecision } from "../diff";
import { lite, my, type MyServer, pg, type PgServer } from "../diff/fixtures/catalog";
import { summary } from "../diff/testing";
import { importSql } from "../import/importSql";
import { sqliteSchemaText, withDependents } from "../import/sqliteSchema";

const INVOKE_TIMEOUT_MS = 120_000;

export type Engine = Extract<Dialect, "postgres" | "mysql" | "sqlite">;

export const pgServer = (): PgServer => ({
  host: process.env.QUARVEL_PG_HOST!,
  port: process.env.QUARVEL_PG_PORT!,
  user: process.env.QUARVEL_PG_USER!,
  password: process.env.QUARVEL_PG_PASSWORD!,
});
export const myServer = (): MyServer => ({
  host: process.env.QUARVEL_MY_HOST!,
  port: process.env.QUARVEL_MY_PORT!,
  user: process.env.QUARVEL_MY_USER!,
  password: process.env.QUARVEL_MY_PASSWORD!,
});

/**
 * Applies the ALTER script from `from` (the live read of `<engine>-<database>` when absent) to
 * `target` through the core's checker, which must apply it; answers the database read back after it,
 * and the script.
 */
export async function applyScript(
  engine: Engine,
  database: string,
  target: Schema,
  renames: RenameDecision[] = [],
  from?: Schema,
  schemas = schemasOf(engine, database),
): Promise<{ after: Schema; script: string }> {
  const profileId = `${engine}-${database}`;
  const live = await invoke<{ schema: Schema; fingerprint: string }>("introspect_with_fingerprint", {
    profileId,
    schemas,
  });
  const compared = from ?? live.schema;
  const script = migrationSql(
    diffSchemas(compared, target, engine, { renames }),
    engine,
    target,
    compared.notCarried,
  ).sql;
  const result = await invoke<{ status: string; error?: string; after?: Schema }>("apply_migration", {
    profileId,
    schemas,
    sql: script,
    baseFingerprint: live.fingerprint,
  });
  expect({ status: result.status, error: result.error }, script).toEqual({ status: "applied", error: undefined });
  return { after: result.after!, script };
}

/** Expects `a` and `b` to compare as one schema both ways, showing `script` on a failure. */
export function expectSame(a: Schema, b: Schema, engine: Engine, script: string): void {
  expect(changes(a, b, engine), script).toEqual([]);
  expect(changes(b, a, engine), script).toEqual([]);
}

/** Calls one command of quarvel-invoke, the call on its standard input: a schema is longer than an argument may be. */
export function invoke<T>(command: string, args: unknown): Promise<T> {
  return new Promise((resolve, reject) => {
    const child = execFile(
      process.env.QUARVEL_INVOKE ?? "",
      [],
      { encoding: "utf8", timeout: INVOKE_TIMEOUT_MS, maxBuffer: 64 << 20 },
      (error, stdout, stderr) => {
        const answer = error ? undefined : (JSON.parse(stdout) as { ok: boolean; value: T });
        if (answer?.ok) resolve(answer.value);
        else reject(new Error(`${command} failed: ${stdout}${stderr}`, { cause: error }));
      },
    );
    child.stdin?.end(`${JSON.stringify({ id: 1, cmd: command, args })}\n`);
  });
}

export function schemasOf(engine: Engine, database: string): string[] {
  return engine === "postgres" ? ["public"] : engine === "mysql" ? [database] : ["main"];
}

/** The DBML document a user keeps of a schema: printed, then parsed back. */
export function documentOf(schema: Schema): Schema {
  const { schema: doc, diagnostics } = parseDbml(printDbml(schema));
  expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  return doc;
}

export function changes(before: Schema, after: Schema, engine: Engine): string[] {
  return diffSchemas(before, after, engine).map(summary);
}

/**
 * The databases of one integration script's work directory. Test files that
 * run side by side apply their ALTER scripts to databases of their own.
 */
export function liveDatabases(work: string, altered = "altered") {
  const sqliteFile = (database: string) => join(work, `${database}.db`);

  const read = (engine: Engine, database: string): Promise<Schema> =>
    invoke<Schema>("introspect", { profileId: `${engine}-${database}`, schemas: schemasOf(engine, database) });

  /** Runs a script in a database with the engine's own client, and answers what it printed. */
  const run = (engine: Engine, database: string, sql: string): Promise<string> => {
    if (engine === "postgres") return pg.exec(pgServer(), database, sql);
    if (engine === "mysql") return my.exec(myServer(), database, sql);
    return lite.exec(sqliteFile(database), `PRAGMA foreign_keys = ON;\n${sql}`);
  };

  /**
   * The sequences a database's defaults draw from that it lacks: a default
   * that names one breaks every insert that takes it. PostgreSQL checks
   * nextval('s'::regclass) when the default is made, but not the form
   * nextval('s'::text), which looks the sequence up at each insert.
   */
  const missingSequences = async (engine: Engine, database: string): Promise<string[]> => {
    if (engine !== "postgres") return [];
    const defaults = await run(
      engine,
      database,
      "SELECT pg_catalog.pg_get_expr(adbin, adrelid) FROM pg_catalog.pg_attrdef;",
    );
    const sequences = [...new Set(defaults.split("\n").flatMap((line) => nextvalSequence(line) ?? []))];
    if (sequences.length === 0) return [];
    const names = sequences.map((s) => `('${s.replace(/'/g, "''")}')`).join(", ");
    const missing = await run(
      engine,
      database,
      `SELECT s FROM (VALUES ${names}) v(s) WHERE pg_catalog.to_regclass(s) IS NULL;`,
    );
    return missing.split("\n").filter((line) => line !== "");
  };

  /** Empties a target database (a test may run again on the same servers). */
  const empty = async (engine: Engine, database: string): Promise<void> => {
    if (engine === "postgres")
      await pg.exec(pgServer(), database, "DROP SCHEMA public CASCADE;\nCREATE SCHEMA public;");
    else if (engine === "mysql")
      await my.exec(myServer(), "", `DROP DATABASE ${database};\nCREATE DATABASE ${database};`);
    else {
      rmSync(sqliteFile(database), { force: true });
      await lite.exec(sqliteFile(database), "VACUUM;");
    }
  };

  /**
   * Reads the `altered` database, lets `edit` make the document from that
   * schema, and applies the ALTER script between them through the core's
   * checker: it must apply and read back as the document.
   */
  const alterTo = async (engine: Engine, edit: (before: Schema) => Schema): Promise<{ warnings: string[] }> => {
    const profileId = `${engine}-${altered}`;
    const schemas = schemasOf(engine, altered);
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
    expect(await missingSequences(engine, altered), alter.sql).toEqual([]);
    return { warnings: alter.warnings.map((w) => w.message) };
  };

  return { read, run, empty, alterTo, sqliteFile, missingSequences };
}

/**
 * An engine's dump through the import a user would take for it: SQLite's file is evaluated and read
 * back, the others' parsed. Everything a dump holds besides tables, keys, indexes and comments is
 * left out on purpose; anything else skipped fails the test.
 */
export async function importDump(dump: string, engine: Engine): Promise<Schema> {
  let result: { schema: Schema; skipped: { reason: string }[] };
  if (engine === "sqlite") {
    const { sql, skipped, dependents } = sqliteSchemaText(dump);
    result = { schema: withDependents(await invoke<Schema>("sqlite_ddl_to_schema", { sql }), dependents), skipped };
  } else result = await importSql(dump, engine);
  expect(result.skipped.filter((s) => !s.reason.startsWith("Statement is outside"))).toEqual([]);
  return result.schema;
}
