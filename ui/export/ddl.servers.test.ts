// CREATE scripts on real engines: each fixture's script runs in a fresh
// database and the catalog read back must hold the tables the document
// describes. PostgreSQL and MariaDB run when the QUARVEL_PG_* / QUARVEL_MY_*
// variables point at servers (tests/integration/export_ddl.sh starts them);
// SQLite whenever its client is installed. SQL Server cannot run here: its
// scripts are compared with golden files (UPDATE_GOLDEN=1 rewrites them).
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import {
  convertType,
  parseDbml,
  reservedWords,
  type Column,
  type Dialect,
  type Enum,
  type Schema,
  type Table,
} from "../dbml";
import {
  expectedCatalog,
  lite,
  my,
  namedOnly,
  pg,
  readers,
  testServers,
  type Catalog,
  type Engine,
} from "../diff/fixtures/catalog";
import { ddlIdentifier, generateDdl } from "./ddl";

const FIXTURES = join(__dirname, "fixtures");
/** Several hundred tables in one client session, on a slow machine. */
const KEYWORD_TIMEOUT_MS = 120_000;
/** One fixture: a fresh database, the script and the catalog queries. */
const FIXTURE_TIMEOUT_MS = 60_000;

function fixture(name: string): Schema {
  const { schema, diagnostics } = parseDbml(readFileSync(join(FIXTURES, `${name}.dbml`), "utf8"));
  expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  return schema;
}

const SERIALS: Record<string, string> = {
  serial: "integer",
  serial4: "integer",
  bigserial: "bigint",
  serial8: "bigint",
  smallserial: "smallint",
  serial2: "smallint",
};

/** The document with each column's type as it should arrive in the engine. */
function inEngine(schema: Schema, engine: Engine): Schema {
  const from = schema.project?.dialect ?? engine;
  const isEnum = (t: Table, c: Column) =>
    schema.enums.some((e) => e.id === c.type.base || (e.name === c.type.base && e.schema === t.schema));
  const tables = schema.tables.map((t) => ({
    ...t,
    columns: t.columns.map((c) => {
      if (isEnum(t, c)) return c;
      const serial = from === "postgres" ? SERIALS[c.type.base.toLowerCase()] : undefined;
      const written = c.type.raw.startsWith('"')
        ? c.type.base + (c.type.args.length ? `(${c.type.args.join(",")})` : "")
        : c.type.raw;
      const raw = serial ?? convertType(written, from, engine).type;
      return { ...c, type: { raw, base: raw, args: [], array: false } };
    }),
  }));
  return { ...schema, tables };
}

