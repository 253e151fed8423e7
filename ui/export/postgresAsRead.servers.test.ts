// PostgreSQL scripts through the SQL-file import, each compared as the diff compares them with a live
// read of the database the script makes (tests/integration/postgres_import.sh starts the server and
// saves a profile for the `asread` database). Without QUARVEL_POSTGRES_AS_READ it skips.
import { describe, expect, it } from "vitest";
import { keysWrittenOnce, type Schema } from "../dbml";
import { diffSchemas } from "../diff";
import { summary } from "../diff/testing";
import { liveDatabases } from "./testing";
import { importSql } from "../import/importSql";
import { partitionNotMade } from "../import/postgresTypedTables";

const WORK = process.env.QUARVEL_POSTGRES_AS_READ ?? "";
const DATABASE = "asread";
const CASE_TIMEOUT_MS = 120_000;
const { empty, read, run } = liveDatabases(WORK);

/** The script's import and a read of the database it makes, compared both ways. */
async function importsAsRead(script: string) {
  await empty("postgres", DATABASE);
  await run("postgres", DATABASE, script);
  const live = await read("postgres", DATABASE);
  const { schema, skipped } = await importSql(script, "postgres");
  const imported = keysWrittenOnce(schema, "postgres");
  return { skipped, differences: diffSchemas(live, imported, "postgres").map(summary), live, imported };
}

const TABLE =
  'CREATE TABLE t (name varchar(20), code char(3), body text, n int, s smallint, b bigint, "Mixed" varchar(5), d date, flag boolean, j jsonb, js json);\n';

// Index keys over CHAR and VARCHAR columns and string literals, as a person writes them.
const INDEX_KEYS: Array<[what: string, key: string]> = [
  ["a function of text on a varchar", "lower(name)"],
  ["|| of a varchar and a literal", "(name || 'x')"],
  ["|| of a char and a literal", "(code || 'x')"],
  ["|| of a varchar and a text", "(name || body)"],
  ["|| of a varchar and an integer", "(name || n)"],
  ["|| of an integer and a varchar", "(n || name)"],
  ["|| thrice", "(name || '-' || code)"],
  ["|| after a function", "(lower(name) || 'x')"],
  ["a literal before ||", "('' || name)"],
  ["a quoted mixed-case column", `("Mixed" || 'a')`],
  ["= of a varchar and a literal", "(name = 'a')"],
  ["= of a char and a literal", "(code = 'a')"],
  ["> of a varchar and a char", "(name > code)"],
  ["<> of a char and a text", "(code <> body)"],
  ["LIKE on a varchar", "(name LIKE 'a%')"],
  ["LIKE on a char", "(code LIKE 'a%')"],
  ["a regular expression match", "(name ~ 'x')"],
  ["CASE of a varchar comparison", "(CASE WHEN name = 'a' THEN 1 ELSE 0 END)"],
  ["CASE choosing a varchar or a literal", "(CASE WHEN n = 1 THEN name ELSE 'z' END)"],
  ["CASE without ELSE", "(CASE WHEN flag THEN name END)"],
  ["COALESCE of a varchar and a literal", "COALESCE(name, '')"],
  ["COALESCE of a varchar and a text", "coalesce(name, body)"],
  ["COALESCE of a text and a literal", "COALESCE(body, 'none')"],
  ["NULLIF of a varchar and a literal", "NULLIF(name, '')"],
  ["GREATEST of a varchar and a literal", "greatest(name, 'm')"],
  ["md5 of a char", "md5(code)"],
  ["length of a char, which has its own", "length(code)"],
  ["left of a varchar, a keyword's name", "left(name, 3)"],
  ["replace with literals", "replace(name, 'a', 'b')"],
  ["an explicit cast to text", "(name::text)"],
  ["integer arithmetic", "(n + 1)"],
  ["smallint and bigint arithmetic", "(s * b - 2)"],
  ["a comparison inside AND", "(n > 0 AND name <> '')"],
  ["NOT of a comparison", "(NOT (code = 'x'))"],
  ["IS NULL of a concatenation", "((name || 'x') IS NULL)"],
  ["unary minus", "(-n)"],
  ["a function of text, descending", "lower(name) DESC"],
  ["|| with an operator class", "(name || 'x') text_pattern_ops"],
  ["an integer with a numeric", "(n + 1.5)"],
  ["a negative number", "(n * -1)"],
  ["a difference of a difference on the right", "(n - (s - 1))"],
  ["a sum times a number", "((s + n) * 2)"],
  ["OR inside AND, and NOT of AND", "((flag OR n > 1) AND NOT (flag AND n < 0))"],
  ["COALESCE of a smallint and an integer", "COALESCE(s, n)"],
  ["GREATEST of a smallint and a bigint", "greatest(s, b)"],
  ["a function of text on a concatenation", "upper(name || code)"],
  ["IS NOT NULL of a char's concatenation", "((code || 'x') IS NOT NULL)"],
  ["substr and btrim", "substr(btrim(code), 1, 2)"],
  ["ILIKE and NOT LIKE", "(name ILIKE 'a%' OR code NOT LIKE 'b%')"],
  ["CASE choosing a text or a varchar", "(CASE WHEN flag THEN body ELSE name END)"],
  ["a comparison of two functions' results", "(lower(name) = upper(code))"],
  ["a varchar compared with a varchar", `(name = "Mixed")`],
  ["a JSON field as text", "(j->>'k')"],
  ["a JSON field's field, cast", "(((j->'a'->>'b'))::int)"],
  ["a JSON element, a json field and a field named by a varchar", "((j->>0) || (js->>'k') || (j->>name))"],
  ["a function of a JSON field", "lower(j->>'k')"],
];

