import { importer } from "@dbml/core";
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { keysWrittenOnce, printDbml, sqlDialects, type Schema } from "../dbml";
import { importSql, OUTSIDE_SUPPORTED_DDL, UNAPPLIED_TABLE_CHANGE } from "./importSql";
import type { ImportProgress, SqlDdlImporter, SqlImportResult } from "./importTypes";
import { loadSqlImporter } from "./sqlImporter";
import type { ImportDialect } from "./statementScanner";

/** The real importer takes seconds to load and, on a busy machine, to read a dump. */
const IMPORT_TIMEOUT_MS = 120_000;

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), "utf8");
const real = (text: string, dialect: ImportDialect) => importSql(text, dialect);
const fake = (answer: SqlDdlImporter["import"]) => ({ loadImporter: async () => ({ import: answer }) });

const tables = (schema: Schema) => schema.tables.map((t) => t.id).sort();
const refs = (schema: Schema) =>
  schema.refs
    .map((r) => `${r.from.table}.${r.from.columns.join(",")} ${r.cardinality} ${r.to.table}.${r.to.columns.join(",")}`)
    .sort();
const column = (schema: Schema, table: string, name: string) =>
  schema.tables.find((t) => t.id === table)!.columns.find((c) => c.name === name)!;
/** The statements skipped because the importer is not given them, by their first word. */
const outside = (result: SqlImportResult) =>
  result.skipped.filter((s) => s.reason === OUTSIDE_SUPPORTED_DDL).map((s) => s.statement);

describe("importSql on dumps of each dialect", { timeout: IMPORT_TIMEOUT_MS }, () => {
  it("reads pg_dump --schema-only of the PostgreSQL test server", async () => {
    const { schema, skipped } = await real(fixture("pg_dump.sql"), "postgres");
    expect(schema.project).toEqual({ dialect: "postgres" });
    expect(tables(schema)).toEqual(["customers", "products", "sales.order_items", "sales.orders"]);
    // References come from the side that holds the foreign key, as a read of the database gives them.
    expect(refs(schema)).toEqual([
      "sales.order_items.order_id n-1 sales.orders.id",
      "sales.order_items.product_id n-1 products.id",
      "sales.orders.customer_id n-1 customers.id",
    ]);
    expect(schema.refs.find((r) => r.from.table === "sales.orders")).toMatchObject({ onDelete: "cascade" });
    expect(schema.enums.map((e) => [e.name, e.values.map((v) => v.name)])).toEqual([
      ["order_status", ["new", "paid", "it's shipped"]],
    ]);
    expect(column(schema, "customers", "email")).toMatchObject({
      type: { raw: "character varying(255)", base: "character varying", args: ["255"], array: false },
      note: "Login e-mail",
      notNull: true,
    });
    expect(column(schema, "customers", "tags").type).toEqual({ raw: "text[]", base: "text", args: [], array: true });
    expect(column(schema, "customers", "name").default).toEqual({
      kind: "expression",
      value: "'anonymous; not named'::text",
    });
    expect(column(schema, "products", "note").default?.value).toBe("'line one\nline two'::text");
    expect(schema.tables.find((t) => t.id === "customers")!.note).toBe("People who buy; one row each");
    // Everything skipped is outside the DDL the importer is given, and is listed.
    expect(skipped.every((s) => s.reason === OUTSIDE_SUPPORTED_DDL)).toBe(true);
    expect(skipped.some((s) => s.statement.includes("CREATE FUNCTION public.order_total"))).toBe(true);
    expect(skipped.some((s) => s.statement.includes("CREATE VIEW public.big_orders"))).toBe(true);
  });

  it("reads mariadb-dump --no-data of the MariaDB test server", async () => {
    const result = await real(fixture("mariadb-dump.sql"), "mysql");
    const { schema } = result;
    expect(tables(schema)).toEqual(["customers", "order_items", "orders", "products"]);
    expect(refs(schema)).toEqual([
      "order_items.order_id n-1 orders.id",
      "order_items.product_id n-1 products.id",
      "orders.customer_id n-1 customers.id",
    ]);
    expect(column(schema, "customers", "id")).toMatchObject({ pk: true, increment: true });
    expect(column(schema, "customers", "motto").default).toEqual({ kind: "string", value: 'it\'s "quoted"' });
    expect(column(schema, "products", "sku").note).toBe("Stock keeping unit");
    // Names in backticks inside expressions come back as the dump wrote them; a column's
    // check is the table's check named after the column, as MariaDB keeps it.
    expect(column(schema, "products", "attributes").check).toBeUndefined();
    expect(schema.tables.find((t) => t.id === "products")!.checks).toContainEqual({
      name: "attributes",
      expression: "json_valid(`attributes`)",
    });
    expect(column(schema, "products", "sale_price").default).toEqual({ kind: "expression", value: "`price`*0.9" });
    expect(schema.tables.find((t) => t.id === "products")!.checks).toEqual([
      expect.objectContaining({
        name: "products_price_positive",
        expression: "`price` >= 0 and `sale_price` <= `price`",
      }),
      { name: "attributes", expression: "json_valid(`attributes`)" },
    ]);
    expect(schema.tables.find((t) => t.id === "customers")!.note).toBe("People who buy");
    // The view's stand-in table and the executable comments are not imported.
    expect(outside(result).every((s) => !/^CREATE TABLE/i.test(s))).toBe(true);
  });

  it("reads a SQL Server script with GO lines", async () => {
    const { schema, skipped } = await real(fixture("shop.mssql.sql"), "mssql");
    expect(tables(schema)).toEqual(["dbo.customers", "sales.orders"]);
    expect(refs(schema)).toEqual(["dbo.customers.id 1-n sales.orders.customer_id"]);
    expect(column(schema, "dbo.customers", "name").default).toEqual({ kind: "string", value: "anonymous; it's" });
    expect(skipped.map((s) => s.statement.split("\n").pop()!.split(" ")[0])).toEqual(["USE", "SET", "EXEC"]);
  });
});

