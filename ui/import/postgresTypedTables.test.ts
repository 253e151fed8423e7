import { describe, expect, it } from "vitest";
import { printDbml } from "../dbml";
import { importSql } from "./importSql";
import { partitionNotMade, typeNotMade } from "./postgresTypedTables";

/** The real importer takes seconds to load on a busy machine. */
const IMPORT_TIMEOUT_MS = 120_000;

describe("a PostgreSQL table that takes its columns from elsewhere", { timeout: IMPORT_TIMEOUT_MS }, () => {
  it("writes a typed table out as its type's columns and a partition as its parent's, and lists what it cannot make", async () => {
    const { schema, skipped } = await importSql(
      [
        "CREATE TABLE early OF later;",
        'CREATE TYPE s."Pair" AS (a int, "B" text);',
        "CREATE TYPE mood AS ENUM ('x');",
        'CREATE TABLE IF NOT EXISTS s.t OF s."Pair" ("B" WITH OPTIONS NOT NULL, UNIQUE (a)) WITH (fillfactor = 70);',
        "CREATE TABLE u OF pair;",
        "CREATE TABLE p (a int) PARTITION BY LIST (a);",
        "CREATE UNLOGGED TABLE p1 PARTITION OF p FOR VALUES IN (1);",
        "CREATE TYPE later AS (z int);",
        "CREATE TABLE q PARTITION OF nowhere FOR VALUES IN (1);",
        "CREATE TABLE p2 PARTITION OF p (b WITH OPTIONS NOT NULL) FOR VALUES IN (2);",
      ].join("\n"),
      "postgres",
    );
    expect(printDbml({ ...schema, notCarried: [] })).toContain(
      "Table s.t {\n  a int [unique]\n  B text [not null]\n  indexes {\n    a [unique, name: 't_a_key']\n  }\n}",
    );
    expect(schema.tables.map((t) => t.id)).toEqual(["p", "p1", "s.t"]);
    expect(skipped.filter((s) => !s.statement.startsWith("CREATE TYPE")).map((s) => [s.line, s.reason])).toEqual([
      [1, typeNotMade("later")],
      [5, typeNotMade("pair")],
      [9, partitionNotMade("the file does not make its parent before it")],
      [10, partitionNotMade("it sets again a default its parent's column has, or names a column its parent lacks")],
    ]);
  });
});
