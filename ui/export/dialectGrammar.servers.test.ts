// The table of what each engine's grammar can say (ui/dbml/dialectGrammar.ts),
// walked on the real servers (tests/integration/dialect_rules.sh): each row's
// script makes its table in an empty database, and the read of it goes
// through the five steps:
// 1. read: a carried form leaves nothing in the read's list of what it could
//    not carry; a listed one is in it;
// 2. dbml: printed and parsed back, the same schema;
// 3. import: the engine's dump through the SQL-file import (the core's DDL
//    import for SQLite) is the same schema, and lists a listed form too;
// 4. create: the CREATE script runs in an empty database and reads back the same;
// 5. alter: the ALTER script from an empty database is admitted, runs and reads back the same.
// `KNOWN` names, per row, the steps that still fail and why: they must still
// fail, so that a mended one comes off the list. Without QUARVEL_DIALECT_RULES it skips.
import { execFile } from "node:child_process";
import { describe, expect, it } from "vitest";
import { dialectGrammar, keysWrittenOnce, type Schema } from "../dbml";
import { importSql } from "../import/importSql";
import { withoutEngineTables } from "../import/sqliteSchema";
import { generateDdl } from "./ddl";
import { changes, documentOf, type Engine, invoke, liveDatabases, myServer, pgServer } from "./testing";

const WORK = process.env.QUARVEL_DIALECT_RULES ?? "";
/** One row's five steps on a slow machine. */
const ROW_TIMEOUT_MS = 120_000;
const DUMP_TIMEOUT_MS = 60_000;

type Step = "read" | "dbml" | "import" | "create" | "alter";

/** "engine/form" → the steps that still fail, with the fault. */
const FREE_SEQUENCE =
  "the sequence is listed, not carried, so the script's nextval default names a sequence the new database lacks (and the checker refuses nextval)";
const MARIADB_KEY_TEXT =
  "the MariaDB reader lists a key's prefix length and DESC as not carried until the SQL-file import and the catalog comparison take them as key text";
const KNOWN: Record<string, Partial<Record<Step, string>>> = {
  "postgres/DEFAULT nextval of a sequence the column does not own": {
    create: FREE_SEQUENCE,
    alter: FREE_SEQUENCE,
  },
  "mysql/key prefix length": { read: MARIADB_KEY_TEXT },
  "mysql/key DESC": { read: MARIADB_KEY_TEXT },
};

const { read, run, empty, alterTo, sqliteFile } = liveDatabases(WORK);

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

async function walk(engine: Engine, sql: string, listed: boolean): Promise<Partial<Record<Step, string>>> {
  await empty(engine, "walk");
  await run(engine, "walk", sql);
  const made = await read(engine, "walk");
  const steps: Record<Step, () => Promise<void>> = {
    async read() {
      expect((made.notCarried ?? []).length > 0).toBe(listed);
    },
    async dbml() {
      expect(changes(made, documentOf(made), engine)).toEqual([]);
    },
    async import() {
      const schema = await imported(engine);
      expect(changes(made, documentOf(keysWrittenOnce(schema, engine)), engine)).toEqual([]);
      expect((schema.notCarried ?? []).length > 0).toBe(listed);
    },
    async create() {
      const { sql: script } = generateDdl(documentOf(made), engine);
      await empty(engine, "created");
      await run(engine, "created", script);
      expect(changes(made, await read(engine, "created"), engine), script).toEqual([]);
    },
    async alter() {
      await empty(engine, "altered");
      await alterTo(engine, () => documentOf(made));
    },
  };
  const failed: Partial<Record<Step, string>> = {};
  for (const [step, check] of Object.entries(steps) as Array<[Step, () => Promise<void>]>) {
    try {
      await check();
    } catch (error) {
      // The assertion, not the script a message may open with.
      failed[step] = error instanceof Error ? error.message.split("\n").slice(-1)[0] : String(error);
    }
  }
  return failed;
}

describe.skipIf(WORK === "")("what each engine's grammar says, walked", () => {
  for (const engine of ["postgres", "mysql", "sqlite"] as const) {
    for (const row of dialectGrammar[engine]) {
      const key = `${engine}/${row.form}`;
      it(
        `${key} (${row.decision})`,
        async () => {
          const failed = await walk(engine, row.sql, row.decision === "listed");
          // The steps that fail are the known ones: a mended one comes off the list, a new one is a fault.
          expect(Object.keys(failed).sort(), JSON.stringify(failed, null, 1)).toEqual(
            Object.keys(KNOWN[key] ?? {}).sort(),
          );
        },
        ROW_TIMEOUT_MS,
      );
    }
  }
});

it.runIf(WORK === "")("every known difference names a row that exists", () => {
  const keys = new Set(
    (["postgres", "mysql", "sqlite"] as const).flatMap((e) => dialectGrammar[e].map((r) => `${e}/${r.form}`)),
  );
  expect(Object.keys(KNOWN).filter((k) => !keys.has(k))).toEqual([]);
});
