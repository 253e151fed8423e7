// Round trips: create schema A in a real engine, run the generated A→B script,
// read the catalog back and compare it with B. PostgreSQL and MariaDB run when
// the QUARVEL_PG_* / QUARVEL_MY_* variables point at servers (see
// tests/integration/diff_roundtrip.sh); SQLite whenever its client is installed.
// SQL Server cannot run here: its scripts are compared with golden files
// (UPDATE_GOLDEN=1 rewrites them).
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import type { Dialect, Schema } from "../dbml";
import { diffSchemas } from "./diff";
import type { RenameDecision } from "./diff";
import { expectedCatalog, lite, my, namedOnly, pg, readers, testServers } from "./fixtures/catalog";
import type { Catalog, DataCheck, Engine } from "./fixtures/catalog";
import { migrationSql } from "./migration";
import { renameChoices } from "./renames";
import { schemaOf } from "./testing";

const FIXTURES = join(__dirname, "fixtures");

interface Pair {
  name: string;
  engines: Engine[];
  /** The user's ticks in the rename review. */
  overrides?: Record<string, boolean>;
  /** Renames the review does not offer (enums, indexes, references). */
  decisions?: RenameDecision[];
  /** Rows that must survive: a table, a column and its values as text in ascending order. */
  data?: Array<[table: string, column: string, values: string[]]>;
}

const ALL: Engine[] = ["postgres", "mysql", "sqlite"];

const pairs: Pair[] = [
  {
    name: "columns",
    engines: ALL,
    data: [
      ["users", "created_at", ["2020-01-02", "2021-03-04"]],
      ["users", "email", ["ann@example.com", "bob@example.com"]],
      ["users", "country", ["JP", "JP"]],
    ],
  },
  { name: "tables", engines: ALL, data: [["users", "name", ["ann", "bob"]]] },
  { name: "keys", engines: ALL, data: [["invoices", "customer_code", ["C1", "C2"]]] },
  { name: "enums", engines: ALL, data: [["people", "feeling", ["happy", "sad"]]] },
  // MariaDB numbers a column only while a key leads with it.
  { name: "numbering", engines: ["mysql"], data: [["starts", "id", ["10", "20"]]] },
  { name: "checks", engines: ALL, data: [["accounts", "balance", ["5"]]] },
  {
    name: "schemas",
    engines: ["postgres"],
    decisions: [{ kind: "enum", table: "", from: "sales.state", to: "archive.state" }],
    data: [["archive.orders", "total", ["10"]]],
  },
];

function load(pair: Pair) {
  const text = (file: string) => readFileSync(join(FIXTURES, pair.name, file), "utf8");
  const before = schemaOf(text("a.dbml"));
  const after = schemaOf(text("b.dbml"));
  return { before, after, sql: (engine: Engine) => text(`a.${engine}.sql`) };
}

function alterScript(pair: Pair, before: Schema, after: Schema, dialect: Dialect) {
  const chosen = renameChoices(before, after, new Map(Object.entries(pair.overrides ?? {})))
    .filter((c) => c.selected)
    .map((c) => ({ table: c.table, from: c.from, to: c.to }));
  const changes = diffSchemas(before, after, dialect, { renames: [...chosen, ...(pair.decisions ?? [])] });
  return migrationSql(changes, dialect, after);
}

function dataChecks(pair: Pair): DataCheck[] {
  return (pair.data ?? []).map(([table, column]) => ({ table, column }));
}

function dataValues(pair: Pair): string[][] {
  return (pair.data ?? []).map(([, , values]) => values);
}

function expectCatalog(actual: Catalog, after: Schema, engine: Engine, script: string) {
  const expected = expectedCatalog(after, engine);
  expect(namedOnly(actual, expected), `catalog after:\n${script}`).toEqual(expected);
}

const { pg: pgs, my: mys, sqlite } = testServers();

it.runIf(process.env.QUARVEL_DIFF_REQUIRE_SERVERS === "1")("has the servers it was started for", () => {
  expect({ postgres: !!pgs, mariadb: !!mys, sqlite }).toEqual({ postgres: true, mariadb: true, sqlite: true });
});

// Each round trip is one client session: create A, run the script, read the catalog back.
// A failing statement stops the client, which fails the test with the server's message.

describe.skipIf(!pgs)("round trips on PostgreSQL", () => {
  it.each(pairs.filter((p) => p.engines.includes("postgres")))("$name", async (pair) => {
    const db = `quarvel_diff_${pair.name}`;
    const { before, after, sql } = load(pair);
    const script = alterScript(pair, before, after, "postgres");
    expect(script.sql).not.toBe("");
    const output = await pg.inFreshDatabase(pgs!, db, [
      sql("postgres"),
      script.sql,
      readers.postgres.sql(dataChecks(pair)),
    ]);
    const read = readers.postgres.back(output, dataChecks(pair));
    expectCatalog(read.catalog, after, "postgres", script.sql);
    expect(read.data).toEqual(dataValues(pair));
  });
});

describe.skipIf(!mys)("round trips on MariaDB", () => {
  it.each(pairs.filter((p) => p.engines.includes("mysql")))("$name", async (pair) => {
    const db = `quarvel_diff_${pair.name}`;
    const { before, after, sql } = load(pair);
    const script = alterScript(pair, before, after, "mysql");
    expect(script.sql).not.toBe("");
    const output = await my.inFreshDatabase(mys!, db, [sql("mysql"), script.sql, readers.mysql.sql(dataChecks(pair))]);
    const read = readers.mysql.back(output, dataChecks(pair));
    expectCatalog(read.catalog, after, "mysql", script.sql);
    expect(read.data).toEqual(dataValues(pair));
  });
});

describe.skipIf(!sqlite)("round trips on SQLite", () => {
  const dir = sqlite ? mkdtempSync(join(tmpdir(), "quarvel-diff-")) : "";
  afterAll(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it.each(pairs.filter((p) => p.engines.includes("sqlite")))("$name", async (pair) => {
    const { before, after, sql } = load(pair);
    const script = alterScript(pair, before, after, "sqlite");
    expect(script.sql).not.toBe("");
    const output = await lite.exec(
      join(dir, `${pair.name}.db`),
      [sql("sqlite"), script.sql, readers.sqlite.sql(dataChecks(pair))].join("\n"),
    );
    const read = readers.sqlite.back(output, dataChecks(pair));
    expectCatalog(read.catalog, after, "sqlite", script.sql);
    expect(read.data).toEqual(dataValues(pair));
    expect(read.violations).toEqual([]);
  });
});

describe("SQL Server scripts against golden files", () => {
  it.each(pairs)("$name", (pair) => {
    const { before, after } = load(pair);
    const script = alterScript(pair, before, after, "mssql");
    const golden = join(FIXTURES, pair.name, "alter.mssql.sql");
    if (process.env.UPDATE_GOLDEN === "1") writeFileSync(golden, script.sql);
    expect(script.sql).toBe(readFileSync(golden, "utf8"));
  });
});
