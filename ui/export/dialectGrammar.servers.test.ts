// The table of what each engine's grammar can say (src/dialects/forms/<engine>.json,
// which the core's reader tests walk too), walked on the real servers
// (tests/integration/dialect_rules.sh): each row's script makes its tables in
// an empty database, and the read of it goes through the five steps:
// 1. read: a carried form leaves nothing in the read's list of what it could
//    not carry; a listed one is in it, under the row's text;
// 2. dbml: printed and parsed back, the same schema;
// 3. import: the engine's dump through the SQL-file import (the core's DDL
//    import for SQLite) is the same schema, and lists what the read lists;
// 4. create: the CREATE script runs in an empty database and reads back the same;
// 5. alter: the ALTER script from an empty database is admitted, runs and reads back the same.
// A row's `fails` names the steps that still fail and why: they must still
// fail, so that a mended one comes off the row. Without QUARVEL_DIALECT_RULES it skips.
import { execFile } from "node:child_process";
import { describe, expect, it } from "vitest";
import mysqlForms from "../../src/dialects/forms/mysql.json";
import postgresForms from "../../src/dialects/forms/postgres.json";
import sqliteForms from "../../src/dialects/forms/sqlite.json";
import { keysWrittenOnce, type Schema } from "../dbml";
import { importSql } from "../import/importSql";
import { withoutEngineTables } from "../import/sqliteSchema";
import { generateDdl } from "./ddl";
import { changes, documentOf, type Engine, invoke, liveDatabases, myServer, pgServer } from "./testing";

const WORK = process.env.QUARVEL_DIALECT_RULES ?? "";
/** One row's five steps on a slow machine. */
const ROW_TIMEOUT_MS = 120_000;
const DUMP_TIMEOUT_MS = 60_000;

const STEPS = ["read", "dbml", "import", "create", "alter"] as const;
type Step = (typeof STEPS)[number];

interface Form {
  form: string;
  sql: string;
  /** The text the read lists the form under; absent when the model carries it. */
  reported?: string;
  fails?: Partial<Record<Step, string>>;
}

const forms: Record<Engine, readonly Form[]> = {
  postgres: postgresForms.forms,
  mysql: mysqlForms.forms,
  sqlite: sqliteForms.forms,
};

// Not the literal test's "created" and "altered": the two files run side by side.
const CREATED = "walk_created";
const ALTERED = "walk_altered";
const { read, run, empty, alterTo, sqliteFile, missingSequences } = liveDatabases(WORK, ALTERED);

function dump(engine: Engine): Promise<string> {
  const [cmd, args, env] =
    engine === "postgres"
      ? [
          "pg_dump",
          ["-s", "-h", pgServer().host, "-p", pgServer().port, "-U", pgServer().user, "walk"],
          { PGPASSWORD: pgServer().password },
        ]
      : engine === "mysql"
        ? [
            "mariadb-dump",
            [
              "--no-defaults",
              "--skip-ssl",
              "--no-data",
              "-h",
              myServer().host,
              "-P",
              myServer().port,
              "-u",
              myServer().user,
              "walk",
            ],
            { MYSQL_PWD: myServer().password },
          ]
        : ["sqlite3", [sqliteFile("walk"), ".schema"], {}];
  return new Promise((resolve, reject) =>
    execFile(
      cmd,
      args,
      { env: { ...process.env, ...env }, timeout: DUMP_TIMEOUT_MS, maxBuffer: 16 << 20 },
      (error, stdout, stderr) => (error ? reject(new Error(`${cmd}: ${stderr}`, { cause: error })) : resolve(stdout)),
    ),
  );
}

async function imported(engine: Engine): Promise<Schema> {
  const text = await dump(engine);
  if (engine === "sqlite") return invoke<Schema>("sqlite_ddl_to_schema", { sql: withoutEngineTables(text) });
  const result = await importSql(text, engine);
  expect(result.skipped.filter((s) => !s.reason.startsWith("Statement is outside"))).toEqual([]);
  return result.schema;
}

async function walk(engine: Engine, { sql, reported }: Form): Promise<Partial<Record<Step, string>>> {
  const listed = reported !== undefined;
  await empty(engine, "walk");
  await run(engine, "walk", sql);
  const made = await read(engine, "walk");
  const steps: Record<Step, () => Promise<void>> = {
    async read() {
      const what = (made.notCarried ?? []).map((n) => n.what);
      if (listed) expect(what).toContain(reported);
      else expect(what).toEqual([]);
    },
    async dbml() {
      expect(changes(made, documentOf(made), engine)).toEqual([]);
    },
    async import() {
      const schema = await imported(engine);
      expect(changes(made, documentOf(keysWrittenOnce(schema, engine)), engine)).toEqual([]);
      // What it could not carry, in the read's words, on the same objects.
      const entries = (list: Schema["notCarried"]) =>
        (list ?? []).map((n) => `${n.kind} ${n.table}.${n.name}: ${n.what}`);
      expect(entries(schema.notCarried)).toEqual(entries(made.notCarried));
    },
    async create() {
      const { sql: script } = generateDdl(documentOf(made), engine);
      await empty(engine, CREATED);
      await run(engine, CREATED, script);
      expect(changes(made, await read(engine, CREATED), engine), script).toEqual([]);
      expect(await missingSequences(engine, CREATED), script).toEqual([]);
    },
    async alter() {
      await empty(engine, ALTERED);
      await alterTo(engine, () => documentOf(made));
    },
  };
  const failed: Partial<Record<Step, string>> = {};
  for (const [step, check] of Object.entries(steps) as Array<[Step, () => Promise<void>]>) {
    try {
      await check();
    } catch (error) {
      // The assertion or the server's last words, not the script a message may open with.
      const lines = (error instanceof Error ? error.message : String(error)).trim().split("\n");
      failed[step] = lines[lines.length - 1];
    }
  }
  return failed;
}

describe.skipIf(WORK === "")("what each engine's grammar says, walked", () => {
  for (const engine of ["postgres", "mysql", "sqlite"] as const) {
    for (const row of forms[engine]) {
      it(
        `${engine}/${row.form} (${row.reported === undefined ? "carried" : "listed"})`,
        async () => {
          const failed = await walk(engine, row);
          // The steps that fail are the known ones: a mended one comes off the row, a new one is a fault.
          expect(Object.keys(failed).sort(), JSON.stringify(failed, null, 1)).toEqual(
            Object.keys(row.fails ?? {}).sort(),
          );
        },
        ROW_TIMEOUT_MS,
      );
    }
  }
});

it.runIf(WORK === "")("every row's known failures are steps of the walk, each with its reason", () => {
  const odd = (["postgres", "mysql", "sqlite"] as const).flatMap((engine) =>
    forms[engine].flatMap((row) =>
      Object.entries(row.fails ?? {})
        .filter(([step, why]) => !(STEPS as readonly string[]).includes(step) || !why)
        .map(([step]) => `${engine}/${row.form}: ${step}`),
    ),
  );
  expect(odd).toEqual([]);
});