/** What the engine should hold, with the storage choices each engine makes on its own. */
function expected(schema: Schema, engine: Engine): Catalog {
  const catalog = expectedCatalog(inEngine(schema, engine), engine);
  for (const table of schema.tables) {
    const t = catalog.tables[engine === "postgres" ? table.id : table.name]!;
    for (const c of t.columns) {
      const column = table.columns.find((x) => x.name === c.name)!;
      // MariaDB reports DEFAULT NULL as no default.
      if (column.default?.kind === "null" && engine === "mysql") c.hasDefault = false;
      // PostgreSQL names a type outside the search path with its schema.
      const e = schema.enums.find((x) => x.name === column.type.base.split(".").pop() && x.id === column.type.base);
      if (engine === "postgres" && e && e.schema !== null && e.schema !== "public") c.type = e.id;
      // MariaDB shows an apostrophe in an enum value doubled.
      if (engine === "mysql" && c.type.startsWith("enum(")) c.type = c.type.replace(/(?<=[^,(])'(?=[^,)])/g, "''");
      // MariaDB stores JSON as longtext with a JSON_VALID check.
      if (engine === "mysql" && c.type === "json") {
        c.type = "longtext";
        t.checks++;
      }
    }
  }
  return catalog;
}

const { pg: pgs, my: mys, sqlite } = testServers();

it.runIf(process.env.QUARVEL_EXPORT_REQUIRE_SERVERS === "1")("has the servers it was started for", () => {
  expect({ postgres: !!pgs, mariadb: !!mys, sqlite }).toEqual({ postgres: true, mariadb: true, sqlite: true });
});

async function onPostgres(name: string, sql: string, read = readers.postgres.sql()): Promise<string> {
  return pg.inFreshDatabase(pgs!, `quarvel_export_${name}`, [sql, read]);
}

async function onMariaDb(name: string, sql: string, read = readers.mysql.sql()): Promise<string> {
  return my.inFreshDatabase(mys!, `quarvel_export_${name}`, [sql, read]);
}

const liteDir = sqlite ? mkdtempSync(join(tmpdir(), "quarvel-export-")) : "";
afterAll(() => {
  if (liteDir) rmSync(liteDir, { recursive: true, force: true });
});

async function onSqlite(name: string, sql: string, read = readers.sqlite.sql()): Promise<string> {
  // Without a synchronised write per statement: the file is thrown away.
  return lite.exec(
    join(liteDir, `${name}.db`),
    `PRAGMA foreign_keys = ON;\nPRAGMA synchronous = OFF;\n${sql}\n${read}`,
  );
}

// Each script runs in one client session that stops at the first failing
// statement, which fails the test with the server's message.

describe.skipIf(!pgs)("CREATE scripts on PostgreSQL", { timeout: FIXTURE_TIMEOUT_MS }, () => {
  it("every column kind reads back to the document's tables", async () => {
    const schema = fixture("every-kind");
    const { sql } = generateDdl(schema, "postgres");
    const read = readers.postgres.back(await onPostgres("every_kind", sql));
    const want = expected(schema, "postgres");
    expect(namedOnly(read.catalog, want), sql).toEqual(want);
  });

  it("schemas, an enum in a schema and expression indexes", async () => {
    const schema = fixture("schemas");
    const { sql } = generateDdl(schema, "postgres");
    const read = readers.postgres.back(await onPostgres("schemas", sql));
    const want = expected(schema, "postgres");
    expect(namedOnly(read.catalog, want), sql).toEqual(want);
  });
});

describe.skipIf(!mys)("CREATE scripts on MariaDB", { timeout: FIXTURE_TIMEOUT_MS }, () => {
  it("every column kind reads back to the document's tables", async () => {
    const schema = fixture("every-kind");
    const { sql } = generateDdl(schema, "mysql");
    const read = readers.mysql.back(await onMariaDb("every_kind", sql));
    const want = expected(schema, "mysql");
    expect(namedOnly(read.catalog, want), sql).toEqual(want);
  });
});

describe.skipIf(!mys)(
  "an AUTO_INCREMENT column keyed only by an index on MariaDB",
  { timeout: FIXTURE_TIMEOUT_MS },
  () => {
    // The server takes the column only when a key in its CREATE TABLE leads with it.
    it("runs and reads back with the key in the table", async () => {
      const { schema, diagnostics } = parseDbml(`
Table by_unique {
  name varchar(20)
  id bigint [increment, not null]
  indexes { id [unique, name: 'id'] }
}
Table by_composite {
  id int [increment, not null]
  code varchar(10)
  indexes {
    code [name: 'by_code']
    (id, code) [name: 'by_id_code']
  }
}
Table after_key {
  a int [not null]
  id int [increment, not null]
  indexes {
    (a, id) [pk]
    id
  }
}
`);
      expect(diagnostics).toEqual([]);
      const { sql } = generateDdl(schema, "mysql");
      const read = readers.mysql.back(await onMariaDb("increment_keys", sql));
      const want = expected(schema, "mysql");
      expect(namedOnly(read.catalog, want), sql).toEqual(want);
    });
  },
);

describe.skipIf(!mys)("a MySQL script of two schemas on MariaDB", { timeout: FIXTURE_TIMEOUT_MS }, () => {
  it("creates every foreign key in the database of its parent", async () => {
    const { sql, warnings } = generateDdl(fixture("two-schemas"), "mysql");
    expect(warnings).toEqual(["Schema sales requires an existing MySQL database."]);
    // The script's own database shows as "-": its name is the test's, not the document's.
    const read =
      "SELECT CONCAT(IF(TABLE_SCHEMA = DATABASE(), '-', TABLE_SCHEMA), '.', TABLE_NAME, '.', COLUMN_NAME, ' > '," +
      " IF(REFERENCED_TABLE_SCHEMA = DATABASE(), '-', REFERENCED_TABLE_SCHEMA), '.', REFERENCED_TABLE_NAME, '.', REFERENCED_COLUMN_NAME)" +
      " FROM information_schema.KEY_COLUMN_USAGE WHERE REFERENCED_TABLE_NAME IS NOT NULL" +
      " AND TABLE_SCHEMA IN (DATABASE(), 'sales') ORDER BY 1;";
    // Keys across databases hold the databases together: dropping needs the checks off.
    const out = await onMariaDb(
      "two_schemas",
      `SET foreign_key_checks = 0;\nDROP DATABASE IF EXISTS sales;\nSET foreign_key_checks = 1;\nCREATE DATABASE sales;\n${sql}`,
      `${read}\nSET foreign_key_checks = 0;\nDROP DATABASE sales;`,
    );
    expect(out.trim().split("\n")).toEqual([
      "-.invoices.order_id > sales.orders.id",
      "sales.customers.user_id > -.users.id",
      "sales.orders.customer_id > sales.customers.id",
      "sales.orders.seller_id > -.users.id",
    ]);
  });
});

describe.skipIf(!sqlite)("CREATE scripts on SQLite", { timeout: FIXTURE_TIMEOUT_MS }, () => {
  it("every column kind reads back to the document's tables", async () => {
    const schema = fixture("every-kind");
    const { sql } = generateDdl(schema, "sqlite");
    const read = readers.sqlite.back(await onSqlite("every_kind", sql));
    const want = expected(schema, "sqlite");
    expect(namedOnly(read.catalog, want), sql).toEqual(want);
    expect(read.violations).toEqual([]);
  });

  it("schemas are flattened into table names and expression indexes run", async () => {
    const { sql } = generateDdl(fixture("schemas"), "sqlite");
    const out = await onSqlite(
      "schemas",
      sql,
      "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1;",
    );
    expect(out.trim().split("\n")).toEqual([
      "index public.contacts_idx_1",
      "index sales.accounts_idx_2",
      "index sales.accounts_name_ci",
      "table contacts",
      "table sales.accounts",
    ]);
  });
});

// ---- Every word a server knows, as every kind of name ----

/**
 * Two schemas: one table per word the generator leaves bare (a quoted name
 * is always a name), and tables whose columns, indexes, checks, foreign keys
 * and (PostgreSQL) enum types are named after every word.
 */
function keywordSchemas(
  words: string[],
  dialect: Dialect,
  options: { builtInTypes?: Set<string>; indexed?: (word: string, i: number) => boolean } = {},
): [Schema, Schema] {
  const builtInTypes = options.builtInTypes ?? new Set<string>();
  const indexed = options.indexed ?? (() => true);
  const column = (name: string, type = "integer"): Column => ({
    name,
    type: { raw: type, base: type, args: [], array: false },
    pk: false,
    notNull: false,
    unique: false,
    increment: false,
  });
  const table = (name: string, columns: Column[], extra: Partial<Table> = {}): Table => ({
    id: name,
    schema: null,
    name,
    columns,
    indexes: [],
    checks: [],
    ...extra,
  });
  const enums: Enum[] =
    dialect === "postgres" ? words.map((w) => ({ id: w, schema: null, name: w, values: [{ name: "x" }] })) : [];
  // Tables named after the words stand apart from the indexes (one name space in PostgreSQL and SQLite).
  const bare = words.filter((w) => ddlIdentifier(w, dialect) === w);
  const perWord: Schema = { tables: bare.map((w) => table(w, [column("id")])), refs: [], enums: [], groups: [] };
  // MariaDB allows 64 indexes to a table: the other names go in tables of 50 words.
  const named: Schema = { tables: [table("kw_parent", [{ ...column("id"), pk: true }])], refs: [], enums, groups: [] };
  for (let start = 0; start < words.length; start += 50) {
    const chunk = words.slice(start, start + 50);
    const keyed = chunk.filter((w, i) => indexed(w, start + i));
    const id = `kw_${start}`;
    named.tables.push(
      table(
        id,
        [
          // A built-in type of the same name would shadow the enum (pg_catalog comes first).
          ...chunk.map((w) => column(w, dialect === "postgres" && !builtInTypes.has(w) ? w : "integer")),
          // An enum column cannot reference an integer key: PostgreSQL's keys sit on columns of their own.
          ...(dialect === "postgres" ? chunk.map((_, i) => column(`f${i}`)) : []),
        ],
        {
          indexes: keyed.map((w) => ({ parts: [{ column: w }], unique: false, pk: false, name: w })),
        },
      ),
      // Checks and foreign keys share one name space per table.
      table(`kwc_${start}`, [column("id")], { checks: chunk.map((w) => ({ name: w, expression: "1 = 1" })) }),
    );
    named.refs.push(
      ...keyed.map((w) => ({
        id: `${id}:${w}`,
        name: w,
        from: { table: id, columns: [dialect === "postgres" ? `f${chunk.indexOf(w)}` : w] },
        to: { table: "kw_parent", columns: ["id"] },
        cardinality: "n-1" as const,
        inline: false,
      })),
    );
  }
  return [perWord, named];
}

describe.skipIf(!pgs)("names after every PostgreSQL keyword", { timeout: KEYWORD_TIMEOUT_MS }, () => {
  it("run as tables, columns, indexes, checks and enum types", async () => {
    const out = await onPostgres(
      "keywords_list",
      "",
      "SELECT word || ' ' || (word IN (SELECT typname FROM pg_type WHERE typnamespace = 'pg_catalog'::regnamespace))::text FROM pg_get_keywords() ORDER BY 1;",
    );
    const rows = out
      .trim()
      .split("\n")
      .map((l) => l.split(" "));
    const words = rows.map(([w]) => w!).filter((w) => /^[a-z_]+$/.test(w));
    const builtIn = new Set(rows.filter(([, b]) => b === "true").map(([w]) => w!));
    expect(words.length).toBeGreaterThan(400);
    for (const [i, schema] of keywordSchemas(words, "postgres", { builtInTypes: builtIn }).entries()) {
      const { sql, warnings } = generateDdl(schema, "postgres");
      expect(warnings).toEqual([]);
      await onPostgres(`keywords_${i}`, sql, "");
    }
  });
});

describe.skipIf(!mys)("names after every MariaDB keyword", { timeout: KEYWORD_TIMEOUT_MS }, () => {
  it("run as tables, columns, indexes, checks and constraints", async () => {
    const out = await onMariaDb("keywords_list", "", "SELECT LOWER(WORD) FROM information_schema.KEYWORDS ORDER BY 1;");
    const words = [
      ...new Set(
        out
          .trim()
          .split("\n")
          .filter((w) => /^[a-z_][a-z0-9_]*$/.test(w)),
      ),
    ];
    expect(words.length).toBeGreaterThan(500);
    expect(words).toContain("primary");
    // Table, index and key names follow the same grammar rule as column names
    // in MariaDB, and every table or index costs a synchronised write of its
    // definition: every word names a column and a check, a sample of them an
    // index and a foreign key, along with the words index syntax is made of.
    const special = new Set(["primary", "key", "index", "unique", "foreign", "constraint", "fulltext", "spatial"]);
    const [, named] = keywordSchemas(words, "mysql", { indexed: (w, i) => special.has(w) || i % 25 === 0 });
    await onMariaDb("keywords_names", `SET SESSION foreign_key_checks = 0;\n${generateDdl(named!, "mysql").sql}`, "");
  });
});

describe.skipIf(!sqlite)("names after every SQLite keyword", { timeout: KEYWORD_TIMEOUT_MS }, () => {
  it("run as tables, columns, indexes, checks and constraints", async () => {
    const words = [...reservedWords.sqlite];
    for (const [i, schema] of keywordSchemas(words, "sqlite").entries()) {
      const { sql } = generateDdl(schema, "sqlite");
      await onSqlite(`keywords_${i}`, sql, "");
    }
  });
});

describe("SQL Server scripts against golden files", () => {
  it.each(["every-kind", "schemas"])("%s", (name) => {
    const { sql, warnings } = generateDdl(fixture(name), "mssql");
    const text = `${sql}-- warnings:\n${warnings.map((w) => `-- ${w}\n`).join("")}`;
    const golden = join(FIXTURES, `${name}.mssql.sql`);
    if (process.env.UPDATE_GOLDEN === "1") writeFileSync(golden, text);
    expect(text).toBe(readFileSync(golden, "utf8"));
  });
});