describe("importSql", { timeout: IMPORT_TIMEOUT_MS }, () => {
  it("keeps tables, indexes, enums, constraints and comments and lists every other statement", async () => {
    const sql = [
      "SET search_path = public;",
      "CREATE EXTENSION IF NOT EXISTS pgcrypto;",
      "CREATE TYPE mood AS ENUM ('ok', 'sad');",
      "CREATE TABLE a (id int PRIMARY KEY, m mood);",
      "CREATE TABLE b (id int, a_id int);",
      "CREATE INDEX b_a ON b (a_id);",
      "ALTER TABLE b ADD CONSTRAINT b_a_fk FOREIGN KEY (a_id) REFERENCES a (id);",
      "COMMENT ON COLUMN a.m IS 'How it feels';",
      "INSERT INTO a VALUES (1, 'ok');",
      "CREATE VIEW v AS SELECT 1;",
      "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql;",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(tables(schema)).toEqual(["a", "b"]);
    expect(schema.tables.find((t) => t.id === "b")!.indexes).toMatchObject([
      { name: "b_a", parts: [{ column: "a_id" }] },
    ]);
    expect(schema.enums.map((e) => e.name)).toEqual(["mood"]);
    expect(refs(schema)).toEqual(["b.a_id n-1 a.id"]);
    expect(column(schema, "a", "m").note).toBe("How it feels");
    expect(skipped.map((s) => [s.line, s.statement.split(" ")[0], s.reason])).toEqual([
      [1, "SET", OUTSIDE_SUPPORTED_DDL],
      [2, "CREATE", OUTSIDE_SUPPORTED_DDL],
      [9, "INSERT", OUTSIDE_SUPPORTED_DDL],
      [10, "CREATE", OUTSIDE_SUPPORTED_DDL],
      [11, "CREATE", OUTSIDE_SUPPORTED_DDL],
    ]);
  });

  it("skips a statement the importer cannot read, at its line, and imports the rest", async () => {
    const sql =
      "CREATE TABLE a (id int);\n\nCREATE TABLE b (\n  id int,\n  x BLAH BLAH\n);\nCREATE TABLE c (id int);\n";
    const { schema, skipped } = await real(sql, "postgres");
    expect(tables(schema)).toEqual(["a", "c"]);
    expect(skipped).toEqual([
      {
        statement: "CREATE TABLE b (\n  id int,\n  x BLAH BLAH\n);",
        reason: expect.stringContaining("BLAH"),
        line: 5,
      },
    ]);
  });

  it("takes from a pg_dump what the importer loses: types, defaults, numbering, key names, key options", async () => {
    const sql = [
      "SELECT pg_catalog.set_config('search_path', '', false);",
      "CREATE TABLE public.jobs (",
      "    id integer NOT NULL,",
      "    status character varying(20) DEFAULT 'new'::character varying,",
      "    at timestamp with time zone,",
      "    code character varying(9) NOT NULL,",
      "    n bigint NOT NULL",
      ");",
      "CREATE SEQUENCE public.jobs_id_seq AS integer START WITH 1;",
      "ALTER SEQUENCE public.jobs_id_seq OWNED BY public.jobs.id;",
      "ALTER TABLE ONLY public.jobs ALTER COLUMN id SET DEFAULT nextval('public.jobs_id_seq'::regclass);",
      // Defaults from sequences these columns do not own: a free-standing one, and another column's.
      "CREATE SEQUENCE public.users_seq;",
      "CREATE TABLE public.users (",
      "    user_id integer DEFAULT nextval(('users_seq'::text)::regclass) NOT NULL,",
      "    job integer DEFAULT nextval('public.jobs_id_seq'::regclass)",
      ");",
      "ALTER TABLE public.jobs ALTER COLUMN n ADD GENERATED BY DEFAULT AS IDENTITY (SEQUENCE NAME public.jobs_n_seq);",
      "ALTER TABLE ONLY public.jobs ADD CONSTRAINT jobs_pkey PRIMARY KEY (id);",
      "ALTER TABLE ONLY public.jobs ADD CONSTRAINT jobs_code_key UNIQUE (code);",
      "CREATE INDEX jobs_code_like ON public.jobs USING btree (code varchar_pattern_ops);",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    const jobs = schema.tables.find((t) => t.id === "jobs")!;
    expect(jobs.columns.map((c) => [c.name, c.type.raw, c.default, c.pk, c.unique, c.increment])).toEqual([
      ["id", "integer", { kind: "expression", value: "nextval('jobs_id_seq'::regclass)" }, true, false, true],
      [
        "status",
        "character varying(20)",
        { kind: "expression", value: "'new'::character varying" },
        false,
        false,
        false,
      ],
      ["at", "timestamp with time zone", undefined, false, false, false],
      ["code", "character varying(9)", undefined, false, true, false],
      ["n", "bigint", undefined, false, false, true],
    ]);
    expect(jobs.indexes.map((i) => [i.name, i.parts, i.unique, i.pk]).sort()).toEqual([
      ["jobs_code_key", [{ column: "code" }], true, false],
      ["jobs_code_like", [{ expression: "code varchar_pattern_ops" }], false, false],
      ["jobs_pkey", [{ column: "id" }], true, true],
    ]);
    // Only nextval of the sequence a column owns is its numbering; any other stays a default, its sequence listed.
    const users = schema.tables.find((t) => t.id === "users")!;
    expect(users.columns.map((c) => [c.name, c.default?.value, c.increment])).toEqual([
      ["user_id", "nextval(('users_seq'::text)::regclass)", false],
      ["job", "nextval('jobs_id_seq'::regclass)", false],
    ]);
    expect(schema.notCarried).toEqual([
      { table: "users", kind: "column", name: "user_id", what: "CREATE SEQUENCE users_seq" },
      { table: "users", kind: "column", name: "job", what: "CREATE SEQUENCE jobs_id_seq" },
    ]);
    // The sequences are left out; the statements that number the columns are read, not listed.
    expect(skipped.map((s) => s.statement.split(" ").slice(0, 2).join(" "))).toEqual([
      "SELECT pg_catalog.set_config('search_path',",
      "CREATE SEQUENCE",
      "ALTER SEQUENCE",
      "CREATE SEQUENCE",
    ]);
  });

  // The importer writes a key's order as a DBML key setting, which the document does not have.
  it.each([
    [
      "postgres",
      [
        "CREATE TABLE public.t (id integer NOT NULL, created_at timestamp with time zone, x text);",
        "CREATE INDEX t_created ON public.t USING btree (created_at DESC);",
        "CREATE INDEX t_recent ON public.t USING btree (id, created_at DESC NULLS LAST);",
        "CREATE UNIQUE INDEX t_x ON ONLY public.t USING btree (x text_pattern_ops DESC, id NULLS FIRST);",
        // Written by hand: the defaults a read of the database leaves unsaid.
        "CREATE INDEX t_hand ON t (id ASC NULLS LAST, lower(x) desc nulls first, created_at ASC);",
      ],
      [
        ["t_created", [{ expression: "created_at DESC" }]],
        ["t_hand", [{ column: "id" }, { expression: "lower(x) DESC" }, { column: "created_at" }]],
        ["t_recent", [{ column: "id" }, { expression: "created_at DESC NULLS LAST" }]],
        ["t_x", [{ expression: "x text_pattern_ops DESC" }, { expression: "id NULLS FIRST" }]],
      ],
    ],
    [
      // A read of MySQL keeps DESC and prefix lengths as key texts, but a primary key's order.
      "mysql",
      [
        "CREATE TABLE `t` (\n  `id` int NOT NULL,\n  `a` int,\n  `b` blob,\n  `c` varbinary(64),\n  PRIMARY KEY (`id` DESC),",
        "  UNIQUE KEY `u` (`a` DESC, `id`),\n  KEY `k` (`a` DESC),\n  UNIQUE KEY `ub` (`b`(20)),",
        "  KEY `mix` (`id`, `b`(10), `c`(40) DESC),\n  INDEX `plain` (`a` ASC, `c`)\n) ENGINE=InnoDB;",
        "CREATE TABLE v (x varchar(200) NOT NULL, y int, PRIMARY KEY (x(50)), UNIQUE KEY (y DESC, x));",
        "CREATE INDEX k2 ON t (id ASC, a DESC);",
        "CREATE INDEX k3 ON t (b (8) desc, `c`);",
      ],
      [
        ["PRIMARY", [{ column: "id" }]],
        ["PRIMARY", [{ expression: "`x`(50)" }]],
        ["k", [{ expression: "`a` DESC" }]],
        ["k2", [{ column: "id" }, { expression: "`a` DESC" }]],
        ["k3", [{ expression: "`b`(8) DESC" }, { column: "c" }]],
        ["mix", [{ column: "id" }, { expression: "`b`(10)" }, { expression: "`c`(40) DESC" }]],
        ["plain", [{ column: "a" }, { column: "c" }]],
        ["u", [{ expression: "`a` DESC" }, { column: "id" }]],
        ["ub", [{ expression: "`b`(20)" }]],
        ["y", [{ expression: "`y` DESC" }, { column: "x" }]],
      ],
    ],
    [
      "mssql",
      [
        "CREATE TABLE [dbo].[t] ([id] int NOT NULL, [a] int, INDEX [k] ([a] DESC));",
        "CREATE NONCLUSTERED INDEX [k2] ON [dbo].[t] ([id] ASC, [a] DESC);",
      ],
      [
        ["k", [{ column: "a" }]],
        ["k2", [{ column: "id" }, { column: "a" }]],
      ],
    ],
  ] as const)(
    "reads %s index keys with an order or a prefix length, in parts and in whole reads",
    async (dialect, lines, expected) => {
      const wholeReads = { loadImporter: async () => ({ import: (await loadSqlImporter()).import }) };
      for (const options of [{}, wholeReads]) {
        const { schema, skipped } = await importSql(lines.join("\n"), dialect, options);
        expect(skipped).toEqual([]);
        const keys = schema.tables.flatMap((t) => t.indexes.map((i) => [i.name, i.parts]));
        expect(keys.sort()).toEqual(expected);
      }
    },
  );

  it("takes from a mariadb-dump MySQL's column options and the names of its keys", async () => {
    const sql =
      "CREATE TABLE `t` (\n  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `n` int(10) unsigned NOT NULL CHECK (`n` >= 0),\n" +
      "  `name` varchar(9) CHARACTER SET utf8mb4 NOT NULL,\n  PRIMARY KEY (`id`),\n  UNIQUE KEY `name` (`name`)\n) ENGINE=InnoDB;";
    const { schema } = await real(sql, "mysql");
    const t = schema.tables.find((x) => x.id === "t")!;
    expect(t.columns.map((c) => [c.name, c.type.raw, c.pk, c.unique])).toEqual([
      ["id", "int(11)", true, false],
      ["n", "int(10) unsigned", false, false],
      ["name", "varchar(9)", false, true],
    ]);
    expect(t.indexes.map((i) => [i.name, i.parts, i.unique, i.pk]).sort()).toEqual([
      ["PRIMARY", [{ column: "id" }], true, true],
      ["name", [{ column: "name" }], true, false],
    ]);
    expect(t.checks).toEqual([{ name: "n", expression: "`n` >= 0" }]);
  });

  // The dump is what the server made of the hand-written script (fixtures/make-dumps.sh).
  it("names the keys a hand-written MariaDB script leaves unnamed as the server does, their kinds and IGNORED with them", async () => {
    // As the document of each is written: a key the server names anyway is its column's setting.
    const keys = (schema: Schema) =>
      keysWrittenOnce(schema, "mysql")
        .tables.flatMap((t) => t.indexes.map((i) => JSON.stringify([t.id, i.name, i.type, i.unique, i.pk, i.parts])))
        .sort();
    // The dump names the test server's character set, which the script leaves to it.
    const listed = (schema: Schema) =>
      (schema.notCarried ?? [])
        .filter((n) => n.kind !== "table")
        .map((n) => JSON.stringify(n))
        .sort();
    const flags = (schema: Schema) =>
      keysWrittenOnce(schema, "mysql")
        .tables.flatMap((t) => t.columns.map((c) => `${t.id}.${c.name} ${c.pk} ${c.unique}`))
        .sort();
    const hand = await real(fixture("unnamed-keys.mysql.sql"), "mysql");
    const dumped = await real(fixture("unnamed-keys.mariadb-dump.sql"), "mysql");
    expect(hand.skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    expect(keys(hand.schema)).toEqual(keys(dumped.schema));
    expect(listed(hand.schema)).toEqual(listed(dumped.schema));
    expect(flags(hand.schema)).toEqual(flags(dumped.schema));
    // What the two have in common is what the server says, not a fault both share.
    expect(keys(dumped.schema)).toEqual(
      expect.arrayContaining([
        JSON.stringify(["posts", "Body_2", "fulltext", false, false, [{ column: "Body" }, { column: "title" }]]),
        JSON.stringify(["posts", "title_3", undefined, false, false, [{ expression: "`title`(10) DESC" }]]),
        JSON.stringify(["posts", "title_4", undefined, true, false, [{ column: "title" }]]),
        JSON.stringify(["later", "b", "fulltext", false, false, [{ column: "b" }]]),
        JSON.stringify(["codes", "c_2", undefined, true, false, [{ column: "c" }]]),
        JSON.stringify(["codes", "b_2", undefined, false, false, [{ column: "b" }]]),
      ]),
    );
    expect(listed(dumped.schema)).toEqual(
      ["posts.title_4", "posts.Body_3", "later.a_2", "later.id", "later.later_ab", "later.later_b"]
        .map((k) => JSON.stringify({ table: k.split(".")[0], kind: "index", name: k.split(".")[1], what: "IGNORED" }))
        .sort(),
    );
  });

  // The keys the test server holds after these statements (information_schema.STATISTICS), but the primary keys.
  it.each([
    [
      "a foreign key no key serves, before the key",
      "CREATE TABLE d1 (id int PRIMARY KEY, pid int, x int, FOREIGN KEY (pid, x) REFERENCES q (a, b), KEY (pid));",
      ["pid", "pid_2"],
    ],
    [
      "after its constraint's name or its index name",
      "CREATE TABLE d2 (id int PRIMARY KEY, pid int, x int, fi int, CONSTRAINT pid FOREIGN KEY (x) REFERENCES q (a),\n" +
        "  FOREIGN KEY fi (pid, x) REFERENCES q (a, b), KEY (pid), KEY (fi));",
      ["fi", "fi_2", "pid", "pid_2"],
    ],
    [
      "after a key of its column",
      "CREATE TABLE d4 (id int PRIMARY KEY, pid int, x int, KEY (pid), FOREIGN KEY (pid, x) REFERENCES q (a, b), UNIQUE (pid));",
      ["pid", "pid_2", "pid_3"],
    ],
    [
      "served by a key before or after it, which makes none",
      "CREATE TABLE c1 (id int PRIMARY KEY, pid int, FOREIGN KEY (pid) REFERENCES q (a), KEY (pid, id));\n" +
        "CREATE TABLE c2 (id int PRIMARY KEY, pid int, CONSTRAINT fk FOREIGN KEY (pid) REFERENCES q (a), KEY (pid), UNIQUE (pid));",
      ["pid", "pid", "pid_2"],
    ],
    [
      "served by the whole columns that lead a key with a prefix after them",
      "CREATE TABLE d5 (id int PRIMARY KEY, pid int, t text, UNIQUE KEY tuple (pid, t(36)), KEY tp (t(10), pid),\n" +
        "  FOREIGN KEY (pid) REFERENCES q (a));\nCREATE TABLE d6 (id int PRIMARY KEY, t text, pid int, KEY tp (t(10), pid),\n" +
        "  FOREIGN KEY (pid) REFERENCES q (a));",
      ["pid", "tp", "tp", "tuple"],
    ],
    [
      "added later, then dropped for a key that serves it",
      "CREATE TABLE c5 (id int PRIMARY KEY, pid int, x int, FOREIGN KEY (pid) REFERENCES q (a));\n" +
        "ALTER TABLE c5 ADD KEY (pid);\nALTER TABLE c5 ADD FOREIGN KEY (x, pid) REFERENCES q (a, b);\nALTER TABLE c5 ADD KEY (x);",
      ["pid", "x", "x_2"],
    ],
    [
      "served by a CREATE INDEX before it, or dropped for one after it that serves it",
      "CREATE TABLE c6 (id int PRIMARY KEY, pid int, x int);\nCREATE INDEX c6_pid ON c6 (pid);\n" +
        "ALTER TABLE c6 ADD CONSTRAINT f6 FOREIGN KEY (pid) REFERENCES q (a);\n" +
        "CREATE TABLE c7 (id int PRIMARY KEY, pid int, FOREIGN KEY (pid) REFERENCES q (a));\nCREATE INDEX c7_pid ON c7 (pid, id);\n" +
        "CREATE TABLE c8 (id int PRIMARY KEY, pid int, x int, FOREIGN KEY (pid, x) REFERENCES q (a, b));\nCREATE INDEX c8_pid ON c8 (pid);",
      ["c6_pid", "c7_pid", "c8_pid", "pid"],
    ],
  ])(
    "holds the key a MariaDB foreign key makes for itself, and names others past it: %s",
    async (_what, sql, names) => {
      const { schema, skipped } = await real(`CREATE TABLE q (a int, b int, PRIMARY KEY (a, b));\n${sql}`, "mysql");
      expect(skipped).toEqual([]);
      expect(
        schema.tables
          .filter((t) => t.id !== "q")
          .flatMap((t) => t.indexes.map((i) => i.name))
          .sort(),
      ).toEqual(names);
    },
  );

  it("holds a MariaDB foreign key's own key as a read of the database gives it, columns and all", async () => {
    const sql = [
      "CREATE TABLE p (id int PRIMARY KEY, a int, b int, UNIQUE KEY ab (a, b));",
      "CREATE TABLE c (id int PRIMARY KEY, Pid int, X int, y int, CONSTRAINT fk_p FOREIGN KEY (pid) REFERENCES p (id),",
      "  FOREIGN KEY (x, Y) REFERENCES p (a, b), CONSTRAINT c_named FOREIGN KEY ix_y (y) REFERENCES p (id));",
      "CREATE TABLE e (id int PRIMARY KEY, pid int, gone int);",
      "ALTER TABLE e ADD FOREIGN KEY (pid) REFERENCES p (id);",
      // Skipped: it needs a table the file does not make, so it makes no key either.
      "ALTER TABLE e ADD FOREIGN KEY (gone) REFERENCES nowhere (id);",
    ].join("\n");
    const { schema, skipped } = await real(sql, "mysql");
    expect(skipped.map((s) => s.line)).toEqual([6]);
    const keys = (id: string) =>
      schema.tables.find((t) => t.id === id)!.indexes.map((i) => [i.name, i.parts, i.unique]);
    expect(keys("c")).toEqual([
      ["fk_p", [{ column: "Pid" }], false],
      ["X", [{ column: "X" }, { column: "y" }], false],
      ["c_named", [{ column: "y" }], false],
    ]);
    expect(keys("e")).toEqual([["pid", [{ column: "pid" }], false]]);
  });

  // Each a foreign key of its own on the server, as dumps and ORM migrations declare them; the importer's
  // model refused a second reference between the same columns and failed the whole import.
  it("keeps each PostgreSQL foreign key a script declares again between the same columns, under the server's name", async () => {
    const sql = [
      "CREATE TABLE a (id int PRIMARY KEY, x int, y int, UNIQUE (x, y));",
      "CREATE TABLE c (id int PRIMARY KEY);",
      "CREATE TABLE b (id int PRIMARY KEY, a_id int REFERENCES c CONSTRAINT second REFERENCES a ON DELETE CASCADE",
      "  REFERENCES a, p int, q int);",
      "ALTER TABLE b ADD CONSTRAINT b_a_1 FOREIGN KEY (a_id) REFERENCES a (id);",
      "ALTER TABLE b ADD FOREIGN KEY (a_id) REFERENCES a (id) ON DELETE SET NULL;",
      "ALTER TABLE b ADD CONSTRAINT b_pq FOREIGN KEY (p, q) REFERENCES a (x, y), ADD CONSTRAINT b_qp FOREIGN KEY (q, p) REFERENCES a (y, x);",
      // On the very column it references: the server takes it too.
      "CREATE TABLE s (id int PRIMARY KEY REFERENCES s (id));",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped).toEqual([]);
    // As a read of the database the script made gives them.
    expect(
      schema.refs
        .map((r) =>
          `${r.name} ${r.from.table}.${r.from.columns.join(",")} > ${r.to.table}.${r.to.columns.join(",")} ${r.onDelete ?? ""}`.trim(),
        )
        .sort(),
    ).toEqual([
      "b_a_1 b.a_id > a.id",
      "b_a_id_fkey b.a_id > c.id",
      "b_a_id_fkey1 b.a_id > a.id",
      "b_a_id_fkey2 b.a_id > a.id set null",
      "b_pq b.p,q > a.x,y",
      "b_qp b.q,p > a.y,x",
      "s_id_fkey s.id > s.id",
      "second b.a_id > a.id cascade",
    ]);
  });

  it.each([
    // Table: what MariaDB 10.11 keeps of its foreign keys' own keys after the statements.
    [
      "two in its CREATE TABLE",
      "CREATE TABLE c (id int PRIMARY KEY, a_id int, CONSTRAINT f1 FOREIGN KEY (a_id) REFERENCES a (id), CONSTRAINT f2 FOREIGN KEY (a_id) REFERENCES a (id));",
      ["f2 a_id"],
    ],
    [
      "two unnamed",
      "CREATE TABLE c (id int PRIMARY KEY, a_id int, x int, FOREIGN KEY (a_id) REFERENCES a (id), FOREIGN KEY (a_id) REFERENCES a (id), KEY (x));",
      ["a_id a_id", "x x"],
    ],
    [
      "one added after its CREATE TABLE's",
      "CREATE TABLE c (id int PRIMARY KEY, a_id int, CONSTRAINT m1 FOREIGN KEY (a_id) REFERENCES a (id));\nALTER TABLE c ADD CONSTRAINT m2 FOREIGN KEY (a_id) REFERENCES a (id);",
      ["m2 a_id"],
    ],
    [
      "two added unnamed",
      "CREATE TABLE c (id int PRIMARY KEY, a_id int);\nALTER TABLE c ADD FOREIGN KEY (a_id) REFERENCES a (id);\nALTER TABLE c ADD FOREIGN KEY (a_id) REFERENCES a (id);",
      ["a_id a_id"],
    ],
    [
      "two added in one statement",
      "CREATE TABLE c (id int PRIMARY KEY, a_id int);\nALTER TABLE c ADD CONSTRAINT k1 FOREIGN KEY (a_id) REFERENCES a (id), ADD CONSTRAINT k2 FOREIGN KEY (a_id) REFERENCES a (id);",
      ["k2 a_id"],
    ],
    [
      "by their index names",
      "CREATE TABLE c (id int PRIMARY KEY, a_id int, FOREIGN KEY fi (a_id) REFERENCES a (id), FOREIGN KEY fj (a_id) REFERENCES a (id));",
      ["fj a_id"],
    ],
    [
      "a longer one after",
      "CREATE TABLE c (id int PRIMARY KEY, a_id int, x int, CONSTRAINT h1 FOREIGN KEY (a_id) REFERENCES a (id), CONSTRAINT h2 FOREIGN KEY (a_id, x) REFERENCES a (id, x));",
      ["h2 a_id,x"],
    ],
    [
      "a longer one before",
      "CREATE TABLE c (id int PRIMARY KEY, a_id int, x int, CONSTRAINT n2 FOREIGN KEY (a_id, x) REFERENCES a (id, x), CONSTRAINT n1 FOREIGN KEY (a_id) REFERENCES a (id));",
      ["n2 a_id,x"],
    ],
    [
      "a longer one added before",
      "CREATE TABLE c (id int PRIMARY KEY, a_id int, x int, CONSTRAINT o2 FOREIGN KEY (a_id, x) REFERENCES a (id, x));\nALTER TABLE c ADD CONSTRAINT o1 FOREIGN KEY (a_id) REFERENCES a (id);",
      ["o2 a_id,x"],
    ],
    [
      "a longer one added after",
      "CREATE TABLE c (id int PRIMARY KEY, a_id int, x int, CONSTRAINT q1 FOREIGN KEY (a_id) REFERENCES a (id));\nALTER TABLE c ADD CONSTRAINT q2 FOREIGN KEY (a_id, x) REFERENCES a (id, x);",
      ["q2 a_id,x"],
    ],
  ])(
    "keeps every MariaDB foreign key between the same columns, and the one key the server keeps for them: %s",
    async (_, statements, keys) => {
      const sql = `CREATE TABLE a (id int PRIMARY KEY, x int, UNIQUE KEY (id, x));\n${statements}`;
      const { schema, skipped } = await real(sql, "mysql");
      expect(skipped).toEqual([]);
      const c = schema.tables.find((t) => t.id === "c")!;
      expect(
        c.indexes
          .filter((i) => !i.pk)
          .map((i) => `${i.name} ${i.parts.map((p) => ("column" in p ? p.column : "")).join(",")}`)
          .sort(),
      ).toEqual(keys);
      expect(schema.refs.filter((r) => r.from.table === "c")).toHaveLength(2);
    },
  );

  it("names a MariaDB foreign key the script leaves unnamed as InnoDB does, after its table and the numbers it had", async () => {
    const sql = [
      "CREATE TABLE a (id int PRIMARY KEY, x int, KEY (x));",
      // Numbered from 1 when the table is made, past the highest number it has when a key is added.
      "CREATE TABLE e1 (id int PRIMARY KEY, a_id int, x int, CONSTRAINT e1_ibfk_5 FOREIGN KEY (x) REFERENCES a (x),",
      "  FOREIGN KEY (a_id) REFERENCES a (id));",
      "ALTER TABLE e1 ADD FOREIGN KEY (x) REFERENCES a (x);",
      // A renamed table's keys take its new name; an index name names its key.
      "CREATE TABLE e2 (id int PRIMARY KEY, a_id int, FOREIGN KEY (a_id) REFERENCES a (id), FOREIGN KEY fx (id) REFERENCES a (x));",
      "RENAME TABLE e2 TO e3;",
      "ALTER TABLE e3 ADD FOREIGN KEY (id) REFERENCES a (id), ADD CONSTRAINT FOREIGN KEY (a_id) REFERENCES a (x);",
      // Dropped by the name the server gave it, the number is free again.
      "CREATE TABLE E4 (id int PRIMARY KEY, a_id int, FOREIGN KEY (a_id) REFERENCES a (id));",
      "ALTER TABLE E4 DROP FOREIGN KEY E4_ibfk_1;",
      "ALTER TABLE E4 ADD FOREIGN KEY (a_id) REFERENCES a (id) ON DELETE CASCADE;",
    ].join("\n");
    const { schema, skipped } = await real(sql, "mysql");
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    // As MariaDB 10.11 names them.
    expect(
      schema.refs
        .map((r) => `${r.name} ${r.from.table}.${r.from.columns.join(",")}${r.onDelete ? ` ${r.onDelete}` : ""}`)
        .sort(),
    ).toEqual([
      "E4_ibfk_1 E4.a_id cascade",
      "e1_ibfk_1 e1.a_id",
      "e1_ibfk_5 e1.x",
      "e1_ibfk_6 e1.x",
      "e3_ibfk_1 e3.a_id",
      "e3_ibfk_2 e3.id",
      "e3_ibfk_3 e3.a_id",
      "fx e3.id",
    ]);
  });

  it("makes one key of the keys a PostgreSQL CREATE TABLE says twice, as the server does", async () => {
    const sql = [
      "CREATE TABLE t (",
      "    id int PRIMARY KEY,",
      "    a int UNIQUE,",
      "    b int,",
      "    UNIQUE (a),",
      "    UNIQUE (b),",
      "    CONSTRAINT named_b UNIQUE (b),",
      "    UNIQUE (id)",
      ");",
      "CREATE TABLE u (c int, d int, CONSTRAINT c1 UNIQUE (c), CONSTRAINT c2 UNIQUE (c), UNIQUE (d) DEFERRABLE,",
      "  UNIQUE (c, d), UNIQUE (C, D));",
      // Added later: a key of its own.
      "ALTER TABLE u ADD CONSTRAINT c3 UNIQUE (c);",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped).toEqual([]);
    // The server's catalog after the same script: t_pkey, t_a_key, named_b; c1, u_d_key, u_c_d_key, c3.
    const keys = keysWrittenOnce(schema, "postgres").tables.map((t) => [
      t.id,
      t.columns.filter((c) => c.pk || c.unique).map((c) => `${c.name}${c.pk ? " pk" : " unique"}`),
      t.indexes.map((i) => i.name ?? i.parts.map((p) => ("column" in p ? p.column : "")).join(",")),
    ]);
    expect(keys).toEqual([
      ["t", ["id pk", "a unique"], ["named_b"]],
      ["u", ["d unique"], ["c1", "u_c_d_key", "c3"]],
    ]);
    expect(schema.notCarried).toEqual([{ table: "u", kind: "index", name: "u_d_key", what: "DEFERRABLE" }]);
  });

  it("names a PostgreSQL key the file does not name as the server does, cut to its 63 bytes", async () => {
    const long = "t".repeat(62);
    const sql =
      `CREATE TABLE ${long} (x integer, y integer, a integer, b integer, PRIMARY KEY (x, y), UNIQUE (a, b));\n` +
      "CREATE TABLE k (x integer, y integer, PRIMARY KEY (x, y));";
    const { schema } = await real(sql, "postgres");
    const names = (id: string) =>
      schema.tables
        .find((t) => t.id === id)!
        .indexes.map((i) => i.name)
        .sort();
    expect(names(long)).toEqual([`${"t".repeat(55)}_a_b_key`, `${"t".repeat(58)}_pkey`]);
    expect(names("k")).toEqual(["k_pkey"]);
  });

  describe("numbers a PostgreSQL key or index the file does not name past the names already taken, as the server does", () => {
    const l = "l".repeat(60);
    const c = "c".repeat(40);
    // Each script's keys and indexes as pg_indexes lists them on the test server after it, and its deferrable keys.
    const cases: Array<[string, string, string[], string[]?]> = [
      [
        "ALTER after a column's key",
        "CREATE TABLE u (a int UNIQUE); ALTER TABLE u ADD UNIQUE (a);",
        ["u.u_a_key", "u.u_a_key1"],
      ],
      [
        "column-level and table-level keys of one column",
        "CREATE TABLE u (a int UNIQUE, UNIQUE (a) DEFERRABLE, b int UNIQUE);",
        ["u.u_a_key", "u.u_a_key1", "u.u_b_key"],
        ["u.u_a_key1"],
      ],
      [
        "names in another schema",
        "CREATE TABLE sx.u (a int UNIQUE); CREATE TABLE u (a int UNIQUE); ALTER TABLE sx.u ADD UNIQUE (a);",
        ["sx.u.u_a_key", "sx.u.u_a_key1", "u.u_a_key"],
      ],
      [
        "two keys in one ALTER",
        "CREATE TABLE u (a int, UNIQUE (a)); ALTER TABLE u ADD UNIQUE (a), ADD UNIQUE (a);",
        ["u.u_a_key", "u.u_a_key1", "u.u_a_key2"],
      ],
      ["a name taken by a table", "CREATE TABLE u_a_key (x int); CREATE TABLE u (a int UNIQUE);", ["u.u_a_key1"]],
      [
        "a name taken by an index",
        "CREATE TABLE u (a int); CREATE INDEX u_a_key ON u (a); ALTER TABLE u ADD UNIQUE (a);",
        ["u.u_a_key", "u.u_a_key1"],
      ],
      [
        "a name taken by a constraint, which an index does not mind",
        "CREATE TABLE v (a int, CONSTRAINT v_a_key CHECK (a > 0), UNIQUE (a));\n" +
          "CREATE TABLE u (a int, CONSTRAINT u_a_idx CHECK (a > 0)); CREATE INDEX ON u (a);",
        ["u.u_a_idx", "v.v_a_key1"],
      ],
      [
        "indexes without a name",
        "CREATE TABLE u (a int); CREATE INDEX ON u (a); CREATE INDEX ON u (a); ALTER TABLE u ADD UNIQUE (a);",
        ["u.u_a_idx", "u.u_a_idx1", "u.u_a_key"],
      ],
      [
        "primary keys",
        "CREATE TABLE w (a int); CREATE INDEX w_pkey ON w (a); ALTER TABLE w ADD PRIMARY KEY (a);\n" +
          "CREATE TABLE v_pkey (x int); CREATE TABLE v (a int PRIMARY KEY);",
        ["v.v_pkey1", "w.w_pkey", "w.w_pkey1"],
      ],
      [
        "long table and column names",
        `CREATE TABLE ${l} (a int UNIQUE, ${c} int UNIQUE); ALTER TABLE ${l} ADD UNIQUE (a), ADD UNIQUE (${c});\n` +
          `ALTER TABLE ${l} ADD UNIQUE (a); CREATE INDEX ON ${l} (${c}); CREATE INDEX ON ${l} (${c});`,
        [
          `${l.slice(0, 57)}_a_key`,
          `${l.slice(0, 56)}_a_key1`,
          `${l.slice(0, 56)}_a_key2`,
          `${l.slice(0, 29)}_${c.slice(0, 29)}_key`,
          `${l.slice(0, 29)}_${c.slice(0, 28)}_key1`,
          `${l.slice(0, 29)}_${c.slice(0, 29)}_idx`,
          `${l.slice(0, 29)}_${c.slice(0, 28)}_idx1`,
        ].map((n) => `${l}.${n}`),
      ],
    ];
    it.each(cases)("%s", async (_, sql, expected, deferrable = []) => {
      const { schema, skipped } = await real(sql, "postgres");
      expect(skipped).toEqual([]);
      // The keys as the document writes them; a name left out is the one the server makes.
      const written = keysWrittenOnce(schema, "postgres");
      const named = (table: string, columns: string[], label: string) =>
        sqlDialects.postgres.serverObjectName!(table, columns, label);
      const keys = written.tables.flatMap((t) =>
        [
          ...t.columns.filter((col) => col.pk).map(() => named(t.name, [], "pkey")),
          ...t.columns.filter((col) => col.unique).map((col) => named(t.name, [col.name], "key")),
          ...t.indexes.map(
            (i) =>
              i.name ??
              named(
                t.name,
                i.pk ? [] : i.parts.map((p) => ("column" in p ? p.column : "expr")),
                i.pk ? "pkey" : i.unique ? "key" : "idx",
              ),
          ),
        ].map((n) => `${t.id}.${n}`),
      );
      expect(keys.sort()).toEqual([...expected].sort());
      // A note on a key lands on the key the server made for it.
      expect(
        (schema.notCarried ?? []).filter((n) => n.what === "DEFERRABLE").map((n) => `${n.table}.${n.name}`),
      ).toEqual(deferrable);
    });
  });

  it("names a PostgreSQL key and exclusion the file does not name as the server does, each part cut to fit", async () => {
    // Names and methods as the document of each is written (pg_dump adds parentheses to an expression key).
    const keys = (schema: Schema) =>
      keysWrittenOnce(schema, "postgres")
        .tables.flatMap((t) => t.indexes.map((i) => JSON.stringify([t.id, i.name, i.type])))
        .sort();
    const listed = (schema: Schema) => (schema.notCarried ?? []).map((n) => JSON.stringify(n)).sort();
    const hand = await real(fixture("unnamed-keys.postgres.sql"), "postgres");
    const dumped = await real(fixture("unnamed-keys.pg_dump.sql"), "postgres");
    expect(keys(hand.schema)).toEqual(keys(dumped.schema));
    expect(listed(hand.schema)).toEqual(listed(dumped.schema));
    // The server's own names, cut within 63 bytes of UTF-8 at a character's end.
    const names = (schema: Schema) =>
      schema.tables.flatMap((t) => t.indexes.map((i) => i.name)).concat((schema.notCarried ?? []).map((n) => n.name));
    expect(names(dumped.schema)).toEqual(
      expect.arrayContaining([
        "a_table_whose_name_is_long_en_a_column_with_a_rather_long__excl",
        "t_a_very_long_column_name_that_goes_on_and_on_and_on_for_si_key",
        "ünïcödé_täble_ñame_with_many_multibyte_characters__x_excl",
        "e2_lower_excl",
        "child_table_whose_name_is_lon_a_column_with_a_rather_long__fkey",
      ]),
    );
  });

  it("lists a PostgreSQL check and exclusion the file does not name under the server's names and as it prints them", async () => {
    const hand = await real(fixture("unnamed-checks.postgres.sql"), "postgres");
    const dumped = await real(fixture("unnamed-checks.pg_dump.sql"), "postgres");
    const listed = (schema: Schema) => (schema.notCarried ?? []).map((n) => JSON.stringify(n)).sort();
    const indexes = (schema: Schema) =>
      schema.tables.flatMap((t) => t.indexes.map((i) => JSON.stringify([t.id, i.name, i.type, i.parts]))).sort();
    expect(listed(hand.schema)).toEqual(listed(dumped.schema));
    expect(indexes(hand.schema)).toEqual(indexes(dumped.schema));
    expect((hand.schema.notCarried ?? []).map((n) => n.name)).toEqual(
      expect.arrayContaining([
        "t_check",
        "t_check2",
        "t_a_check3",
        "t_a_check4",
        "ünïcödé_täble_ñame_wit_a_column_with_a_long_name_t_check1",
        "Mixed_col_check",
        "e_x_excl2",
        "ex_lower_excl",
        "ex_y_excl1",
        "e_y_excl1",
      ]),
    );
    // The keys as the server prints them, whatever parentheses the file wraps them in.
    expect(hand.schema.tables.find((t) => t.id === "ex")!.indexes.map((i) => i.parts)).toEqual(
      expect.arrayContaining([[{ expression: "(x + 1)" }], [{ column: "y" }], [{ expression: "lower(s)" }]]),
    );
  });

  // The importer writes a primary key of several columns as an index of its own, which is not unique.
  it.each([
    [
      "postgres",
      "CREATE TABLE public.t (a integer NOT NULL, b text NOT NULL);\n" +
        "ALTER TABLE ONLY public.t ADD CONSTRAINT t_pkey PRIMARY KEY (a, b);",
      "t_pkey",
    ],
    ["mysql", "CREATE TABLE `t` (`a` int NOT NULL, `b` varchar(9) NOT NULL, PRIMARY KEY (`a`,`b`));", "PRIMARY"],
  ] as const)(
    "%s: a primary key of several columns is one unique key, as a read gives it",
    async (dialect, sql, name) => {
      const { schema } = await real(sql, dialect);
      const t = schema.tables.find((x) => x.id === "t")!;
      expect(t.indexes.map((i) => [i.name, i.parts, i.unique, i.pk])).toEqual([
        [name, [{ column: "a" }, { column: "b" }], true, true],
      ]);
    },
  );

  const columnsOfS =
    "  `id` int NOT NULL,\n  `body` mediumtext NOT NULL,\n  `at` point NOT NULL,\n  PRIMARY KEY (`id`)";
  it.each([
    [
      "in its table, as a dump writes it",
      `CREATE TABLE \`s\` (\n${columnsOfS},\n  FULLTEXT KEY \`s_body\` (\`body\`),\n` +
        "  SPATIAL INDEX `s_at` (`at`),\n  KEY `s_id` (`id`)\n);",
    ],
    [
      "in statements of its own, as a CREATE script writes it",
      `CREATE TABLE \`s\` (\n${columnsOfS}\n);\nCREATE FULLTEXT INDEX \`s_body\` ON \`s\` (\`body\`);\n` +
        "CREATE spatial INDEX s_at ON s (at);\nCREATE INDEX `s_id` ON `s` (`id`);",
    ],
    [
      "added by ALTER TABLE, as phpMyAdmin writes every key",
      `CREATE TABLE \`s\` (\n${columnsOfS.replace(",\n  PRIMARY KEY (`id`)", "")}\n);\nALTER TABLE \`s\`\n` +
        "  ADD PRIMARY KEY (`id`),\n  ADD FULLTEXT KEY `s_body` (`body`),\n  ADD SPATIAL INDEX `s_at` (`at`),\n" +
        "  ADD KEY `s_id` (`id`,`body`(10));",
    ],
  ])("keeps the method a MySQL key's kind names, as a read gives it: %s", async (_, sql) => {
    const { schema, skipped } = await real(sql, "mysql");
    expect(skipped).toEqual([]);
    const indexes = schema.tables[0].indexes.map((i) => [i.name, i.type, i.parts]);
    const idKey = sql.includes("`body`(10)") ? [{ column: "id" }, { expression: "`body`(10)" }] : [{ column: "id" }];
    expect(indexes.sort()).toEqual([
      ["PRIMARY", undefined, [{ column: "id" }]],
      ["s_at", "spatial", [{ column: "at" }]],
      ["s_body", "fulltext", [{ column: "body" }]],
      ["s_id", undefined, idKey],
    ]);
  });

  // As a read of the database lists them: table, kind, name and the words the file wrote, but that MySQL's
  // reader names a character set only where it is not its table's (a table's: not the server's utf8mb4).
  it.each([
    [
      "mysql",
      "CREATE TABLE `users` (\n  `id` int NOT NULL,\n  `username` varchar(128) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL,\n" +
        "  `note` text COLLATE latin1_german1_ci DEFAULT NULL,\n  PRIMARY KEY (`id`)\n" +
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;\n" +
        "CREATE TABLE domains (id int, options varchar(64000)) Engine=InnoDB CHARACTER SET 'latin1';\n" +
        "CREATE TABLE names (id int) DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;\n" +
        "CREATE TABLE l (a varchar(9) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, b varchar(9) COLLATE latin1_bin)" +
        " DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci;",
      [
        { table: "users", kind: "column", name: "username", what: "COLLATE utf8mb4_bin" },
        { table: "users", kind: "column", name: "note", what: "CHARACTER SET latin1 COLLATE latin1_german1_ci" },
        { table: "domains", kind: "table", name: "domains", what: "CHARACTER SET latin1" },
        { table: "names", kind: "table", name: "names", what: "COLLATE utf8mb4_unicode_ci" },
        { table: "l", kind: "table", name: "l", what: "CHARACTER SET latin1 COLLATE latin1_swedish_ci" },
        { table: "l", kind: "column", name: "a", what: "CHARACTER SET utf8mb4 COLLATE utf8mb4_bin" },
        { table: "l", kind: "column", name: "b", what: "COLLATE latin1_bin" },
      ],
    ],
    [
      "postgres",
      'CREATE TABLE public.page_props (\n    pp_page integer NOT NULL,\n    pp_propname text COLLATE pg_catalog."C" NOT NULL,\n' +
        "    pp_sortkey double precision\n);\n" +
        "CREATE UNIQUE INDEX pp_propname_sortkey_page ON public.page_props USING btree (pp_propname, pp_sortkey, pp_page) " +
        "WHERE (pp_sortkey IS NOT NULL);\nCREATE INDEX pp_page ON public.page_props USING btree (pp_page);",
      [
        { table: "page_props", kind: "column", name: "pp_propname", what: 'COLLATE "C"' },
        {
          table: "page_props",
          kind: "index",
          name: "pp_propname_sortkey_page",
          what: "WHERE (pp_sortkey IS NOT NULL)",
        },
      ],
    ],
    [
      "postgres",
      // Index and constraint options, as pg_dump writes them and by hand (unnamed, inline).
      [
        "CREATE TABLE public.p (id integer NOT NULL, code text NOT NULL);",
        "CREATE TABLE public.t (id integer NOT NULL, a integer, b integer, p integer, pv integer, pl integer,",
        "  q integer REFERENCES p (id) INITIALLY DEFERRED,",
        "  CHECK (a > 0) NO INHERIT, UNIQUE NULLS NOT DISTINCT (b));",
        "ALTER TABLE ONLY public.p ADD CONSTRAINT p_pkey PRIMARY KEY (id) DEFERRABLE;",
        "ALTER TABLE ONLY public.p ADD CONSTRAINT p_code_key UNIQUE (code) INCLUDE (id) WITH (fillfactor='70');",
        "CREATE INDEX t_a ON public.t USING btree (a) INCLUDE (b, p) WITH (fillfactor='70', deduplicate_items=off);",
        "CREATE UNIQUE INDEX t_ab ON public.t USING btree (a, b) NULLS NOT DISTINCT WHERE (a > 1);",
        "ALTER TABLE ONLY public.t ADD CONSTRAINT t_p_fkey FOREIGN KEY (p) REFERENCES public.p(id) MATCH FULL DEFERRABLE INITIALLY DEFERRED;",
        "ALTER TABLE public.t ADD CONSTRAINT t_b CHECK ((b > 0)) NOT VALID;",
        "ALTER TABLE public.t ADD CONSTRAINT t_pv FOREIGN KEY (pv) REFERENCES public.p(id) NOT VALID;",
        "ALTER TABLE ONLY public.t ADD CONSTRAINT t_plain FOREIGN KEY (pl) REFERENCES public.p(id) NOT DEFERRABLE;",
      ].join("\n"),
      [
        { table: "p", kind: "index", name: "p_pkey", what: "DEFERRABLE" },
        { table: "p", kind: "index", name: "p_code_key", what: "INCLUDE (id)" },
        { table: "p", kind: "index", name: "p_code_key", what: "WITH (fillfactor=70)" },
        { table: "t", kind: "index", name: "t_a", what: "INCLUDE (b, p)" },
        { table: "t", kind: "index", name: "t_a", what: "WITH (fillfactor=70, deduplicate_items=off)" },
        { table: "t", kind: "index", name: "t_ab", what: "WHERE (a > 1)" },
        { table: "t", kind: "index", name: "t_ab", what: "NULLS NOT DISTINCT" },
        { table: "t", kind: "ref", name: "t_q_fkey", what: "DEFERRABLE INITIALLY DEFERRED" },
        { table: "t", kind: "check", name: "t_a_check", what: "NO INHERIT" },
        { table: "t", kind: "index", name: "t_b_key", what: "NULLS NOT DISTINCT" },
        { table: "t", kind: "ref", name: "t_p_fkey", what: "MATCH FULL" },
        { table: "t", kind: "ref", name: "t_p_fkey", what: "DEFERRABLE INITIALLY DEFERRED" },
        { table: "t", kind: "check", name: "t_b", what: "NOT VALID" },
        { table: "t", kind: "ref", name: "t_pv", what: "NOT VALID" },
      ],
    ],
  ] as const)("%s: lists what the file says that the schema cannot hold", async (dialect, sql, notCarried) => {
    const { schema, skipped } = await real(sql, dialect);
    expect(skipped).toEqual([]);
    expect(schema.notCarried).toEqual(notCarried);
  });

  it("lists what pg_dump says of a table that the schema cannot hold: beside its CREATE TABLE and before it", async () => {
    const sql = [
      "SET default_tablespace = '';",
      "CREATE TABLE public.t (a integer NOT NULL, b text, c text);",
      "ALTER TABLE ONLY public.t ALTER COLUMN a SET STATISTICS 500;",
      "ALTER TABLE ONLY public.t ALTER COLUMN c SET COMPRESSION lz4;",
      "ALTER TABLE ONLY public.t ALTER COLUMN b SET STORAGE external;",
      "ALTER TABLE ONLY public.t ALTER COLUMN b SET COMPRESSION DEFAULT;",
      "ALTER TABLE ONLY public.t FORCE ROW LEVEL SECURITY;",
      "ALTER TABLE public.t DISABLE ROW LEVEL SECURITY;",
      "SET default_tablespace = quarvel_space;",
      "CREATE UNLOGGED TABLE public.u (a integer);",
      "CREATE INDEX u_a ON public.u USING btree (a);",
      "SET default_tablespace = '';",
      "CREATE TABLE public.w (a integer) WITH (fillfactor='70') TABLESPACE \"Fast Disk\";",
      "CREATE TABLE public.p (a integer)\nPARTITION BY RANGE (a);",
      "CREATE INDEX w_a ON public.w USING btree (a);",
      "CREATE UNIQUE INDEX t_a ON public.t USING btree (a);",
      "ALTER TABLE ONLY public.t REPLICA IDENTITY USING INDEX t_a;",
      "ALTER TABLE ONLY public.w REPLICA IDENTITY FULL;",
      "ALTER TABLE ONLY public.u REPLICA IDENTITY DEFAULT;",
      "ALTER TABLE public.t ENABLE ROW LEVEL SECURITY;",
      'CREATE POLICY "Own Rows" ON public.t USING ((a > 0));',
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    expect(schema.notCarried).toEqual([
      { table: "t", kind: "table", name: "t", what: "FORCE ROW LEVEL SECURITY" },
      { table: "t", kind: "table", name: "t", what: "REPLICA IDENTITY USING INDEX t_a" },
      { table: "t", kind: "table", name: "t", what: "ENABLE ROW LEVEL SECURITY" },
      { table: "t", kind: "table", name: "t", what: 'CREATE POLICY "Own Rows"' },
      { table: "t", kind: "column", name: "a", what: "SET STATISTICS 500" },
      { table: "t", kind: "column", name: "b", what: "SET STORAGE EXTERNAL" },
      { table: "t", kind: "column", name: "c", what: "COMPRESSION lz4" },
      { table: "u", kind: "table", name: "u", what: "UNLOGGED" },
      { table: "u", kind: "table", name: "u", what: "TABLESPACE quarvel_space" },
      { table: "u", kind: "index", name: "u_a", what: "TABLESPACE quarvel_space" },
      { table: "w", kind: "table", name: "w", what: "WITH (fillfactor=70)" },
      { table: "w", kind: "table", name: "w", what: 'TABLESPACE "Fast Disk"' },
      { table: "w", kind: "table", name: "w", what: "REPLICA IDENTITY FULL" },
      { table: "p", kind: "table", name: "p", what: "PARTITION BY RANGE (a)" },
    ]);
  });

  it("keeps every table of a mariadb-dump and lists what the schema cannot hold, as a read does", async () => {
    // As mariadb-dump --no-data writes them; each of t, v, p, r, k, o and q cost its table before.
    const sql = [
      "CREATE TABLE `g` (\n  `a` int(11) DEFAULT NULL,\n  `b` int(11) GENERATED ALWAYS AS (`a` * 2) VIRTUAL,",
      "  `c` int(11) GENERATED ALWAYS AS (`a` * 3) STORED,",
      "  `d` timestamp NULL DEFAULT current_timestamp() ON UPDATE current_timestamp(),",
      "  `e` int(11) INVISIBLE DEFAULT NULL,\n  `f` int(11) AS (a + 1) PERSISTENT,",
      "  `h` datetime(6) ON UPDATE CURRENT_TIMESTAMP(6) DEFAULT NULL",
      ") ENGINE=InnoDB AUTO_INCREMENT=100 DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci COMMENT='all; of it';",
      "CREATE TABLE `t` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=MyISAM DEFAULT CHARSET=utf8mb4 CHECKSUM=1 ROW_FORMAT=FIXED;",
      "CREATE TABLE `v` (\n  `a` int(11) DEFAULT NULL,\n  `b` int(11) DEFAULT NULL WITHOUT SYSTEM VERSIONING,",
      "  `rs` timestamp(6) GENERATED ALWAYS AS ROW START,\n  `re` timestamp(6) GENERATED ALWAYS AS ROW END,",
      "  PERIOD FOR SYSTEM_TIME (`rs`, `re`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 WITH SYSTEM VERSIONING;",
      "CREATE TABLE `p` (\n  PERIOD FOR `p` (`s`, `e`),\n  `s` date NOT NULL,\n  `e` date NOT NULL\n) ENGINE=InnoDB;",
      "CREATE TABLE `r` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COMMENT='ranges'",
      " PARTITION BY RANGE (`a`)\n(PARTITION `p0` VALUES LESS THAN (10) COMMENT = 'low' ENGINE = InnoDB,",
      " PARTITION `p1` VALUES LESS THAN MAXVALUE ENGINE = InnoDB);",
      "CREATE TABLE `k` (\n  `a` int(11) DEFAULT NULL,\n  `b` int(11) DEFAULT NULL,\n  UNIQUE KEY `k_u` (`b`) IGNORED,",
      "  KEY `k_a` (`a`) IGNORED,\n  KEY `k_b` (`a`) NOT IGNORED,\n  KEY `k_c` (`a`) COMMENT 'IGNORED'\n);",
      "CREATE TABLE `o` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=InnoDB `PAGE_COMPRESSED`='1' `ENCRYPTED`='NO';",
      "CREATE TABLE `z` (\n  `a` blob /*M!100301 COMPRESSED*/ DEFAULT NULL,\n  `b` text /*!100301 COMPRESSED*/ NOT NULL",
      ") ENGINE=InnoDB\n/*!50100 PARTITION BY HASH (`a`)\nPARTITIONS 2 */;",
      "CREATE TABLE `q` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=Aria PAGE_CHECKSUM=1 WITH SYSTEM VERSIONING\n PARTITION BY SYSTEM_TIME\nPARTITIONS 2;",
    ].join("\n");
    const { schema, skipped } = await real(sql, "mysql");
    expect(skipped).toEqual([]);
    expect(tables(schema)).toEqual(["g", "k", "o", "p", "q", "r", "t", "v", "z"]);
    const note = (id: string) => schema.tables.find((t) => t.id === id)!.note;
    // The table's own comment, not a partition's.
    expect([note("g"), note("r")]).toEqual(["all; of it", "ranges"]);
    // The check MariaDB makes of an application-time period, as a read gives it.
    expect(schema.tables.find((t) => t.id === "p")!.checks).toEqual([{ name: "p", expression: "`s` < `e`" }]);
    expect(schema.tables.find((t) => t.id === "v")!.columns.map((c) => [c.name, c.notNull])).toEqual([
      ["a", false],
      ["b", false],
      ["rs", true],
      ["re", true],
    ]);
    expect(schema.notCarried).toEqual([
      { table: "g", kind: "column", name: "b", what: "GENERATED ALWAYS AS (`a` * 2) VIRTUAL" },
      { table: "g", kind: "column", name: "c", what: "GENERATED ALWAYS AS (`a` * 3) STORED" },
      { table: "g", kind: "column", name: "d", what: "ON UPDATE current_timestamp()" },
      { table: "g", kind: "column", name: "e", what: "INVISIBLE" },
      { table: "g", kind: "column", name: "f", what: "GENERATED ALWAYS AS (a + 1) STORED" },
      { table: "g", kind: "column", name: "h", what: "ON UPDATE current_timestamp(6)" },
      { table: "t", kind: "table", name: "t", what: "ENGINE=MyISAM" },
      { table: "t", kind: "table", name: "t", what: "CHECKSUM=1" },
      { table: "t", kind: "table", name: "t", what: "ROW_FORMAT=FIXED" },
      { table: "v", kind: "table", name: "v", what: "WITH SYSTEM VERSIONING" },
      { table: "v", kind: "column", name: "b", what: "WITHOUT SYSTEM VERSIONING" },
      { table: "v", kind: "column", name: "rs", what: "GENERATED ALWAYS AS ROW START" },
      { table: "v", kind: "column", name: "re", what: "GENERATED ALWAYS AS ROW END" },
      { table: "p", kind: "table", name: "p", what: "PERIOD FOR `p` (`s`, `e`)" },
      {
        table: "r",
        kind: "table",
        name: "r",
        what: "PARTITION BY RANGE (`a`) (PARTITION `p0` VALUES LESS THAN (10) COMMENT = 'low' ENGINE = InnoDB, PARTITION `p1` VALUES LESS THAN MAXVALUE ENGINE = InnoDB)",
      },
      { table: "k", kind: "index", name: "k_u", what: "IGNORED" },
      { table: "k", kind: "index", name: "k_a", what: "IGNORED" },
      { table: "o", kind: "table", name: "o", what: "`PAGE_COMPRESSED`='1'" },
      { table: "o", kind: "table", name: "o", what: "`ENCRYPTED`='NO'" },
      { table: "z", kind: "table", name: "z", what: "PARTITION BY HASH (`a`) PARTITIONS 2" },
      { table: "z", kind: "column", name: "a", what: "COMPRESSED" },
      { table: "z", kind: "column", name: "b", what: "COMPRESSED" },
      { table: "q", kind: "table", name: "q", what: "ENGINE=Aria" },
      { table: "q", kind: "table", name: "q", what: "PAGE_CHECKSUM=1" },
      { table: "q", kind: "table", name: "q", what: "WITH SYSTEM VERSIONING" },
      { table: "q", kind: "table", name: "q", what: "PARTITION BY SYSTEM_TIME PARTITIONS 2" },
    ]);
  });

  it("names the statement the importer refuses after a MariaDB table whose options it was not given", async () => {
    const sql = [
      "CREATE TABLE `r` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=InnoDB",
      " PARTITION BY RANGE (`a`)\n(PARTITION `p0` VALUES LESS THAN (10) ENGINE = InnoDB,",
      " PARTITION `p1` VALUES LESS THAN MAXVALUE ENGINE = InnoDB);",
      "CREATE TABLE `bad` (`a` int(11) NOT NULL NOT NULL NOT NULL WIBBLE);",
      "CREATE TABLE `good` (`a` int(11));",
    ].join("\n");
    const { schema, skipped } = await real(sql, "mysql");
    expect(skipped.map((s) => [s.statement.slice(0, 18), s.line])).toEqual([["CREATE TABLE `bad`", 7]]);
    expect(tables(schema)).toEqual(["good", "r"]);
  });

  // What pg_dump writes of forms the schema has no place for: the import gives the table the server made
  // and lists the form, as a read of the database does.
  it("types a PostgreSQL column of a domain as what the domain stands on, and lists the domains", async () => {
    const sql = [
      "CREATE DOMAIN public.d AS integer\n\tCONSTRAINT d_check CHECK ((VALUE > 0));",
      "CREATE DOMAIN public.code AS character varying(8) COLLATE pg_catalog.\"C\" NOT NULL DEFAULT 'x'::character varying;",
      "CREATE DOMAIN public.small AS public.d;",
      "ALTER DOMAIN public.d ADD CONSTRAINT d_max CHECK ((VALUE < 100)) NOT VALID;",
      "CREATE TABLE public.t (a public.d, b public.code, c public.small[], e integer);",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    expect(schema.tables[0].columns.map((c) => c.type.raw)).toEqual([
      "integer",
      "character varying(8)",
      "integer[]",
      "integer",
    ]);
    const d =
      "CREATE DOMAIN d AS integer CONSTRAINT d_check CHECK ((VALUE > 0)) CONSTRAINT d_max CHECK ((VALUE < 100)) NOT VALID";
    expect(schema.notCarried).toEqual([
      { table: "t", kind: "column", name: "a", what: d },
      {
        table: "t",
        kind: "column",
        name: "b",
        what: "CREATE DOMAIN code AS character varying(8) COLLATE \"C\" NOT NULL DEFAULT 'x'::character varying",
      },
      { table: "t", kind: "column", name: "c", what: "CREATE DOMAIN small AS d" },
      { table: "t", kind: "column", name: "c", what: d },
    ]);
  });

  it("keeps a PostgreSQL generated column plain, with no default, and lists its generation and an ALWAYS identity", async () => {
    const sql = [
      "CREATE TABLE public.t (\n    a integer NOT NULL,\n    b integer GENERATED ALWAYS AS ((a * 2)) STORED,\n    c integer DEFAULT 1\n);",
      "ALTER TABLE public.t ALTER COLUMN a ADD GENERATED ALWAYS AS IDENTITY (\n    SEQUENCE NAME public.t_a_seq\n    START WITH 1\n    CACHE 1\n);",
      "CREATE TABLE public.u (a integer GENERATED BY DEFAULT AS IDENTITY, b integer GENERATED ALWAYS AS IDENTITY);",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    expect(
      schema.tables.flatMap((t) => t.columns.map((c) => [`${t.id}.${c.name}`, c.increment, c.default?.value])),
    ).toEqual([
      ["t.a", true, undefined],
      ["t.b", false, undefined],
      ["t.c", false, "1"],
      ["u.a", true, undefined],
      ["u.b", true, undefined],
    ]);
    expect(schema.notCarried).toEqual([
      { table: "t", kind: "column", name: "a", what: "GENERATED ALWAYS AS IDENTITY" },
      { table: "t", kind: "column", name: "b", what: "GENERATED ALWAYS AS ((a * 2)) STORED" },
      { table: "u", kind: "column", name: "b", what: "GENERATED ALWAYS AS IDENTITY" },
    ]);
  });

  it("makes the index of a PostgreSQL exclusion constraint and lists the constraint", async () => {
    const sql = [
      // "exclude" is no reserved word: pg_dump writes a column so named bare.
      "CREATE TABLE public.t (a integer, b integer[], exclude integer DEFAULT 0 NOT NULL);",
      "ALTER TABLE ONLY public.t\n    ADD CONSTRAINT t_a_excl EXCLUDE USING btree (a WITH =);",
      "ALTER TABLE ONLY public.t\n    ADD CONSTRAINT t_b EXCLUDE USING gist (b WITH &&, ((a + 1)) WITH =) INCLUDE (a) WHERE ((a > 0)) DEFERRABLE;",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    const [t] = schema.tables;
    expect(column(schema, "t", "exclude")).toMatchObject({ notNull: true, default: { value: "0" } });
    expect(t.indexes.map((i) => [i.name, i.type, i.unique, i.parts])).toEqual([
      ["t_a_excl", "btree", false, [{ column: "a" }]],
      ["t_b", "gist", false, [{ column: "b" }, { expression: "(a + 1)" }]],
    ]);
    expect(schema.notCarried).toEqual([
      { table: "t", kind: "index", name: "t_a_excl", what: "EXCLUDE USING btree (a WITH =)" },
      { table: "t", kind: "index", name: "t_b", what: "WHERE (a > 0)" },
      { table: "t", kind: "index", name: "t_b", what: "INCLUDE (a)" },
      {
        table: "t",
        kind: "index",
        name: "t_b",
        what: "EXCLUDE USING gist (b WITH &&, ((a + 1)) WITH =) INCLUDE (a) WHERE ((a > 0)) DEFERRABLE",
      },
    ]);
  });

  it("keeps a PostgreSQL index that names a column twice, every key of it", async () => {
    const sql = [
      "CREATE TABLE public.t (a text, b integer);",
      'CREATE INDEX t_k ON public.t USING btree (b, b DESC, a, a COLLATE "C");',
      "CREATE UNIQUE INDEX t_l ON public.t USING btree (lower(a), lower(a) text_pattern_ops);",
      "CREATE INDEX t_m ON public.t USING btree (((a || ' x'::text)), ((a || 'x'::text)));",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    expect(schema.tables[0].indexes.map((i) => [i.name, i.parts])).toEqual([
      ["t_k", [{ column: "b" }, { expression: "b DESC" }, { column: "a" }, { expression: 'a COLLATE "C"' }]],
      ["t_l", [{ expression: "lower(a)" }, { expression: "lower(a) text_pattern_ops" }]],
      ["t_m", [{ expression: "(a || ' x'::text)" }, { expression: "(a || 'x'::text)" }]],
    ]);
  });

  it("gives a PostgreSQL table the columns and checks it inherits, and lists INHERITS", async () => {
    const sql = [
      "CREATE TABLE public.p (\n    id integer NOT NULL,\n    a text COLLATE pg_catalog.\"C\",\n    CONSTRAINT p_a CHECK ((a <> ''::text)),\n    CONSTRAINT p_own CHECK ((id > 0)) NO INHERIT\n);",
      "CREATE TABLE public.q (\n    n integer DEFAULT nextval('public.q_seq'::regclass)\n);",
      "CREATE TABLE public.t (\n    b integer,\n    a text NOT NULL\n)\nINHERITS (public.p, public.q);",
      "CREATE TABLE public.g (c integer)\nINHERITS (public.t);",
      "ALTER TABLE ONLY public.p ADD CONSTRAINT p_pkey PRIMARY KEY (id);",
      "ALTER TABLE public.p ADD CONSTRAINT p_v CHECK ((id < 10)) NOT VALID;",
      "COMMENT ON COLUMN public.p.id IS 'the key';",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    const shape = (id: string) =>
      schema.tables
        .find((t) => t.id === id)!
        .columns.map((c) => [c.name, c.type.raw, c.notNull, c.pk, c.note, c.default?.value]);
    expect(shape("t")).toEqual([
      ["id", "integer", true, false, undefined, undefined],
      ["a", "text", true, false, undefined, undefined],
      ["n", "integer", false, false, undefined, "nextval('q_seq'::regclass)"],
      ["b", "integer", false, false, undefined, undefined],
    ]);
    expect(shape("g").map((c) => c[0])).toEqual(["id", "a", "n", "b", "c"]);
    expect(schema.tables.find((t) => t.id === "g")!.checks.map((c) => c.name)).toEqual(["p_a", "p_v"]);
    expect(schema.notCarried?.filter((n) => n.table !== "p" && n.table !== "q")).toEqual([
      { table: "t", kind: "table", name: "t", what: "INHERITS (p, q)" },
      { table: "t", kind: "check", name: "p_v", what: "NOT VALID" },
      { table: "t", kind: "column", name: "n", what: "CREATE SEQUENCE q_seq" },
      { table: "g", kind: "table", name: "g", what: "INHERITS (t)" },
      { table: "g", kind: "column", name: "n", what: "CREATE SEQUENCE q_seq" },
      { table: "g", kind: "check", name: "p_v", what: "NOT VALID" },
    ]);
  });

  it("writes out what PostgreSQL's LIKE copies as the table has it then, and lists a table without columns", async () => {
    const sql = [
      "CREATE TABLE job (",
      "    jobid serial not null,",
      "    name text not null default 'x',",
      "    tag text COLLATE \"C\" CHECK (tag <> ''),",
      "    n int CONSTRAINT n_pos CHECK (n > 0),",
      "    primary key (jobid)",
      ");",
      "ALTER TABLE job ADD COLUMN later int NOT NULL DEFAULT 1;",
      "CREATE TABLE plain (LIKE job);",
      "CREATE TABLE deep (id bigint, LIKE job INCLUDING DEFAULTS INCLUDING CONSTRAINTS, extra int);",
      "CREATE TABLE every (LIKE job INCLUDING ALL EXCLUDING INDEXES);",
      "CREATE INDEX plain_name ON plain (name);",
      "ALTER TABLE plain ADD CONSTRAINT plain_job FOREIGN KEY (jobid) REFERENCES job (jobid);",
      "ALTER TABLE job ADD COLUMN after_copy int;",
      "CREATE TABLE bare ();",
      "CREATE TABLE child () INHERITS (job);",
      "CREATE TABLE copy_of_none (LIKE nowhere);",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped.map((s) => [s.line, s.reason])).toEqual([
      [15, "The table has no columns, which DBML cannot hold, so the statement is skipped."],
      [17, "Copies the columns of nowhere, which the file does not make before it."],
    ]);
    const shape = (id: string) =>
      schema.tables.find((t) => t.id === id)!.columns.map((c) => [c.name, c.type.raw, c.notNull, c.default?.value]);
    // As PostgreSQL 15's catalog holds them after the same script.
    expect(shape("plain")).toEqual([
      ["jobid", "integer", true, undefined],
      ["name", "text", true, undefined],
      ["tag", "text", false, undefined],
      ["n", "int", false, undefined],
      ["later", "int", true, undefined],
    ]);
    expect(shape("deep")).toEqual([
      ["id", "bigint", false, undefined],
      ["jobid", "integer", true, "nextval('job_jobid_seq'::regclass)"],
      ["name", "text", true, "x"],
      ["tag", "text", false, undefined],
      ["n", "int", false, undefined],
      ["later", "int", true, "1"],
      ["extra", "int", false, undefined],
    ]);
    expect(schema.tables.find((t) => t.id === "deep")!.checks.map((c) => c.name)).toEqual(["job_tag_check", "n_pos"]);
    expect(schema.tables.find((t) => t.id === "plain")!.checks).toEqual([]);
    expect(schema.tables.find((t) => t.id === "plain")!.indexes.map((i) => i.name)).toEqual(["plain_name"]);
    expect(schema.refs.map((r) => r.name)).toEqual(["plain_job"]);
    expect(shape("child").map((c) => c[0])).toEqual(["jobid", "name", "tag", "n", "later", "after_copy"]);
    expect(tables(schema)).toEqual(["child", "deep", "every", "job", "plain"]);
    expect(schema.notCarried?.filter((n) => n.kind === "table")).toEqual([
      {
        table: "every",
        kind: "table",
        name: "every",
        what: "LIKE job INCLUDING COMMENTS INCLUDING COMPRESSION INCLUDING GENERATED INCLUDING IDENTITY INCLUDING STATISTICS INCLUDING STORAGE",
      },
      { table: "child", kind: "table", name: "child", what: "INHERITS (job)" },
    ]);
  });

  it("merges a column that several parents, or the table and a parent, declare, as the server does", async () => {
    const sql = [
      "CREATE TABLE p1 (a int, b int, c int NOT NULL);",
      "CREATE TABLE p2 (a int NOT NULL, b int DEFAULT 3, d int DEFAULT 4, g int DEFAULT 1);",
      "CREATE TABLE ch (c int, d int, e int, g int DEFAULT 2) INHERITS (p1, p2);",
    ].join("\n");
    const { schema } = await real(sql, "postgres");
    // What the server's catalog holds for ch after the same script.
    expect(schema.tables.find((t) => t.id === "ch")!.columns.map((c) => [c.name, c.notNull, c.default?.value])).toEqual(
      [
        ["a", true, undefined],
        ["b", false, "3"],
        ["c", true, undefined],
        ["d", false, "4"],
        ["g", false, "2"],
        ["e", false, undefined],
      ],
    );
    // The parents keep their own.
    expect(schema.tables.find((t) => t.id === "p1")!.columns.map((c) => [c.name, c.notNull, c.default?.value])).toEqual(
      [
        ["a", false, undefined],
        ["b", false, undefined],
        ["c", true, undefined],
      ],
    );
  });

  it("lists a PostgreSQL partition that pg_dump attaches after making it, as a read names it", async () => {
    const sql = [
      "CREATE TABLE public.t (\n    a integer NOT NULL,\n    b text\n)\nPARTITION BY RANGE (a);",
      "CREATE TABLE public.t1 (\n    a integer NOT NULL,\n    b text\n)\nPARTITION BY LIST (b);",
      "CREATE TABLE public.t1x (\n    a integer NOT NULL,\n    b text\n)\nWITH (fillfactor='70');",
      "CREATE TABLE sales.t2 (\n    a integer NOT NULL,\n    b text\n);",
      "ALTER TABLE ONLY public.t ATTACH PARTITION public.t1 FOR VALUES FROM (0) TO (10);",
      "ALTER TABLE ONLY public.t1 ATTACH PARTITION public.t1x FOR VALUES IN ('x', 'y');",
      "ALTER TABLE ONLY public.t ATTACH PARTITION sales.t2 DEFAULT;",
      "ALTER TABLE ONLY public.t\n    ADD CONSTRAINT t_pkey PRIMARY KEY (a);",
      "ALTER INDEX public.t_pkey ATTACH PARTITION sales.t2_pkey;",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    expect(tables(schema)).toEqual(["sales.t2", "t", "t1", "t1x"]);
    expect(schema.notCarried).toEqual([
      { table: "t", kind: "table", name: "t", what: "PARTITION BY RANGE (a)" },
      { table: "t1", kind: "table", name: "t1", what: "PARTITION BY LIST (b)" },
      { table: "t1", kind: "table", name: "t1", what: "PARTITION OF t FOR VALUES FROM (0) TO (10)" },
      { table: "t1x", kind: "table", name: "t1x", what: "PARTITION OF t1 FOR VALUES IN ('x', 'y')" },
      { table: "t1x", kind: "table", name: "t1x", what: "WITH (fillfactor=70)" },
      { table: "sales.t2", kind: "table", name: "t2", what: "PARTITION OF t DEFAULT" },
    ]);
  });

  // Words the servers leave unreserved, which pg_dump and a person write bare, are names to the import.
  it.each([
    [
      "postgres",
      "CREATE TABLE public.report (\n    reportid bigint NOT NULL,\n    info text DEFAULT ''::text NOT NULL,\n    Status integer\n);",
    ],
    ["mysql", "CREATE TABLE report (reportid bigint NOT NULL, info text, status int, KEY k (info(10)));"],
  ] as const)("%s: a column named with a word the importer keeps for itself", async (dialect, sql) => {
    const { schema, skipped } = await real(sql, dialect);
    expect(skipped).toEqual([]);
    expect(schema.tables[0].columns.map((c) => c.name)).toEqual(["reportid", "info", "status"]);
  });

  it("reads a PostgreSQL column named with a word that may open a table constraint", async () => {
    const sql = [
      "CREATE TABLE public.k (",
      "    key timestamp with time zone DEFAULT now() NOT NULL,",
      "    index character varying(5),",
      "    exclude integer DEFAULT 0,",
      "    CONSTRAINT k_c CHECK ((exclude >= 0)),",
      "    EXCLUDE USING btree (index WITH =)",
      ");",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(skipped).toEqual([]);
    expect(schema.tables[0].columns.map((c) => [c.name, c.type.raw, c.default?.value])).toEqual([
      ["key", "timestamp with time zone", "now()"],
      ["index", "character varying(5)", undefined],
      ["exclude", "integer", "0"],
    ]);
    expect(schema.tables[0].indexes.map((i) => [i.name, i.parts])).toEqual([["k_index_excl", [{ column: "index" }]]]);
  });

  it("opens only the project when every statement is skipped", async () => {
    const { schema, skipped } = await real("INSERT INTO a VALUES (1);\nDROP TABLE b;", "mysql");
    expect(printDbml(schema)).toBe("Project {\n  database_type: 'MySQL'\n}\n");
    expect(skipped).toHaveLength(2);
  });

  // A key, an index or a reference may name a column in any letter case on MariaDB, and every bare name on
  // PostgreSQL is folded: the import reads such a file as the one that spells each name as the server keeps it.
  it.each<[string, ImportDialect, string, string]>([
    [
      "MariaDB keys of every kind, unnamed ones named after the column",
      "mysql",
      "CREATE TABLE posts (id int NOT NULL, Body text, Title varchar(200), PRIMARY KEY (ID),\n" +
        "  FULLTEXT (body), KEY (title), UNIQUE KEY (`TITLE`, Id), KEY p (BODY(10) DESC));\n" +
        "CREATE INDEX ix ON posts (ID, tItLe);\nALTER TABLE posts ADD UNIQUE KEY (iD), ADD COLUMN Extra int, ADD KEY (EXTRA);",
      "CREATE TABLE posts (id int NOT NULL, Body text, Title varchar(200), PRIMARY KEY (id),\n" +
        "  FULLTEXT KEY `Body` (Body), KEY `Title` (Title), UNIQUE KEY `Title_2` (`Title`, id), KEY p (Body(10) DESC));\n" +
        "CREATE INDEX ix ON posts (id, Title);\nALTER TABLE posts ADD UNIQUE KEY `id` (id), ADD COLUMN Extra int, ADD KEY `Extra` (Extra);",
    ],
    [
      "MariaDB references, to a table made before or after",
      "mysql",
      "CREATE TABLE c (id int PRIMARY KEY, PostId int REFERENCES p (ID), Other int, Third int,\n" +
        "  CONSTRAINT f FOREIGN KEY (`other`) REFERENCES p (`Id`));\nCREATE TABLE p (Id int PRIMARY KEY);\n" +
        "ALTER TABLE c ADD FOREIGN KEY (third) REFERENCES p (id);",
      "CREATE TABLE c (id int PRIMARY KEY, PostId int REFERENCES p (Id), Other int, Third int,\n" +
        "  CONSTRAINT f FOREIGN KEY (`Other`) REFERENCES p (`Id`));\nCREATE TABLE p (Id int PRIMARY KEY);\n" +
        "ALTER TABLE c ADD FOREIGN KEY (Third) REFERENCES p (Id);",
    ],
    [
      "PostgreSQL bare names folded, quoted ones kept",
      "postgres",
      'CREATE TABLE p (Id int, "Code" text, PRIMARY KEY (ID), UNIQUE ("Code", CODE2), code2 int);\n' +
        "CREATE TABLE c (id int, Pid int REFERENCES p (ID), Qid int, CONSTRAINT f FOREIGN KEY (QID) REFERENCES p (Id));\n" +
        "CREATE INDEX ON c (PID DESC);\nALTER TABLE c ADD CONSTRAINT u UNIQUE (ID, Pid);",
      'CREATE TABLE p (id int, "Code" text, PRIMARY KEY (id), UNIQUE ("Code", code2), code2 int);\n' +
        "CREATE TABLE c (id int, pid int REFERENCES p (id), qid int, CONSTRAINT f FOREIGN KEY (qid) REFERENCES p (id));\n" +
        "CREATE INDEX ON c (pid DESC);\nALTER TABLE c ADD CONSTRAINT u UNIQUE (id, pid);",
    ],
    [
      "PostgreSQL bare names of tables, schemas, constraints, indexes, enums and comments folded",
      "postgres",
      "CREATE TYPE Mood AS ENUM ('a', 'b');\nCREATE DOMAIN Small AS int CONSTRAINT Small_Check CHECK (VALUE < 9);\n" +
        'CREATE TABLE Users (Id int CONSTRAINT Users_PK PRIMARY KEY, Name text, M Mood, S SMALL, "Quoted" int);\n' +
        "CREATE TABLE Sales.Orders (Id int PRIMARY KEY, User_Id int REFERENCES USERS (ID), M public.MOOD[]);\n" +
        "CREATE TABLE Child (Extra int) INHERITS (USERS);\n" +
        "CREATE UNIQUE INDEX Orders_User ON SALES.ORDERS (USER_ID);\n" +
        "ALTER TABLE ONLY Sales.orders ADD CONSTRAINT Orders_FK FOREIGN KEY (Id) REFERENCES public.Users (Id);\n" +
        "COMMENT ON TABLE USERS IS 'people';\nCOMMENT ON COLUMN Sales.Orders.User_Id IS 'buyer';",
      "CREATE TYPE mood AS ENUM ('a', 'b');\nCREATE DOMAIN small AS int CONSTRAINT small_check CHECK (VALUE < 9);\n" +
        'CREATE TABLE users (id int CONSTRAINT users_pk PRIMARY KEY, name text, m mood, s small, "Quoted" int);\n' +
        "CREATE TABLE sales.orders (id int PRIMARY KEY, user_id int REFERENCES users (id), m public.mood[]);\n" +
        "CREATE TABLE child (extra int) INHERITS (users);\n" +
        "CREATE UNIQUE INDEX orders_user ON sales.orders (user_id);\n" +
        "ALTER TABLE ONLY sales.orders ADD CONSTRAINT orders_fk FOREIGN KEY (id) REFERENCES public.users (id);\n" +
        "COMMENT ON TABLE users IS 'people';\nCOMMENT ON COLUMN sales.orders.user_id IS 'buyer';",
    ],
    [
      // MariaDB does not reserve EXCLUDE: it names a column there.
      "MariaDB, a column named like an unreserved word",
      "mysql",
      "CREATE TABLE t (id int PRIMARY KEY, Exclude int, KEY (exclude));",
      "CREATE TABLE t (id int PRIMARY KEY, Exclude int, KEY `Exclude` (Exclude));",
    ],
  ])("reads names written in another letter case as the server does: %s", async (_what, dialect, sql, spelled) => {
    const [got, want] = await Promise.all([real(sql, dialect), real(spelled, dialect)]);
    expect(got.skipped.map((s) => [s.line, s.reason])).toEqual(want.skipped.map((s) => [s.line, s.reason]));
    expect(printDbml(got.schema)).toBe(printDbml(want.schema));
    expect(got.schema.tables.length).toBeGreaterThan(0);
  });

  it("keeps MariaDB's FULLTEXT key on a column it names in another letter case", async () => {
    const { schema } = await real("CREATE TABLE t (id int PRIMARY KEY, Body text, FULLTEXT (body));", "mysql");
    expect(schema.tables[0].indexes.map((i) => [i.name, i.parts, i.type])).toEqual([
      ["Body", [{ column: "Body" }], "fulltext"],
    ]);
  });

  it("keeps backtick names inside MySQL expressions, and the key columns they stand beside", async () => {
    const sql =
      "CREATE TABLE `t` (`a` varchar(9), `order` int CHECK (`order` > 0), KEY `k` ((lower(`a`)), `order`));\n" +
      "CREATE INDEX `j` ON `t` ((concat(`a`, '`x(')));";
    const { schema } = await real(sql, "mysql");
    const t = schema.tables.find((x) => x.id === "t")!;
    expect(t.checks).toEqual([{ name: "order", expression: "`order` > 0" }]);
    expect(t.indexes.map((i) => i.parts)).toEqual([
      [{ expression: "(lower(`a`))" }, { column: "order" }],
      // As the file writes it, blanks included.
      [{ expression: "(concat(`a`, '`x('))" }],
    ]);
  });

  it("takes an SQL Server IDENTITY out of the type and marks the column incrementing", async () => {
    const { schema } = await real("CREATE TABLE t (id int IDENTITY(1,1) NOT NULL, n nvarchar(20))\nGO", "mssql");
    expect(column(schema, "t", "id")).toMatchObject({
      type: { raw: "int", base: "int", args: [], array: false },
      increment: true,
    });
  });

  it("puts literals back as the file wrote them", async () => {
    const sql =
      "CREATE TABLE t (\n  a text DEFAULT E'x\\ny',\n  b text DEFAULT 'it''s',\n  c int\n);\n" +
      "COMMENT ON COLUMN t.c IS 'quote '' and \\ backslash';";
    const { schema } = await real(sql, "postgres");
    expect(column(schema, "t", "a").default).toEqual({ kind: "string", value: "x\ny" });
    expect(column(schema, "t", "b").default).toEqual({ kind: "string", value: "it's" });
    expect(column(schema, "t", "c").note).toBe("quote ' and \\ backslash");
  });

  it("fails with the importer's message when it names no line", async () => {
    await expect(real("CREATE TABLE a (id int);\nCREATE TABLE a (id int);", "postgres")).rejects.toThrow(
      'Table "a" existed',
    );
    const broken = () => {
      throw new TypeError("Cannot read properties of undefined (reading 'fields')");
    };
    await expect(importSql("CREATE TABLE a (id int);", "mysql", fake(broken))).rejects.toThrow("reading 'fields'");
  });

  it("fails when the importer names a line beyond the script", async () => {
    const beyond = () => {
      throw { diags: [{ message: "Unexpected end", location: { start: { line: 9 } } }] };
    };
    await expect(importSql("CREATE TABLE a (id int);", "postgres", fake(beyond))).rejects.toThrow("Unexpected end");
  });

  it("fails when the importer's DBML does not parse", async () => {
    await expect(
      importSql(
        "CREATE TABLE a (id int);",
        "postgres",
        fake(() => "Table a {\n"),
      ),
    ).rejects.toThrow("Imported DBML could not be parsed: Expected '}' before next block");
  });

  it("reports its progress, round by round", async () => {
    const seen: ImportProgress[] = [];
    let round = 0;
    const importer = () => {
      if (round++ === 0) throw { diags: [{ message: "bad", location: { start: { line: 2 } } }] };
      return "Table a {\n  id int\n}\n";
    };
    const result = await importSql("CREATE TABLE a (id int);\nCREATE TABLE b (;\nSET x = 1;", "postgres", {
      ...fake(importer),
      onProgress: (p) => seen.push(p),
    });
    expect(result.skipped.map((s) => [s.line, s.reason])).toEqual([
      [3, OUTSIDE_SUPPORTED_DDL],
      [2, "bad"],
    ]);
    expect(seen).toEqual([
      { stage: "loading", statements: 0, skipped: 0 },
      { stage: "scanning", statements: 0, skipped: 0 },
      { stage: "importing", statements: 2, skipped: 1 },
      { stage: "importing", statements: 1, skipped: 2 },
      { stage: "finishing", statements: 0, skipped: 2 },
    ]);
  });
});

/** The real importer, telling only its first complaint: every round then skips one statement. */
const firstComplaintOnly = {
  loadImporter: async () => ({
    import: (script: string, dialect: ImportDialect) => {
      try {
        return importer.import(script, dialect);
      } catch (error) {
        const diags = (error as { diags?: unknown[] }).diags;
        throw Array.isArray(diags) ? { diags: diags.slice(0, 1) } : error;
      }
    },
  }),
};

describe("importSql on a script that changes its tables after making them", { timeout: IMPORT_TIMEOUT_MS }, () => {
  const columns = (schema: Schema, table: string) =>
    schema.tables
      .find((t) => t.id === table)!
      .columns.map((c) => [c.name, c.type.raw, c.notNull, c.default?.value ?? null, c.unique]);
  const reasons = (result: SqlImportResult) =>
    result.skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL).map((s) => [s.statement, s.reason]);

  // As an ORM's migrations write them: columns added, retyped, made optional, their defaults dropped, one dropped.
  it.each<[ImportDialect, string]>([
    [
      "postgres",
      'CREATE TABLE "t" ("id" bigint NOT NULL PRIMARY KEY GENERATED BY DEFAULT AS IDENTITY, "name" varchar(30) NOT NULL, "old" text NULL);\n' +
        'ALTER TABLE "t" ADD COLUMN "score" integer DEFAULT 0 NOT NULL CHECK ("score" >= 0);\n' +
        'ALTER TABLE "t" ALTER COLUMN "score" DROP DEFAULT;\n' +
        'ALTER TABLE "t" ALTER COLUMN "name" TYPE varchar(150) USING "name"::varchar(150), ALTER COLUMN "name" DROP NOT NULL;\n' +
        'ALTER TABLE "t" DROP COLUMN "old" CASCADE;\n' +
        'ALTER TABLE "t" ADD COLUMN "code" varchar(10) NULL UNIQUE;\n' +
        'ALTER TABLE "t" ALTER COLUMN "code" SET NOT NULL;',
    ],
    [
      "mysql",
      "CREATE TABLE `t` (`id` bigint AUTO_INCREMENT NOT NULL PRIMARY KEY, `name` varchar(30) NOT NULL, `old` longtext NULL);\n" +
        "ALTER TABLE `t` ADD COLUMN `score` integer DEFAULT 0 NOT NULL;\n" +
        "ALTER TABLE `t` ALTER COLUMN `score` DROP DEFAULT;\n" +
        "ALTER TABLE `t` MODIFY `name` varchar(150) NULL;\n" +
        "ALTER TABLE `t` DROP COLUMN `old`;\n" +
        "ALTER TABLE `t` ADD COLUMN `code` varchar(10) NULL UNIQUE AFTER `id`;\n" +
        "ALTER TABLE `t` MODIFY `code` varchar(10) NOT NULL;",
    ],
  ])("%s: makes each change to the table as the server does", async (dialect, sql) => {
    const result = await real(sql, dialect);
    expect(reasons(result)).toEqual([]);
    const t = result.schema.tables[0];
    expect(t.columns.map((c) => c.name)).toEqual(
      dialect === "mysql" ? ["id", "code", "name", "score"] : ["id", "name", "score", "code"],
    );
    const byName = Object.fromEntries(t.columns.map((c) => [c.name, c]));
    expect(byName.name).toMatchObject({ type: { raw: "varchar(150)" }, notNull: false });
    expect(byName.score).toMatchObject({ type: { raw: "integer" }, notNull: true });
    expect(byName.score.default).toBeUndefined();
    // The key MODIFY or SET NOT NULL writes the column anew without stays a key of the table.
    expect(byName.code).toMatchObject({ notNull: true, unique: true });
  });

  it("renames, drops and retypes as the server does: keys keep the names they were made with", async () => {
    const result = await real(
      [
        'CREATE TABLE "shelf" ("id" bigserial NOT NULL PRIMARY KEY, "label" varchar(40) NOT NULL UNIQUE, "code" varchar(10) NULL, "qty" int CHECK ("qty" >= 0));',
        'CREATE INDEX "shelf_code_idx" ON "shelf" ("code");',
        'ALTER TABLE "shelf" ADD CONSTRAINT "shelf_code_uniq" UNIQUE ("code");',
        'ALTER TABLE "shelf" RENAME COLUMN "label" TO "Title";',
        'ALTER TABLE "shelf" RENAME TO "rack";',
        'ALTER TABLE "rack" DROP CONSTRAINT "shelf_code_uniq";',
        'DROP INDEX "shelf_code_idx";',
        'ALTER TABLE "rack" ALTER COLUMN "id" TYPE integer USING "id"::integer;',
        'CREATE TABLE "item" ("id" serial PRIMARY KEY);',
        'ALTER TABLE "item" ADD COLUMN "rack_id" integer NULL CONSTRAINT "item_rack_fk" REFERENCES "rack"("id") DEFERRABLE INITIALLY DEFERRED;',
      ].join("\n"),
      "postgres",
    );
    expect(reasons(result)).toEqual([]);
    const { schema } = result;
    expect(tables(schema)).toEqual(["item", "rack"]);
    expect(columns(schema, "rack")).toEqual([
      ["id", "serial", true, null, false],
      ["Title", "varchar(40)", true, null, true],
      ["code", "varchar(10)", false, null, false],
      ["qty", "int", false, null, false],
    ]);
    const rack = schema.tables.find((t) => t.id === "rack")!;
    expect(rack.checks).toEqual([{ name: "shelf_qty_check", expression: "qty >= 0" }]);
    expect(rack.indexes.map((i) => [i.name, i.pk]).sort()).toEqual([
      ["shelf_label_key", false],
      ["shelf_pkey", true],
    ]);
    expect(
      schema.refs.map((r) => [r.name, `${r.from.table}.${r.from.columns}`, `${r.to.table}.${r.to.columns}`]),
    ).toEqual([["item_rack_fk", "item.rack_id", "rack.id"]]);
  });

  it("drops and keeps MariaDB's keys and checks by the names the server gave them when they were added", async () => {
    const sql = [
      "CREATE TABLE p (id int PRIMARY KEY, code int, UNIQUE KEY (code));",
      "CREATE TABLE t (id int PRIMARY KEY, p_id int, q_id int, r_id int, FOREIGN KEY (q_id) REFERENCES p (id), CHECK (id < 100));",
      "ALTER TABLE t ADD FOREIGN KEY (p_id) REFERENCES p (id);",
      "ALTER TABLE t ADD FOREIGN KEY (r_id) REFERENCES p (code), ADD INDEX (r_id, id);",
      "ALTER TABLE t DROP FOREIGN KEY t_ibfk_2;",
      "ALTER TABLE t ADD INDEX (id, p_id), ADD UNIQUE (id, q_id), ADD INDEX (id, r_id);",
      "ALTER TABLE t DROP INDEX id_2;",
      "ALTER TABLE t ADD CHECK (id > 0), ADD CONSTRAINT CHECK (p_id > 1);",
      "ALTER TABLE t DROP CONSTRAINT CONSTRAINT_2;",
      "ALTER TABLE t DROP FOREIGN KEY t_ibfk_3;",
      // Renamed with the table, and numbered past the names it has then.
      "RENAME TABLE t TO u;",
      "ALTER TABLE u ADD FOREIGN KEY (p_id) REFERENCES p (id);",
      "ALTER TABLE u DROP FOREIGN KEY u_ibfk_1;",
    ].join("\n");
    const { schema, skipped } = await real(sql, "mysql");
    expect(skipped).toEqual([]);
    // As SHOW CREATE TABLE u gives them on MariaDB 10.11 after the same script.
    const u = schema.tables.find((t) => t.id === "u")!;
    expect(
      u.indexes.map((i) => `${i.name} ${i.parts.map((p) => ("column" in p ? p.column : "")).join(",")}`).sort(),
    ).toEqual(["id id,p_id", "id_3 id,r_id", "p_id p_id", "q_id q_id", "r_id r_id,id"]);
    expect(u.checks.map((c) => `${c.name} ${c.expression}`)).toEqual([
      "CONSTRAINT_1 id < 100",
      "CONSTRAINT_3 p_id > 1",
    ]);
    expect(refs(schema)).toEqual(["u.p_id n-1 p.id"]);
    expect(schema.refs.map((r) => r.name)).toEqual(["u_ibfk_2"]);
  });

  it("drops the name a MariaDB script gives its primary key, which the server always calls PRIMARY", async () => {
    const named = await real(
      "CREATE TABLE k (id int, b int, CONSTRAINT k_pkey PRIMARY KEY (id));\nCREATE TABLE l (id int);\nALTER TABLE l ADD CONSTRAINT l_pkey PRIMARY KEY (id);",
      "mysql",
    );
    const plain = await real(
      "CREATE TABLE k (id int, b int, PRIMARY KEY (id));\nCREATE TABLE l (id int);\nALTER TABLE l ADD PRIMARY KEY (id);",
      "mysql",
    );
    expect(named.skipped).toEqual([]);
    expect(named.schema.tables).toEqual(plain.schema.tables);
  });

  it("lists MySQL's BINARY after a text type as its character set's binary collation, and keeps the type", async () => {
    const { schema } = await real(
      "CREATE TABLE s (a CHAR(1) BINARY NOT NULL, b varchar(3) binary, c char(2) CHARACTER SET latin1 BINARY, d char(1) COLLATE utf8mb4_bin, e BINARY(4), PRIMARY KEY (a));",
      "mysql",
    );
    expect(schema.tables[0].columns.map((c) => c.type.raw)).toEqual([
      "CHAR(1)",
      "varchar(3)",
      "char(2)",
      "char(1)",
      "BINARY(4)",
    ]);
    expect(schema.notCarried?.map((n) => `${n.name} ${n.what}`)).toEqual([
      "a COLLATE utf8mb4_bin",
      "b COLLATE utf8mb4_bin",
      "c CHARACTER SET latin1 COLLATE latin1_bin",
      "d COLLATE utf8mb4_bin",
    ]);
  });

  it("renames MariaDB's keys by the names they were made with or the server gave them", async () => {
    const sql = [
      "CREATE TABLE p (id int PRIMARY KEY);",
      "CREATE TABLE t (id int PRIMARY KEY, a int, b int, c int, KEY (a), UNIQUE (b), FOREIGN KEY (c) REFERENCES p (id));",
      "CREATE INDEX t_ab ON t (a, b);",
      // The key on (c, a) serves the foreign key, whose own key named c goes: it is named c.
      "ALTER TABLE t ADD INDEX (c, a), ADD CONSTRAINT u_c UNIQUE (c);",
      "ALTER TABLE t RENAME INDEX a TO t_a;",
      "ALTER TABLE t RENAME KEY b TO t_b;",
      "ALTER TABLE t RENAME INDEX t_ab TO t_ab2;",
      "ALTER TABLE t RENAME INDEX c TO t_ca;",
      "ALTER TABLE t RENAME INDEX u_c TO t_uc;",
      // The name a is free again.
      "ALTER TABLE t ADD KEY (a);",
    ].join("\n");
    const { schema, skipped } = await real(sql, "mysql");
    expect(skipped).toEqual([]);
    // As SHOW CREATE TABLE t gives them on MariaDB 10.11 after the same script.
    expect(
      schema.tables
        .find((t) => t.id === "t")!
        .indexes.filter((i) => !i.pk)
        .map(
          (i) =>
            `${i.name} ${i.parts.map((p) => ("column" in p ? p.column : "")).join(",")}${i.unique ? " unique" : ""}`,
        )
        .sort(),
    ).toEqual(["a a", "t_a a", "t_ab2 a,b", "t_b b unique", "t_ca c,a", "t_uc c unique"]);
  });

  it("makes MariaDB's CREATE TABLE … LIKE a copy of the table as it is then, foreign keys aside, its keys named on", async () => {
    const sql = [
      "CREATE TABLE p (id int PRIMARY KEY);",
      "CREATE TABLE a (id int PRIMARY KEY, x int, y int, KEY (x), FOREIGN KEY (y) REFERENCES p (id), CHECK (x > 0)) ENGINE=InnoDB;",
      "ALTER TABLE a ADD COLUMN z int;",
      "CREATE TABLE b LIKE a;",
      "CREATE TABLE c (LIKE a);",
      "ALTER TABLE b ADD KEY (x, z);",
      "ALTER TABLE c DROP CONSTRAINT CONSTRAINT_1;",
      "CREATE TABLE d LIKE nowhere;",
    ].join("\n");
    const { schema, skipped } = await real(sql, "mysql");
    expect(skipped.map((s) => [s.line, s.reason])).toEqual([
      [8, "Copies the table nowhere, which the file does not make before it."],
    ]);
    // As SHOW CREATE TABLE gives them on MariaDB 10.11 after the same script.
    const shape = (id: string) => {
      const t = schema.tables.find((t) => t.id === id)!;
      return {
        columns: t.columns.map((c) => c.name),
        indexes: t.indexes
          .filter((i) => !i.pk)
          .map((i) => `${i.name} ${i.parts.map((p) => ("column" in p ? p.column : "")).join(",")}`)
          .sort(),
        checks: t.checks.map((c) => c.name),
      };
    };
    expect(shape("b")).toEqual({
      columns: ["id", "x", "y", "z"],
      indexes: ["x x", "x_2 x,z", "y y"],
      checks: ["CONSTRAINT_1"],
    });
    expect(shape("c")).toEqual({ columns: ["id", "x", "y", "z"], indexes: ["x x", "y y"], checks: [] });
    expect(refs(schema)).toEqual(["a.y n-1 p.id"]);
  });

  it("takes MariaDB's renames, keys dropped, a default set and dropped, and constraints added beside a column", async () => {
    const result = await real(
      [
        "CREATE TABLE `shelf` (`id` bigint AUTO_INCREMENT NOT NULL PRIMARY KEY, `label` varchar(40) NOT NULL, `code` varchar(10) NULL);",
        "ALTER TABLE `shelf` ADD CONSTRAINT `shelf_code_uniq` UNIQUE (`code`);",
        "ALTER TABLE `shelf` DROP INDEX `shelf_code_uniq`;",
        "RENAME TABLE `shelf` TO `rack`;",
        "ALTER TABLE `rack` CHANGE `label` `title` varchar(80) NOT NULL;",
        "ALTER TABLE `rack` ALTER COLUMN `code` SET DEFAULT '';",
        "ALTER TABLE `rack` MODIFY `code` varchar(10) NOT NULL;",
        "ALTER TABLE `rack` ALTER COLUMN `code` DROP DEFAULT;",
        "CREATE TABLE `item` (`id` integer AUTO_INCREMENT NOT NULL PRIMARY KEY);",
        "ALTER TABLE `item` ADD COLUMN `rack_id` bigint NULL , ADD CONSTRAINT `item_rack_fk` FOREIGN KEY (`rack_id`) REFERENCES `rack`(`id`);",
      ].join("\n"),
      "mysql",
    );
    expect(reasons(result)).toEqual([]);
    const { schema } = result;
    expect(tables(schema)).toEqual(["item", "rack"]);
    expect(columns(schema, "rack")).toEqual([
      ["id", "bigint", true, null, false],
      ["title", "varchar(80)", true, null, false],
      ["code", "varchar(10)", true, null, false],
    ]);
    expect(schema.tables.find((t) => t.id === "rack")!.indexes.filter((i) => !i.pk)).toEqual([]);
    expect(columns(schema, "item").map((c) => c[0])).toEqual(["id", "rack_id"]);
    expect(schema.refs.map((r) => r.name)).toEqual(["item_rack_fk"]);
  });

  it("skips what names a column whose making it skipped, and imports the rest", async () => {
    const result = await real(
      "CREATE TABLE t (id int PRIMARY KEY, a int);\n" +
        "ALTER TABLE t ADD COLUMN b int, ALTER COLUMN a SET STATISTICS 5;\n" +
        "ALTER TABLE t ADD CONSTRAINT t_b UNIQUE (b);\nCREATE INDEX t_a ON t (a);\n" +
        // The importer takes an index of a column the table lacks without a word; the server refuses it.
        "CREATE INDEX t_c ON t (a, c DESC);\nCREATE INDEX t_expr ON t (lower(a::text), (a + 1));",
      "postgres",
    );
    expect(reasons(result)).toEqual([
      ["ALTER TABLE t ADD COLUMN b int, ALTER COLUMN a SET STATISTICS 5;", UNAPPLIED_TABLE_CHANGE],
      ["CREATE INDEX t_c ON t (a, c DESC);", "Needs column t.c, which no statement the import takes makes."],
      ["ALTER TABLE t ADD CONSTRAINT t_b UNIQUE (b);", "Needs column t.b, which no statement the import takes makes."],
    ]);
    expect(result.schema.tables[0].indexes.map((i) => i.name)).toEqual(["t_a", "t_expr"]);
  });

  it("lists a change it cannot make to the table, and hands none of it to the importer", async () => {
    const sql =
      "CREATE TABLE t (id int PRIMARY KEY, a int, b int);\n" +
      "CREATE INDEX t_a ON t (a);\n" +
      // An index names the column: dropping it drops the index too, which is left to a read.
      "ALTER TABLE t DROP COLUMN a;\n" +
      // A constraint renamed, which the import does not follow.
      "ALTER TABLE t RENAME CONSTRAINT t_pkey TO t_key;\n" +
      // A table the file never makes.
      "ALTER TABLE elsewhere ADD COLUMN x int;\n" +
      // One change it can make beside one it cannot: the statement is skipped whole.
      "ALTER TABLE t ADD COLUMN d int, ALTER COLUMN b SET STATISTICS 100;";
    const result = await real(sql, "postgres");
    expect(columns(result.schema, "t").map((c) => c[0])).toEqual(["id", "a", "b"]);
    expect(result.skipped.map((s) => s.statement)).toEqual([
      "ALTER TABLE t DROP COLUMN a;",
      "ALTER TABLE t RENAME CONSTRAINT t_pkey TO t_key;",
      "ALTER TABLE elsewhere ADD COLUMN x int;",
      "ALTER TABLE t ADD COLUMN d int, ALTER COLUMN b SET STATISTICS 100;",
    ]);
    expect(new Set(result.skipped.map((s) => s.reason)).has(UNAPPLIED_TABLE_CHANGE)).toBe(true);
  });

  it("gives PostgreSQL's reading of a hand-written table: key columns NOT NULL, column checks the table's, names in expressions as printed", async () => {
    const { schema } = await real(
      'CREATE TABLE "t" ("id" serial PRIMARY KEY, "n" integer CHECK ("n" >= 0), "Mixed" text, "order" int, k int);\n' +
        "CREATE TABLE u (a int, b int, PRIMARY KEY (a, b));\n" +
        // The primary key takes the name of the named key that repeats it.
        "CREATE TABLE v (id int PRIMARY KEY, CONSTRAINT v_same UNIQUE (id));\n" +
        // A column's own key and a named index of the column alone are two.
        "CREATE TABLE w (email text UNIQUE, code text UNIQUE);\nCREATE UNIQUE INDEX w_email_idx ON w (email);\n" +
        "ALTER TABLE w ADD CONSTRAINT w_code_named UNIQUE (code);\n" +
        'CREATE INDEX t_lower ON t (lower("Mixed"), ("order" + "n"));',
      "postgres",
    );
    const t = schema.tables.find((x) => x.id === "t")!;
    expect(t.columns.filter((c) => c.notNull).map((c) => c.name)).toEqual(["id"]);
    expect(schema.tables.find((x) => x.id === "u")!.columns.every((c) => c.notNull)).toBe(true);
    expect(schema.tables.find((x) => x.id === "v")!.indexes).toMatchObject([{ name: "v_same", pk: true }]);
    const w = schema.tables.find((x) => x.id === "w")!;
    expect(w.indexes.map((i) => i.name).sort()).toEqual(["w_code_key", "w_code_named", "w_email_idx", "w_email_key"]);
    expect(w.columns.every((c) => c.unique)).toBe(true);
    expect(t.columns.find((c) => c.name === "n")!.check).toBeUndefined();
    expect(t.checks).toEqual([{ name: "t_n_check", expression: "n >= 0" }]);
    expect(t.indexes.find((i) => i.name === "t_lower")!.parts).toEqual([
      { expression: 'lower("Mixed")' },
      { expression: '("order" + n)' },
    ]);
  });
});

describe("importSql with unreadable statements", { timeout: IMPORT_TIMEOUT_MS }, () => {
  it("skips them all in two whole reads, with what one round per statement finds", async () => {
    const sql = [
      "CREATE TABLE a (id int, b int);",
      "CREATE TABLE z (id int %);",
      "CREATE TABLE b (id int);",
      "ALTER TABLE ONLY public.a ADD CONSTRAINT a_pkey PRIMARY KEY (id %);",
      "COMMENT ON TABLE b IS 'kept';",
      "ALTER TABLE ONLY public.b\n    ADD CONSTRAINT b_u UNIQUE (id,\n  id %);",
      "CREATE INDEX a_b ON a (b);",
    ].join("\n");
    const wholeReads: number[] = [];
    const counting = {
      loadImporter: async () => ({
        import: (script: string, dialect: ImportDialect) => {
          if (script.split(";").length > 2) wholeReads.push(script.length);
          return importer.import(script, dialect);
        },
      }),
    };
    const result = await importSql(sql, "postgres", counting);
    expect(result).toEqual(await importSql(sql, "postgres", firstComplaintOnly));
    expect(result.skipped.map((s) => [s.line, s.statement.split(" ")[0], s.reason])).toEqual([
      [2, "CREATE", "extraneous input '%' expecting ')'"],
      [4, "ALTER", "extraneous input '%' expecting ')'"],
      [8, "ALTER", "extraneous input '%' expecting ')'"],
    ]);
    expect(tables(result.schema)).toEqual(["a", "b"]);
    expect(wholeReads).toHaveLength(2);
  });

  it("skips, with their lines, the statements that need a table whose CREATE TABLE was skipped", async () => {
    const sql = [
      "CREATE TABLE a (id int PRIMARY KEY, x BLAH BLAH);",
      "CREATE TABLE b (id int PRIMARY KEY, a_id int);",
      "CREATE TABLE c (\n  id int PRIMARY KEY,\n  a_id int REFERENCES a (id)\n);",
      "CREATE TABLE d (id int PRIMARY KEY, c_id int);",
      "ALTER TABLE ONLY d ADD CONSTRAINT d_c FOREIGN KEY (c_id) REFERENCES c (id);",
      "ALTER TABLE ONLY public.b\n    ADD CONSTRAINT b_a FOREIGN KEY (a_id) REFERENCES public.a (id);",
      'CREATE INDEX a_x ON "a" (x);',
      "COMMENT ON COLUMN a.id IS 'gone';",
      "COMMENT ON TABLE b IS 'kept';",
      "ALTER TABLE ONLY b ADD CONSTRAINT b_d FOREIGN KEY (id) REFERENCES d (id);",
      // Read from the file, not by the importer: skipped all the same when their table is.
      "ALTER TABLE ONLY public.a ALTER COLUMN id SET DEFAULT nextval('public.a_id_seq'::regclass);",
      "ALTER TABLE ONLY public.b ALTER COLUMN a_id SET DEFAULT nextval('public.b_a_id_seq'::regclass);",
    ].join("\n");
    const { schema, skipped } = await real(sql, "postgres");
    expect(tables(schema)).toEqual(["b", "d"]);
    expect(schema.tables.find((t) => t.id === "b")!.columns[1]).toMatchObject({
      name: "a_id",
      default: { kind: "expression", value: "nextval('b_a_id_seq'::regclass)" },
    });
    expect(refs(schema)).toEqual(["b.id n-1 d.id"]);
    expect(schema.tables.find((t) => t.id === "b")!.note).toBe("kept");
    const needsA = "Needs table a, whose CREATE TABLE statement was skipped.";
    expect(skipped.map((s) => [s.line, s.statement.split("\n")[0], s.reason])).toEqual([
      [1, "CREATE TABLE a (id int PRIMARY KEY, x BLAH BLAH);", expect.stringContaining("BLAH")],
      [5, "CREATE TABLE c (", needsA],
      [10, "ALTER TABLE ONLY public.b", needsA],
      [11, 'CREATE INDEX a_x ON "a" (x);', needsA],
      [12, "COMMENT ON COLUMN a.id IS 'gone';", needsA],
      [15, "ALTER TABLE ONLY public.a ALTER COLUMN id SET DEFAULT nextval('public.a_id_seq'::regclass);", needsA],
      [
        8,
        "ALTER TABLE ONLY d ADD CONSTRAINT d_c FOREIGN KEY (c_id) REFERENCES c (id);",
        expect.stringContaining("table c,"),
      ],
    ]);
  });

  it("skips a MySQL table whose key refers to a skipped one, and what needs it in turn", async () => {
    const sql = [
      "CREATE TABLE `p` (`id` int NOT NULL, `x` BLAH BLAH, PRIMARY KEY (`id`));",
      "CREATE TABLE `c` (`id` int NOT NULL, `p_id` int, PRIMARY KEY (`id`),",
      "  CONSTRAINT `c_p` FOREIGN KEY (`p_id`) REFERENCES `p` (`id`));",
      "CREATE TABLE `g` (`id` int NOT NULL, `c_id` int, CONSTRAINT `g_c` FOREIGN KEY (`c_id`) REFERENCES `c` (`id`));",
      "CREATE TABLE `o` (`id` int NOT NULL);",
    ].join("\n");
    const { schema, skipped } = await real(sql, "mysql");
    expect(tables(schema)).toEqual(["o"]);
    expect(skipped.map((s) => [s.line, s.reason])).toEqual([
      [1, expect.stringContaining("BLAH")],
      [3, "Needs table p, whose CREATE TABLE statement was skipped."],
      [4, "Needs table c, whose CREATE TABLE statement was skipped."],
    ]);
  });

  it("skips a reference to a quoted table by its bare name, which the server folds to another table", async () => {
    const sql = 'CREATE TABLE "Users" (id int PRIMARY KEY);\nCREATE TABLE o (u int REFERENCES Users (id), v int);';
    const { schema, skipped } = await real(sql, "postgres");
    expect(tables(schema)).toEqual(["Users"]);
    expect(skipped.map((s) => [s.line, s.reason])).toEqual([[2, "Needs table users, which the file does not create."]]);
  });

  it("skips the statements that need a table the file never creates", async () => {
    const sql =
      "CREATE TABLE b (id int, z_id int);\nCREATE TABLE e (id int);\n" +
      "ALTER TABLE b ADD CONSTRAINT b_z FOREIGN KEY (z_id) REFERENCES sales.z (id);";
    const { schema, skipped } = await real(sql, "postgres");
    expect(tables(schema)).toEqual(["b", "e"]);
    expect(skipped.map((s) => [s.line, s.reason])).toEqual([
      [3, "Needs table sales.z, which the file does not create."],
    ]);
  });
});

describe("importSql on what PostgreSQL itself makes of a hand-written script", { timeout: IMPORT_TIMEOUT_MS }, () => {
  const table = (schema: Schema, id: string) => schema.tables.find((t) => t.id === id)!;

  it("marks a unique key the table holds as a constraint, not one CREATE UNIQUE INDEX makes", async () => {
    const { schema } = await real(
      [
        "CREATE TABLE plain (id int PRIMARY KEY, a int, b int, c int, d int, UNIQUE (a, b), CONSTRAINT plain_named UNIQUE (c));",
        "ALTER TABLE ONLY public.plain ADD CONSTRAINT plain_d_key UNIQUE (d);",
        "ALTER TABLE plain ADD UNIQUE (a, c);",
        "CREATE UNIQUE INDEX plain_bd ON plain (b, d);",
      ].join("\n"),
      "postgres",
    );
    expect(
      table(schema, "plain")
        .indexes.map((i) => [i.name, i.pk, i.constraint ?? false])
        .sort(),
    ).toEqual([
      ["plain_a_b_key", false, true],
      ["plain_a_c_key", false, true],
      ["plain_bd", false, false],
      ["plain_d_key", false, true],
      ["plain_named", false, true],
    ]);
  });

  it("makes a column's UNIQUE, named or not, the constraint the server makes, beside the column's flag", async () => {
    const { schema, skipped } = await real(
      [
        "CREATE TABLE k (id int PRIMARY KEY, a int UNIQUE, b int CONSTRAINT k_b_only UNIQUE,",
        "  c int UNIQUE DEFERRABLE INITIALLY DEFERRED, d int NOT NULL UNIQUE CHECK (d > 0));",
        "ALTER TABLE k ADD COLUMN e int UNIQUE, ADD COLUMN f int CONSTRAINT k_f_only UNIQUE;",
        "CREATE TABLE n (a int);",
        "CREATE INDEX n_b_key ON n (a);",
        "ALTER TABLE n ADD COLUMN b int UNIQUE;",
      ].join("\n"),
      "postgres",
    );
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    const keys = (id: string) =>
      table(schema, id)
        .indexes.filter((i) => !i.pk)
        .map((i) => [i.name, i.parts, i.constraint ?? false])
        .sort();
    // As PostgreSQL 15 named them.
    expect(keys("k")).toEqual(
      ["a", "b", "c", "d", "e", "f"].map((c) => [
        c === "b" || c === "f" ? `k_${c}_only` : `k_${c}_key`,
        [{ column: c }],
        true,
      ]),
    );
    expect(keys("n")).toEqual([
      ["n_b_key", [{ column: "a" }], false],
      ["n_b_key1", [{ column: "b" }], true],
    ]);
    expect(table(schema, "k").columns.map((c) => [c.name, c.unique, c.notNull])).toEqual([
      ["id", false, true],
      ["a", true, false],
      ["b", true, false],
      ["c", true, false],
      ["d", true, true],
      ["e", true, false],
      ["f", true, false],
    ]);
    expect(table(schema, "k").checks.map((c) => c.name)).toEqual(["k_d_check"]);
  });

  it("numbers a key's name past the names its schema had when the key was made, before and after renames", async () => {
    const { schema, skipped } = await real(
      [
        "CREATE TABLE q (id int);",
        "CREATE INDEX q_a_key ON q (id);",
        "ALTER TABLE q ADD COLUMN a int UNIQUE;",
        "ALTER TABLE q RENAME TO qq;",
        "ALTER TABLE qq ADD UNIQUE (a);",
        "CREATE TABLE q (id int PRIMARY KEY, a int UNIQUE);",
        "CREATE TABLE p_pkey (x int);",
        "CREATE TABLE p (id int PRIMARY KEY, b int, UNIQUE (b));",
        "ALTER TABLE p RENAME TO pp;",
        "CREATE TABLE p (id int, b int);",
        "ALTER TABLE p ADD PRIMARY KEY (id), ADD UNIQUE (b);",
      ].join("\n"),
      "postgres",
    );
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    const keys = (id: string) =>
      table(schema, id)
        .indexes.map((i) => [i.name, i.parts.map((p) => ("column" in p ? p.column : p.expression)).join()])
        .sort();
    // As PostgreSQL 15 named them.
    expect(keys("qq")).toEqual([
      ["q_a_key", "id"],
      ["q_a_key1", "a"],
      ["qq_a_key", "a"],
    ]);
    expect(keys("q")).toEqual([["q_a_key2", "a"]]);
    expect(keys("pp")).toEqual([
      ["p_b_key", "b"],
      ["p_pkey1", "id"],
    ]);
    expect(keys("p")).toEqual([
      ["p_b_key1", "b"],
      ["p_pkey2", "id"],
    ]);
  });

  it("numbers an unnamed reference's name past the constraints its schema had when it was made", async () => {
    const { schema, skipped } = await real(
      [
        "CREATE TABLE a (id int PRIMARY KEY);",
        "CREATE TABLE b (id int, x int REFERENCES a);",
        "ALTER TABLE b RENAME TO bb;",
        "CREATE TABLE b (x int REFERENCES a, y int, CONSTRAINT b_y_fkey CHECK (x > 0));",
        "ALTER TABLE b ADD FOREIGN KEY (y) REFERENCES a;",
      ].join("\n"),
      "postgres",
    );
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    // As PostgreSQL 15 named them.
    expect(schema.refs.map((r) => `${r.from.table}.${r.from.columns.join()} ${r.name}`).sort()).toEqual([
      "b.x b_x_fkey1",
      "b.y b_y_fkey1",
      "bb.x b_x_fkey",
    ]);
  });

  it.each([
    ["SET search_path TO shop, public;", "shop"],
    ['SET search_path = "Shop";', "Shop"],
    ["SET SESSION search_path TO 'shop';", "shop"],
    ['SET search_path TO "$user", Shop;', "shop"],
    ["SELECT pg_catalog.set_config('search_path', 'shop, public', false);", "shop"],
    ["SET search_path TO shop;\nRESET search_path;", "public"],
    ["SET search_path TO shop;\nSET search_path TO DEFAULT;", "public"],
    ["SELECT pg_catalog.set_config('search_path', '', false);", "public"],
  ])("places a bare name after %j in the schema the path makes it in", async (path, schemaName) => {
    const q = schemaName === "public" ? "" : `${schemaName === "Shop" ? '"Shop"' : schemaName}.`;
    const { schema } = await real(
      `CREATE SCHEMA "Shop";\nCREATE SCHEMA shop;\n${path}\nCREATE TABLE t (id int PRIMARY KEY);`,
      "postgres",
    );
    expect(tables(schema)).toEqual([`${q.replace(/"/g, "")}t`]);
  });

  // As PostgreSQL 15 placed them: a schema of the path that does not exist is passed over.
  it.each([
    ["CREATE SCHEMA shop;\nSET search_path TO nosuch, shop;", ["shop.t"]],
    ["SET search_path TO shop, public;\nCREATE TABLE t (id int);\nCREATE SCHEMA shop;", ["shop.t", "t"]],
    ["CREATE SCHEMA shop;\nSET search_path TO shop, public;\nDROP SCHEMA shop;", ["t"]],
    [
      "CREATE SCHEMA IF NOT EXISTS shop;\nALTER SCHEMA shop RENAME TO store;\nSET search_path TO shop, store;",
      ["store.t"],
    ],
    ['CREATE SCHEMA shop;\nSET search_path TO "$user", shop;', ["shop.t"]],
    ['SET search_path TO "$user", public;', ["t"]],
    // A schema the file names but never makes is one the database has; a path of none it knows is taken as meant.
    ["SET search_path TO app, public;\nCREATE INDEX u ON app.t (id);", ["app.t"]],
    ["SET search_path TO app;", ["app.t"]],
  ])("places a table made after %j where the server would", async (before, ids) => {
    const { schema } = await real(`${before}\nCREATE TABLE IF NOT EXISTS t (id int);`, "postgres");
    expect(tables(schema)).toEqual(ids);
  });

  it("stores a nextval default's sequence as the server does, found along the path when it is made", async () => {
    const { schema, skipped } = await real(
      [
        "CREATE SEQUENCE p;",
        "CREATE TABLE a (x int DEFAULT nextval('p'), y int DEFAULT nextval('public.p'::regclass), z int);",
        "CREATE SCHEMA shop;",
        "SET search_path TO shop, public;",
        "CREATE SEQUENCE s;",
        'CREATE SEQUENCE "Odd";',
        "CREATE TABLE b (x int DEFAULT nextval('S'), y int DEFAULT nextval('p'), z int DEFAULT nextval('\"Odd\"'),",
        "  w int DEFAULT nextval('public.p'));",
        "ALTER TABLE a ALTER COLUMN z SET DEFAULT nextval('s');",
        "RESET search_path;",
        "ALTER TABLE shop.b ADD COLUMN v int DEFAULT nextval('shop.s');",
      ].join("\n"),
      "postgres",
    );
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    const defaults = (id: string) =>
      Object.fromEntries(table(schema, id).columns.map((c) => [c.name, c.default?.value]));
    // As PostgreSQL 15 reads them back on the default path.
    expect(defaults("a")).toEqual({
      x: "nextval('p'::regclass)",
      y: "nextval('p'::regclass)",
      z: "nextval('shop.s'::regclass)",
    });
    expect(defaults("shop.b")).toEqual({
      x: "nextval('shop.s'::regclass)",
      y: "nextval('p'::regclass)",
      z: `nextval('shop."Odd"'::regclass)`,
      w: "nextval('p'::regclass)",
      v: "nextval('shop.s'::regclass)",
    });
  });

  it("reads a schema as pg_dump wrote it before 10.3: bare names on the path, nextval by text, indexes dropped and renamed", async () => {
    const { schema, skipped } = await real(
      [
        "CREATE SCHEMA shop;",
        "CREATE SEQUENCE shop.tick;",
        "CREATE TABLE ledger (id int PRIMARY KEY);",
        "CREATE INDEX ledger_m ON ledger (id);",
        "SET search_path = shop, pg_catalog;",
        "CREATE TABLE ledger (id integer NOT NULL, code text, n bigint DEFAULT nextval('tick'::text), m integer);",
        "CREATE SEQUENCE ledger_id_seq START WITH 1 INCREMENT BY 1 NO MINVALUE NO MAXVALUE CACHE 1;",
        "ALTER SEQUENCE ledger_id_seq OWNED BY ledger.id;",
        "ALTER TABLE ONLY ledger ALTER COLUMN id SET DEFAULT nextval('ledger_id_seq'::regclass);",
        "ALTER TABLE ONLY ledger ADD CONSTRAINT ledger_pkey PRIMARY KEY (id);",
        "ALTER TABLE ONLY ledger ADD CONSTRAINT ledger_code UNIQUE (code);",
        "CREATE INDEX Ledger_M ON ledger USING btree (m);",
        "CREATE INDEX ledger_m_code ON ledger USING btree (m, code);",
        // Bare, each finds the shop table's index before public's of the same name.
        "DROP INDEX LEDGER_M;",
        "ALTER INDEX ledger_m_code RENAME TO ledger_by_m;",
        'ALTER INDEX ledger_code RENAME TO "Ledger_Code";',
        "ALTER TABLE ledger RENAME CONSTRAINT ledger_pkey TO ledger_pk;",
      ].join("\n"),
      "postgres",
    );
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    // As PostgreSQL 15 reads the database the script makes.
    const indexes = (id: string) =>
      table(schema, id)
        .indexes.map((i) => `${i.name}${i.pk ? " pk" : i.unique ? " unique" : ""}`)
        .sort();
    // public's key is its column's flag, as a script's import holds a key of one column.
    expect(indexes("ledger")).toEqual(["ledger_m"]);
    expect(indexes("shop.ledger")).toEqual(["Ledger_Code unique", "ledger_by_m", "ledger_pk pk"]);
    const columns = Object.fromEntries(table(schema, "shop.ledger").columns.map((c) => [c.name, c]));
    expect(columns.id).toMatchObject({ pk: true, increment: true });
    // Looked up at each call, along the path of that time: kept as written, with the cast the server adds.
    expect(columns.n.default).toEqual({ kind: "expression", value: "nextval(('tick'::text)::regclass)" });
  });

  it.each([
    ["named on its column", "CREATE TABLE t (id int CONSTRAINT t_id PRIMARY KEY, n int);", "t_id", ["id"], []],
    [
      "dropped by the name the server gave it, and made anew",
      "CREATE TABLE t (id int PRIMARY KEY, n int);\nALTER TABLE t DROP CONSTRAINT t_pkey;\nALTER TABLE t ADD PRIMARY KEY (n);",
      "t_pkey",
      ["n"],
      ["id"],
    ],
    [
      "dropped beside the new one in one statement",
      "CREATE TABLE t (id int CONSTRAINT one PRIMARY KEY, n int);\nALTER TABLE t DROP CONSTRAINT one, ADD CONSTRAINT two PRIMARY KEY (n, id);",
      "two",
      ["n", "id"],
      ["id"],
    ],
    [
      "of the table, dropped",
      "CREATE TABLE t (id int, n int, PRIMARY KEY (id, n));\nALTER TABLE t DROP CONSTRAINT t_pkey, ADD COLUMN k int;",
      undefined,
      [],
      ["id", "n"],
    ],
  ])(
    "holds a PostgreSQL primary key %s as the server does, its former columns NOT NULL",
    async (_, sql, name, keyColumns, notNull) => {
      const { schema, skipped } = await real(sql as string, "postgres");
      expect(skipped).toEqual([]);
      const t = table(schema, "t");
      const pk = t.indexes.find((i) => i.pk);
      const flagged = t.columns.filter((c) => c.pk).map((c) => c.name);
      // A key of one column may be the column's flag alone.
      expect(pk?.name ?? (flagged.length > 0 ? `${t.id}_pkey` : undefined)).toBe(name);
      expect(pk ? pk.parts.map((p) => ("column" in p ? p.column : "")) : flagged).toEqual(keyColumns);
      for (const column of notNull as string[])
        expect(t.columns.find((c) => c.name === column)).toMatchObject({ pk: false, notNull: true });
    },
  );

  it("follows the search path for every name a script gives bare: tables, references, indexes, changes, comments, enums", async () => {
    const { schema, skipped } = await real(
      [
        "CREATE TABLE users (id int PRIMARY KEY);",
        "CREATE TABLE kept (id int PRIMARY KEY);",
        "CREATE SCHEMA shop;",
        "SET search_path TO shop, public;",
        "CREATE TYPE mood AS ENUM ('ok', 'bad');",
        "CREATE TABLE users (id int PRIMARY KEY, m mood);",
        "CREATE TABLE orders (id int PRIMARY KEY, user_id int, kept_id int,",
        "  CONSTRAINT orders_user_fk FOREIGN KEY (user_id) REFERENCES users,",
        "  CONSTRAINT orders_kept_fk FOREIGN KEY (kept_id) REFERENCES kept);",
        "CREATE INDEX orders_user ON orders (user_id);",
        "ALTER TABLE orders ADD COLUMN note text;",
        "ALTER TABLE orders RENAME TO purchases;",
        "ALTER TABLE purchases ADD CONSTRAINT purchases_note_key UNIQUE (note);",
        "COMMENT ON COLUMN users.m IS 'how they feel';",
        "RESET search_path;",
        "CREATE TABLE plain (id int PRIMARY KEY, u int CONSTRAINT plain_u_fk REFERENCES users);",
      ].join("\n"),
      "postgres",
    );
    expect(skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL)).toEqual([]);
    expect(tables(schema)).toEqual(["kept", "plain", "shop.purchases", "shop.users", "users"]);
    expect(refs(schema)).toEqual([
      "plain.u n-1 users.id",
      "shop.purchases.kept_id n-1 kept.id",
      "shop.purchases.user_id n-1 shop.users.id",
    ]);
    const purchases = table(schema, "shop.purchases");
    expect(purchases.columns.map((c) => c.name)).toEqual(["id", "user_id", "kept_id", "note"]);
    expect(purchases.indexes.map((i) => i.name).sort()).toEqual(["orders_pkey", "orders_user", "purchases_note_key"]);
    expect(column(schema, "shop.users", "m")).toMatchObject({ type: { raw: "shop.mood" }, note: "how they feel" });
    expect(schema.enums.map((e) => e.id)).toEqual(["shop.mood"]);
  });

  it("names a check the script leaves unnamed as the server did when it made it, before later renames", async () => {
    const { schema } = await real(
      [
        "CREATE TABLE orders (id int PRIMARY KEY, qty int CHECK (qty <> 7), lo int, hi int,",
        "  CHECK (qty > 0), CHECK (lo < hi), CHECK (qty > 1));",
        "ALTER TABLE orders ADD CHECK (hi > 0);",
        "ALTER TABLE orders RENAME TO purchases;",
        "ALTER TABLE purchases ADD CHECK (qty < 100);",
        "ALTER TABLE purchases RENAME COLUMN qty TO amount;",
        "ALTER TABLE purchases ADD CHECK (amount < 1000), ADD COLUMN z int CHECK (z > amount);",
        "CREATE TABLE t2 (a int CHECK (a > 0), b int, CHECK (a > 1), CHECK (a < b));",
        "ALTER TABLE t2 ADD CONSTRAINT t2_a_lim CHECK (a < 5);",
        "ALTER TABLE t2 ADD CHECK (a < 9), ADD CHECK (true);",
        "ALTER TABLE t2 DROP CONSTRAINT t2_a_check;",
        "ALTER TABLE t2 ADD CHECK (a <> 3);",
      ].join("\n"),
      "postgres",
    );
    const checks = (id: string) =>
      table(schema, id)
        .checks.map((c) => [c.name, c.expression])
        .sort();
    // As PostgreSQL 15 named them, read back from the server.
    expect(checks("purchases")).toEqual([
      ["orders_check", "lo < hi"],
      ["orders_hi_check", "hi > 0"],
      ["orders_qty_check", "amount <> 7"],
      ["orders_qty_check1", "amount > 0"],
      ["orders_qty_check2", "amount > 1"],
      ["purchases_amount_check", "amount < 1000"],
      ["purchases_check", "z > amount"],
      ["purchases_qty_check", "amount < 100"],
    ]);
    expect(checks("t2")).toEqual([
      ["t2_a_check", "a <> 3"],
      ["t2_a_check1", "a > 1"],
      ["t2_a_check2", "a < 9"],
      ["t2_a_lim", "a < 5"],
      ["t2_check", "a < b"],
      ["t2_check1", "true"],
    ]);
  });

  it("keeps the name of a key an ALTER TABLE added before the table was renamed", async () => {
    const { schema } = await real(
      [
        "CREATE TABLE orders (id int, hi int, lo int, other int);",
        "CREATE TABLE other (id int PRIMARY KEY);",
        "ALTER TABLE orders ADD PRIMARY KEY (id), ADD UNIQUE (hi);",
        "ALTER TABLE orders ADD FOREIGN KEY (other) REFERENCES other;",
        "ALTER TABLE orders RENAME TO purchases;",
        "ALTER TABLE purchases ADD UNIQUE (lo);",
      ].join("\n"),
      "postgres",
    );
    const purchases = table(schema, "purchases");
    expect(purchases.indexes.map((i) => [i.name, i.pk]).sort()).toEqual([
      ["orders_hi_key", false],
      ["orders_pkey", true],
      ["purchases_lo_key", false],
    ]);
    expect(schema.refs.map((r) => r.name)).toEqual(["orders_other_fkey"]);
  });

  it("takes a column's numbering from the sequence its default draws from when it owns two", async () => {
    const { schema } = await real(
      [
        "CREATE TABLE shelf (id serial NOT NULL PRIMARY KEY);",
        "ALTER TABLE shelf RENAME TO rack;",
        "ALTER TABLE rack ALTER COLUMN id TYPE bigint USING id::bigint;",
        "CREATE SEQUENCE rack_id_seq;",
        "ALTER TABLE rack ALTER COLUMN id SET DEFAULT nextval('rack_id_seq');",
        "ALTER SEQUENCE rack_id_seq OWNED BY rack.id;",
        // As pg_dump writes two sequences owned by one column.
        "CREATE TABLE lid (id int NOT NULL PRIMARY KEY);",
        "CREATE SEQUENCE public.lid_a;",
        "ALTER SEQUENCE public.lid_a OWNED BY public.lid.id;",
        "CREATE SEQUENCE public.lid_b;",
        "ALTER SEQUENCE public.lid_b OWNED BY public.lid.id;",
        "ALTER TABLE ONLY public.lid ALTER COLUMN id SET DEFAULT nextval('public.lid_b'::regclass);",
      ].join("\n"),
      "postgres",
    );
    expect(column(schema, "rack", "id")).toMatchObject({ increment: true });
    expect(column(schema, "lid", "id")).toMatchObject({ increment: true });
    expect(schema.notCarried ?? []).toEqual([]);
  });

  it("names a reference written on its column as the server does, before later renames", async () => {
    const { schema } = await real(
      [
        "CREATE TABLE a (id int PRIMARY KEY);",
        "CREATE TABLE b (x int CONSTRAINT b_x_fk REFERENCES a, y int REFERENCES a (id) ON DELETE CASCADE, z int,",
        "  CONSTRAINT b_z FOREIGN KEY (z) REFERENCES a);",
        "CREATE TABLE c (id int PRIMARY KEY, a_id int REFERENCES a);",
        "ALTER TABLE c RENAME TO d;",
        "ALTER TABLE d ADD COLUMN e int REFERENCES a;",
        "CREATE TABLE self (id int PRIMARY KEY, parent int REFERENCES self);",
      ].join("\n"),
      "postgres",
    );
    // As PostgreSQL 15 named them, read back from the server.
    expect(
      schema.refs.map((r) => `${r.name} ${r.from.table}.${r.from.columns} ${r.onDelete ?? ""}`.trim()).sort(),
    ).toEqual([
      "b_x_fk b.x",
      "b_y_fkey b.y cascade",
      "b_z b.z",
      "c_a_id_fkey d.a_id",
      "d_e_fkey d.e",
      "self_parent_fkey self.parent",
    ]);
  });

  it("names an index the script leaves unnamed as the server does, an expression's key by its call or column", async () => {
    const { schema } = await real(
      [
        "CREATE TABLE plain (id int PRIMARY KEY, code text, a int, b int, c int, d int);",
        "CREATE UNIQUE INDEX ON plain (c, d);",
        "CREATE INDEX ON plain (a);",
        "CREATE INDEX ON plain ((lower(code)));",
        "CREATE INDEX ON plain (lower(code));",
        "CREATE INDEX ON plain ((code::varchar), (a + b), (CASE WHEN a > 0 THEN 1 END), (pg_catalog.upper(code)));",
        "CREATE INDEX ON plain (a) WHERE b > 0;",
        "CREATE INDEX named ON plain (b);",
      ].join("\n"),
      "postgres",
    );
    // As PostgreSQL 15 named them, read back from the server.
    expect(
      table(schema, "plain")
        .indexes.map((i) => i.name)
        .sort(),
    ).toEqual([
      "named",
      "plain_a_idx",
      "plain_a_idx1",
      "plain_c_d_idx",
      "plain_code_expr_case_upper_idx",
      "plain_lower_idx",
      "plain_lower_idx1",
    ]);
  });
});
