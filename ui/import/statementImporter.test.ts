import { importer } from "@dbml/core";
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { importerText, importSql, isSupportedStatement, OUTSIDE_SUPPORTED_DDL } from "./importSql";
import type { SqlDdlImporter, SqlImportResult } from "./importTypes";
import antlrRuntime from "@dbml/core/lib/node_modules/antlr4/dist/antlr4.web.mjs";
import MySqlLexer from "@dbml/core/lib/parse/ANTLR/parsers/mysql/MySqlLexer.mjs";
import { lexerOf, statementStages } from "./statementImporter";
import { placeholderPrefix, scanStatements, type ImportDialect } from "./statementScanner";

/** The real importer takes seconds to load and, on a busy machine, to read a dump whole. */
const IMPORT_TIMEOUT_MS = 240_000;

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), "utf8");

/**
 * A pg_dump of `n` tables as pg_dump writes one: an enum, tables with
 * defaults, checks and a generated column, sequences, keys and references in
 * ALTER TABLEs of their own, indexes with operator classes, comments.
 */
function generatedDump(n: number): string {
  const name = (i: number) => `t${String(i).padStart(4, "0")}`;
  const head = (what: string, type: string) =>
    `--\n-- Name: ${what}; Type: ${type}; Schema: public; Owner: quarvel\n--\n\n`;
  const out = [
    "SET statement_timeout = 0;\nSELECT pg_catalog.set_config('search_path', '', false);\n",
    head("mood", "TYPE") + "CREATE TYPE public.mood AS ENUM (\n    'ok',\n    'it''s fine'\n);\n",
  ];
  for (let i = 0; i < n; i++) {
    const t = name(i);
    out.push(
      head(t, "TABLE") +
        `CREATE TABLE public.${t} (\n    id integer NOT NULL,\n    name character varying(40) DEFAULT 'x;y'::character varying NOT NULL,\n` +
        `    parent_id integer,\n    at timestamp with time zone DEFAULT now(),\n    m public.mood DEFAULT 'ok'::public.mood,\n` +
        `    price numeric(10,2),\n    twice integer GENERATED ALWAYS AS ((id * 2)) STORED,\n` +
        `    CONSTRAINT ${t}_price_check CHECK ((price >= (0)::numeric))\n);\n`,
      head(`${t}_id_seq`, "SEQUENCE") +
        `CREATE SEQUENCE public.${t}_id_seq\n    AS integer\n    START WITH 1\n    INCREMENT BY 1;\n`,
      `ALTER TABLE ONLY public.${t} ALTER COLUMN id SET DEFAULT nextval('public.${t}_id_seq'::regclass);\n`,
      `COMMENT ON TABLE public.${t} IS 'Table ${i}; its ''rows''';\n`,
    );
  }
  for (let i = 0; i < n; i++) {
    const t = name(i);
    out.push(
      head(`${t} ${t}_pkey`, "CONSTRAINT") +
        `ALTER TABLE ONLY public.${t}\n    ADD CONSTRAINT ${t}_pkey PRIMARY KEY (id);\n`,
      head(`${t}_name`, "INDEX") +
        `CREATE INDEX ${t}_name ON public.${t} USING btree (lower((name)::text) varchar_pattern_ops, at);\n`,
    );
  }
  for (let i = 1; i < n; i++) {
    const t = name(i);
    out.push(
      head(`${t} ${t}_parent_fkey`, "FK CONSTRAINT") +
        `ALTER TABLE ONLY public.${t}\n    ADD CONSTRAINT ${t}_parent_fkey FOREIGN KEY (parent_id) ` +
        `REFERENCES public.${name(Math.floor(i / 2))}(id) ON DELETE CASCADE;\n`,
    );
  }
  return out.join("\n");
}

/** The text with each (exact, unique) piece changed as given. */
function spoil(text: string, changes: [string, string][]): string {
  for (const [from, to] of changes) {
    expect(text.split(from)).toHaveLength(2);
    text = text.replace(from, to);
  }
  return text;
}

/** The real importer, offering only whole reads of a script. */
const wholeReadsOnly = {
  loadImporter: async (): Promise<SqlDdlImporter> => ({ import: (s, d) => importer.import(s, d) }),
};