// Checks and defaults on CHAR and VARCHAR columns, which the server keeps as resolved trees too.
const COLUMNS: Array<[what: string, columns: string]> = [
  [
    "checks over varchar and char",
    "name varchar(20) CHECK (name || 'x' <> 'ax'), code char(3) CHECK (code = 'a' OR lower(code) = 'b'), " +
      "CHECK (COALESCE(name, '') <> code)",
  ],
  [
    "defaults of strings on varchar, char and text",
    "a varchar(20) DEFAULT 'a' || 'b', b varchar(5) DEFAULT lower('X'), c char(3) DEFAULT 'ab', d text DEFAULT 'x' || 'y', " +
      "e varchar(4) DEFAULT '', f int DEFAULT 1 + 2",
  ],
];

describe.skipIf(!WORK)(
  "a PostgreSQL script's import, as a read of its database gives it",
  { timeout: CASE_TIMEOUT_MS },
  () => {
    it.each(INDEX_KEYS)("index key: %s", async (_what, key) => {
      const { skipped, differences, live, imported } = await importsAsRead(`${TABLE}CREATE INDEX k ON t (${key});`);
      expect(skipped).toEqual([]);
      const keys = (schema: Schema) => JSON.stringify(schema.tables[0]?.indexes.map((i) => i.parts));
      expect(differences, `read ${keys(live)}, imported ${keys(imported)}`).toEqual([]);
    });

    it("a typed table as the plain table it makes", async () => {
      const { skipped, differences } = await importsAsRead(
        'CREATE TYPE public.pt AS (a integer, b text COLLATE "C", c varchar(9));\n' +
          "CREATE TABLE typed OF pt (PRIMARY KEY (a), b WITH OPTIONS NOT NULL DEFAULT 'x', c CHECK (c <> ''));\n" +
          "CREATE TABLE public.bare OF public.pt;\nCREATE INDEX ON bare (lower(c));",
      );
      expect(skipped.map((s) => s.statement)).toEqual([
        'CREATE TYPE public.pt AS (a integer, b text COLLATE "C", c varchar(9));',
      ]);
      expect(differences).toEqual([]);
    });

    it("partitions as the tables a read gives, each with its parent's columns, checks, keys, references and indexes", async () => {
      const script =
        "CREATE TABLE r (id int PRIMARY KEY, at date, UNIQUE (id, at));\n" +
        "CREATE TABLE m (id int NOT NULL REFERENCES r, at date, v text DEFAULT 'v', c varchar(4) CHECK (c <> ''), PRIMARY KEY (id, at), " +
        "CONSTRAINT m_at FOREIGN KEY (id, at) REFERENCES r (id, at), " +
        "CONSTRAINT m_one UNIQUE (v, at, id)) PARTITION BY RANGE (at);\n" +
        "CREATE INDEX m_v ON m (v);\n" +
        "CREATE TABLE m_2024 PARTITION OF m (CHECK (id > 0)) FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');\n" +
        "CREATE TABLE m_other PARTITION OF m (v WITH OPTIONS NOT NULL, CONSTRAINT pos CHECK (id > 0)) DEFAULT PARTITION BY LIST (id);\n" +
        "CREATE TABLE m_other_1 PARTITION OF m_other FOR VALUES IN (1, 2);\n" +
        "CREATE INDEX ON m (lower(c));\nCREATE UNIQUE INDEX m_u ON m (id, at, c);\n" +
        "CREATE TABLE sm (id bigserial, at date, PRIMARY KEY (id, at)) PARTITION BY RANGE (at);\n" +
        "CREATE TABLE sm_1 PARTITION OF sm FOR VALUES FROM (MINVALUE) TO ('2000-01-01');\n" +
        "CREATE TABLE l (id int) PARTITION BY HASH (id);\nCREATE TABLE l0 PARTITION OF l FOR VALUES WITH (MODULUS 2, REMAINDER 0);\n" +
        "ALTER TABLE m ADD CHECK (v <> '');\nALTER TABLE m ADD CONSTRAINT m_late FOREIGN KEY (id) REFERENCES r;\n" +
        "ALTER TABLE l ADD CONSTRAINT l_r FOREIGN KEY (id) REFERENCES r;\nCREATE TABLE l1 PARTITION OF l FOR VALUES WITH (MODULUS 2, REMAINDER 1);\n" +
        "ALTER TABLE m OWNER TO CURRENT_USER;\nALTER TABLE m_2024 ADD CONSTRAINT own CHECK (id < 100);";
      const { skipped, differences, live, imported } = await importsAsRead(script);
      expect(skipped.map((s) => s.statement)).toEqual(["ALTER TABLE m OWNER TO CURRENT_USER;"]);
      expect(differences).toEqual([]);
      // Each partition's references, under its parent's names.
      const refs = (schema: Schema) => schema.refs.map((r) => `${r.from.table} ${r.name}`).sort();
      expect(refs(imported)).toEqual(refs(live));
      expect(refs(live).filter((r) => r.endsWith(" m_at") || r.endsWith(" m_late"))).toHaveLength(8);
      // What each table is a partition of, in any order.
      const byTable = (schema: Schema) => [...(schema.notCarried ?? [])].sort((a, b) => a.table.localeCompare(b.table));
      expect(byTable(imported)).toEqual(byTable(live));
    });

    it("a partition of a parent it cannot copy, listed with its reason", async () => {
      const script =
        "CREATE SCHEMA s;\nCREATE TABLE s.m (id serial, at date) PARTITION BY RANGE (at);\n" +
        "CREATE TABLE s.m_2024 PARTITION OF s.m FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');\n" +
        "CREATE TABLE n (id int, at date) PARTITION BY LIST (id);\nALTER TABLE n ADD COLUMN x int;\n" +
        "CREATE TABLE n1 PARTITION OF n FOR VALUES IN (1);\nCREATE TABLE plain (x int);";
      const { skipped, differences } = await importsAsRead(script);
      // A serial's sequence is named bare only in public.
      expect(skipped.filter((s) => s.line !== 1).map((s) => [s.line, s.reason])).toEqual([
        [3, partitionNotMade("its parent has a serial column")],
        [6, partitionNotMade("the file changes its parent with ALTER TABLE in a way not copied to it")],
      ]);
      // The read takes public alone.
      expect(differences).toEqual(["table drop n1", "table add s.m"]);
    });

    it.each(COLUMNS)("%s", async (_what, columns) => {
      const { skipped, differences, live, imported } = await importsAsRead(`CREATE TABLE t (${columns});`);
      expect(skipped).toEqual([]);
      expect(differences, `read ${JSON.stringify(live.tables)}, imported ${JSON.stringify(imported.tables)}`).toEqual(
        [],
      );
    });
  },
);