const unreadable = (r: SqlImportResult) => r.skipped.filter((s) => s.reason !== OUTSIDE_SUPPORTED_DDL);
const needing = (r: SqlImportResult) => r.skipped.filter((s) => s.reason.startsWith("Needs table"));

/** The statements the importer is given, as importSql hands them. */
function importedStatements(text: string, dialect: ImportDialect): string[] {
  const prefix = placeholderPrefix(text);
  const { records, literals } = scanStatements(text, dialect, prefix);
  return records
    .filter((r) => isSupportedStatement(r.text))
    .map((r) => importerText(r.text, dialect, literals, prefix))
    .map((t) => t.replace(/[;\s]*$/, "") + ";\n");
}

const generated = generatedDump(60);

describe("the importer's stages apart", { timeout: IMPORT_TIMEOUT_MS }, () => {
  it.each([
    ["pg_dump.sql", "postgres"],
    ["shop.postgres.sql", "postgres"],
    ["mariadb-dump.sql", "mysql"],
    ["shop.mysql.sql", "mysql"],
    ["shop.mssql.sql", "mssql"],
    ["a generated pg_dump", "postgres"],
  ] as const)("build what the importer gives for the script of the statements parsed: %s", (name, dialect) => {
    const statements = importedStatements(name.startsWith("a ") ? generated : fixture(name), dialect);
    const parsed = statements.map((s) => statementStages.parse(s, dialect));
    expect(statementStages.build(parsed, dialect)).toBe(importer.import(statements.join(""), dialect));
  });

  it.each([
    ["CREATE TABLE a (\n  id int,\n  x BLAH BLAH\n);\n", "postgres"],
    ["ALTER TABLE ONLY public.a\n    ADD CONSTRAINT a_pkey PRIMARY KEY (id %);\n", "postgres"],
    ["CREATE TABLE `a` (\n  `id` int %,\n  PRIMARY KEY (`id`)\n);\n", "mysql"],
    ["CREATE TABLE [a](\n\t[id] [int] NOT NULL %\n);\n", "mssql"],
  ] as const)("throw, for a statement they cannot parse, what the importer throws: %s", (statement, dialect) => {
    const thrown = (read: () => unknown) => {
      try {
        read();
      } catch (error) {
        return (error as { diags: { message: string; location: unknown }[] }).diags.map((d) => [d.message, d.location]);
      }
      throw new Error("no complaint");
    };
    expect(thrown(() => statementStages.parse(statement, dialect))).toEqual(
      thrown(() => importer.import(statement, dialect)),
    );
  });

  // The server keeps each of these as a foreign key of its own; the importer fails the whole script.
  // (Without the tables' keys the exporter writes each reference from the referenced side, "?<?".)
  it.each([
    [
      "written twice the same way",
      "ALTER TABLE a ADD FOREIGN KEY (x, y) REFERENCES b (x, y);",
      "b.(x, y) ?<? a.(x, y)",
    ],
    [
      "written twice, its columns in another order",
      "ALTER TABLE a ADD FOREIGN KEY (y, x) REFERENCES b (y, x);",
      "b.(y, x) ?<? a.(y, x)",
    ],
    [
      "written twice, from the other end",
      "ALTER TABLE b ADD FOREIGN KEY (x, y) REFERENCES a (x, y);",
      "a.(x, y) ?<? b.(x, y)",
    ],
    ["on the columns it references", "ALTER TABLE a ADD FOREIGN KEY (z) REFERENCES a (z);", "a.z ?<? a.z"],
  ])("keep in the build a reference %s, which the importer refuses", (_, again, ref) => {
    const statements = [
      "CREATE TABLE a (x int, y int, z int);\n",
      "CREATE TABLE b (x int, y int, z int);\n",
      "ALTER TABLE a ADD FOREIGN KEY (x, y) REFERENCES b (x, y);\n",
      "ALTER TABLE a ADD FOREIGN KEY (z) REFERENCES b (z);\n",
      `${again}\n`,
    ];
    const dbml = statementStages.build(
      statements.map((s) => statementStages.parse(s, "postgres")),
      "postgres",
    );
    const refs = dbml
      .split("\n")
      .filter((line) => line.startsWith("Ref:"))
      .map((line) => line.slice(4).replace(/"/g, ""));
    expect(refs).toEqual(["b.(x, y) ?<? a.(x, y)", "b.z ?<? a.z", ref]);
    expect(() => importer.import(statements.join(""), "postgres")).toThrow();
  });

  it("still refuse in the build a reference whose ends have unequal numbers of columns, as the importer does", () => {
    const statements = ["CREATE TABLE a (x int, y int);\n", "ALTER TABLE a ADD FOREIGN KEY (x, y) REFERENCES a (x);\n"];
    const message = (read: () => unknown) => {
      try {
        read();
      } catch (error) {
        return (error as { diags: { message: string }[] }).diags.map((d) => d.message);
      }
      return [];
    };
    const ours = message(() =>
      statementStages.build(
        statements.map((s) => statementStages.parse(s, "postgres")),
        "postgres",
      ),
    );
    expect(ours).toEqual(["Two endpoints have unequal number of fields"]);
    expect(ours).toEqual(message(() => importer.import(statements.join(""), "postgres")));
  });

  it("throw from the build what the importer throws for the script", () => {
    const statements = ["CREATE TABLE a (id int);\n", "CREATE TABLE a (id int);\n"];
    const parsed = statements.map((s) => statementStages.parse(s, "postgres"));
    expect(() => statementStages.build(parsed, "postgres")).toThrow(
      expect.objectContaining({ diags: [expect.objectContaining({ message: 'Table "a" existed' })] }),
    );
    expect(() => importer.import(statements.join(""), "postgres")).toThrow(
      expect.objectContaining({ diags: [expect.objectContaining({ message: 'Table "a" existed' })] }),
    );
  });
});

describe("MariaDB's lexer with its DFA kept", () => {
  type Token = {
    type: number;
    start: number;
    stop: number;
    channel: number;
    line: number;
    column: number;
    text: string;
  };
  const runtime = antlrRuntime as { InputStream: new (text: string) => object; Token: { EOF: number } };
  const tokensOf = (lexer: object) => {
    const out: string[] = [];
    const next = () => (lexer as { nextToken(): Token }).nextToken();
    for (let t = next(); ; t = next()) {
      out.push([t.type, t.start, t.stop, t.channel, t.line, t.column, t.text].join(" "));
      if (t.type === runtime.Token.EOF) return out;
    }
  };
  const stock = (text: string) =>
    tokensOf(new (MySqlLexer as new (input: object) => object)(new runtime.InputStream(text)));

  it("gives the stock lexer's tokens for every statement of a dump, comments and executable comments too", () => {
    const texts = ["mariadb-dump.sql", "shop.mysql.sql", "unnamed-keys.mariadb-dump.sql", "unnamed-keys.mysql.sql"]
      .flatMap((name) => fixture(name).split(/(?<=;)\n/))
      .concat([
        "SELECT 'a;b', \"c\\\"d\", `e``f`, x'0F', 1.5e3, @v := 2, @@SESSION.sql_mode; -- end",
        "CREATE TABLE a (b int) /*!50100 PARTITION BY HASH (b) */;;\n/* ; */ ;",
      ]);
    for (const text of [...texts, ...texts]) expect(tokensOf(lexerOf("mysql", text))).toEqual(stock(text));
  });

  it("reads a statement that sets a delimiter as the stock lexer does", () => {
    const text = "DELIMITER $$\nCREATE TABLE a (b int)$$\nDELIMITER ;\nCREATE TABLE c (d int);\n";
    expect(tokensOf(lexerOf("mysql", text))).toEqual(stock(text));
    expect(stock(text).some((t) => t.includes("$$"))).toBe(true);
  });
});

describe("importSql with unreadable statements, each parsed once", { timeout: IMPORT_TIMEOUT_MS }, () => {
  const cases: [string, string, ImportDialect, [string, string][], number, number][] = [
    [
      "a generated pg_dump: 8 unreadable keys and a table others need",
      generated,
      "postgres",
      [
        ...[3, 9, 17, 22, 30, 41, 50, 58].map((i): [string, string] => {
          const t = `t${String(i).padStart(4, "0")}`;
          return [`${t}_pkey PRIMARY KEY (id);`, `${t}_pkey PRIMARY KEY (id %);`];
        }),
        [
          "CREATE TABLE public.t0005 (\n    id integer NOT NULL,",
          "CREATE TABLE public.t0005 (\n    id integer NOT NULL %,",
        ],
      ],
      9,
      // t0005's sequence default, comment, key, index and reference, and its two children's references.
      7,
    ],
    [
      "pg_dump of the test server: a key, a reference and a table others need",
      fixture("pg_dump.sql"),
      "postgres",
      [
        ["products_pkey PRIMARY KEY (id);", "products_pkey PRIMARY KEY (id %);"],
        ["REFERENCES public.products(id) ON UPDATE RESTRICT;", "REFERENCES public.products(id) ON UPDATE RESTRICT %;"],
        ["CREATE TABLE public.customers (\n", "CREATE TABLE public.customers (\n    x BLAH BLAH,\n"],
      ],
      3,
      // The customers' numbering, two keys, index, two comments and the orders' reference.
      7,
    ],
    [
      "mariadb-dump of the test server: a table others need",
      fixture("mariadb-dump.sql"),
      "mysql",
      [["`sku` varchar(32) NOT NULL", "`sku` varchar(32) NOT NULL %"]],
      1,
      1,
    ],
    [
      "a SQL Server script: a table others need",
      fixture("shop.mssql.sql"),
      "mssql",
      [["[email] [nvarchar](255) NOT NULL,", "[email] [nvarchar](255) NOT NULL %,"]],
      1,
      2,
    ],
  ];

  it.each(cases)(
    "gives what the whole read of the readable statements gives: %s",
    async (_, text, dialect, changes, unreadableCount, needingCount) => {
      const sql = spoil(text, changes);
      const result = await importSql(sql, dialect);
      // The same as the rounds of whole reads find, lines and reasons included.
      expect(result).toEqual(await importSql(sql, dialect, wholeReadsOnly));
      expect(unreadable(result).length - needing(result).length).toBe(unreadableCount);
      expect(needing(result)).toHaveLength(needingCount);
      // The file without them, read whole in one round, gives the same schema.
      const readable = unreadable(result).reduce((t, s) => t.replace(s.statement, ""), sql);
      const whole = await importSql(readable, dialect, wholeReadsOnly);
      expect(unreadable(whole)).toEqual([]);
      expect(result.schema).toEqual(whole.schema);
    },
  );

  it("skips, at its line, a statement whose broken parse the importer's builder cannot walk", async () => {
    // Read whole, the builder walks the broken tree before the syntax errors are thrown, and fails without a line.
    const sql = "CREATE TABLE a (x int, y int);\nCREATE INDEX a_x ON a (x,, y);\nCREATE TABLE b (id int);\n";
    await expect(importSql(sql, "postgres", wholeReadsOnly)).rejects.toThrow("reading 'accept'");
    const { schema, skipped } = await importSql(sql, "postgres");
    expect(schema.tables.map((t) => t.id)).toEqual(["a", "b"]);
    expect(skipped).toEqual([
      {
        statement: "CREATE INDEX a_x ON a (x,, y);",
        reason: "no viable alternative at input 'CREATE INDEX a_x ON a (x,,'",
        line: 2,
      },
    ]);
  });

  it("parses each statement once and, each round, only builds the model of those kept", async () => {
    const sql = spoil(generated, [
      ["t0003_pkey PRIMARY KEY (id);", "t0003_pkey PRIMARY KEY (id %);"],
      ["t0040_pkey PRIMARY KEY (id);", "t0040_pkey PRIMARY KEY (id %);"],
      ["CREATE TABLE public.t0007 (\n    id integer NOT NULL,", "CREATE TABLE public.t0007 (\n    id integer %,"],
    ]);
    const parses: string[] = [];
    let builds = 0;
    let wholeReads = 0;
    const counting = {
      loadImporter: async (): Promise<SqlDdlImporter> => ({
        import: (s, d) => {
          wholeReads++;
          return importer.import(s, d);
        },
        stages: {
          parse: (s, d) => {
            parses.push(s);
            return statementStages.parse(s, d);
          },
          build: (trees, d) => {
            builds++;
            return statementStages.build(trees, d);
          },
        },
      }),
    };
    const result = await importSql(sql, "postgres", counting);
    expect(unreadable(result).length - needing(result).length).toBe(3);
    expect(needing(result).length).toBeGreaterThan(0);
    expect(wholeReads).toBe(0);
    expect(parses).toEqual(importedStatements(sql, "postgres"));
    // The round that finds the unreadable statements builds nothing; the next builds once.
    expect(builds).toBe(1);
  });
});
