import { describe, expect, it } from "vitest";
import type { Column, Dialect, NotCarried } from "../dbml";
import { diffSchemas } from "./diff";
import type { RenameDecision } from "./diff";
import { columnsRenamedIn, fnv1aHex, isNarrowing, migrationSql } from "./migration";
import { schemaOf } from "./testing";

function script(before: string, after: string, dialect: Dialect, renames: RenameDecision[] = []) {
  const target = schemaOf(after);
  return migrationSql(diffSchemas(schemaOf(before), target, dialect, { renames }), dialect, target);
}

/** The script's statements without warnings. */
const statements = (sql: string) => sql.split("\n").filter((l) => l !== "" && !l.startsWith("-- "));

describe("fnv1aHex", () => {
  it.each([
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["foobar", "bf9cf968"],
    // Outside the Basic Multilingual Plane only the high surrogate counts.
    ["\u{1D4B3}", fnv1aHex("\uD835")],
  ])("%j gives %s", (text, hash) => {
    expect(fnv1aHex(text)).toBe(hash);
  });
});

describe("a live table's clause under the rebuilt table's column names", () => {
  // Old names lower-cased to new ones; null for a dropped column.
  const columns = new Map<string, string | null>([
    ["code", "sku"],
    ["price", "price"],
    ["gone", null],
    ["upper", "high"],
  ]);
  const ident = (name: string) => `"${name}"`;
  it.each([
    ["CHECK (length(code) <= 8)", 'CHECK (length("sku") <= 8)', []],
    ['CHECK ("Code" <> [CODE] AND `code` > 0)', 'CHECK ("sku" <> "sku" AND "sku" > 0)', []],
    // A string, a comment, a number, a collation, a qualifier and a called function stay as written.
    ["CHECK (code <> 'code' /* code */ AND price > 1e3)", "CHECK (\"sku\" <> 'code' /* code */ AND price > 1e3)", []],
    ["CHECK (code COLLATE code = 'x')", "CHECK (\"sku\" COLLATE code = 'x')", []],
    [
      "CHECK (items.code > 0 AND upper(code) = upper (code))",
      'CHECK (items."sku" > 0 AND upper("sku") = upper ("sku"))',
      [],
    ],
    // A double-quoted text that names no column is SQLite's string.
    ['CHECK (price <> "none")', 'CHECK (price <> "none")', []],
    [
      "GENERATED ALWAYS AS (price * gone + GONE) VIRTUAL",
      "GENERATED ALWAYS AS (price * gone + GONE) VIRTUAL",
      ["gone"],
    ],
    ["WHERE code IS NOT NULL -- code\n AND gone", 'WHERE "sku" IS NOT NULL -- code\n AND gone', ["gone"]],
  ])("%s", (text, renamed, lost) => {
    expect(columnsRenamedIn(text, columns, ident)).toEqual({ text: renamed, lost });
  });
});

describe("an SQLite rebuild of a renamed table with what its read could not carry", () => {
  const before = "Table old {\n  id integer [pk]\n  a int\n  b int\n}";
  const after = "Table fresh {\n  id integer [pk]\n  a text\n  c int\n}";
  const live: NotCarried[] = [
    { table: "old", kind: "check", name: "old", what: "CHECK (a > 0)" },
    { table: "old", kind: "check", name: "a", what: "CHECK (a < 9)" },
    { table: "old", kind: "check", name: "pair", what: "CHECK (a <> id)" },
    { table: "old", kind: "column", name: "a", what: "ON CONFLICT REPLACE" },
    { table: "old", kind: "column", name: "b", what: "COLLATE NOCASE" },
    { table: "other", kind: "column", name: "a", what: "COLLATE RTRIM" },
    { table: "old", kind: "table", name: "old", what: "TRIGGER old_log" },
    { table: "old", kind: "index", name: "old_a", what: "WHERE a > 1" },
  ];
  const target = schemaOf(after);
  const changes = diffSchemas(schemaOf(before), target, "sqlite", {
    renames: [{ table: "", from: "old", to: "fresh" }],
  });
  const result = migrationSql(changes, "sqlite", target, live);

  it("writes the old table's clauses into the new one, by the old table's name and no other's", () => {
    expect(statements(result.sql)).toContain('  "a" text CHECK (a < 9),');
    expect(statements(result.sql)).toContain("  CHECK (a > 0),");
    expect(statements(result.sql)).toContain('  CONSTRAINT "pair" CHECK (a <> id)');
    expect(result.sql).not.toMatch(/COLLATE/);
  });

  it("says what it cannot write again", () => {
    const said = result.warnings.map((w) => w.message).filter((m) => m.includes(" drops "));
    expect(said).toEqual([
      "SQLite rebuild of fresh drops ON CONFLICT REPLACE of old.a: the rebuild cannot write it again.",
      "SQLite rebuild of fresh drops TRIGGER old_log of old: SQLite drops a table's triggers with it; create it again after the script.",
      "SQLite rebuild of fresh drops WHERE a > 1 of old.old_a: the new table has no index of that name.",
    ]);
  });
});

describe("a live check the document also holds", () => {
  const before = "Table t {\n  id integer [pk]\n  x text\n}";
  // Names compare without quotes and case; a string literal compares as written.
  it.each([
    ["x <> 'AB'", "CHECK (x <> 'a b')", true],
    ["x <> 'a b'", "CHECK (x <> 'a B')", true],
    ["x <> 'a b'", "CHECK (\"X\"<>'a b')", false],
    ["x <> 'it''s'", "CHECK ([x] <> 'it''s')", false],
    ["x <> 'a' || 'b'", "CHECK (x <> 'a'||'B')", true],
  ])("document %s, live %s: live written again %s", (own, live, kept) => {
    const after = `Table t {\n  id integer [pk]\n  x int\n  checks { \`${own}\` [name: 'own'] }\n}`;
    const target = schemaOf(after);
    const changes = diffSchemas(schemaOf(before), target, "sqlite");
    const items: NotCarried[] = [{ table: "t", kind: "check", name: "t", what: live }];
    const sql = migrationSql(changes, "sqlite", target, items).sql;
    expect(statements(sql).includes(`  ${live}`) || statements(sql).includes(`  ${live},`), sql).toBe(kept);
  });
});

describe("an SQLite rebuild with views and triggers that read the table", () => {
  const before =
    "Table items {\n  id integer [pk]\n  code text\n  price int\n  gone text\n}\nTable log {\n  what text\n}\nTable other {\n  code text\n}";
  const after =
    "Table items {\n  id integer [pk]\n  sku text\n  price real\n}\nTable log {\n  what text\n}\nTable other {\n  code text\n}";
  const view = (name: string, sql: string): NotCarried => ({
    table: name,
    kind: "table",
    name,
    what: `VIEW ${name}`,
    sql,
  });
  const trigger = (table: string, name: string, sql: string): NotCarried => ({
    table,
    kind: "table",
    name: table,
    what: `TRIGGER ${name}`,
    sql,
  });
  const live: NotCarried[] = [
    trigger(
      "items",
      "items_log",
      "CREATE TRIGGER items_log AFTER UPDATE OF code ON items BEGIN\n  INSERT INTO log (what) VALUES (new.code); -- the sku\n  UPDATE items SET price = 0 WHERE code = old.code;\nEND",
    ),
    trigger(
      "items",
      "items_gone",
      "CREATE TRIGGER items_gone AFTER INSERT ON items BEGIN INSERT INTO log VALUES (new.gone); END",
    ),
    trigger(
      "log",
      "log_items",
      "CREATE TRIGGER log_items AFTER INSERT ON log BEGIN DELETE FROM items WHERE items.code = new.what; END",
    ),
    trigger(
      "other",
      "other_own",
      "CREATE TRIGGER other_own AFTER INSERT ON other BEGIN INSERT INTO log VALUES (new.code); END",
    ),
    view("both", "CREATE VIEW both AS SELECT code FROM items JOIN other USING (id)"),
    view("cheap", 'CREATE VIEW cheap (c) AS SELECT i.code AS code, "price" FROM items AS i WHERE price < 5'),
    view("cheaper", "CREATE VIEW cheaper AS SELECT c FROM cheap"),
    trigger("cheaper", "cheaper_del", "CREATE TRIGGER cheaper_del INSTEAD OF DELETE ON cheaper BEGIN SELECT 1; END"),
    view("others", "CREATE VIEW others AS SELECT code FROM other"),
    // The database's own qualifier names the table.
    view("qualified", "CREATE VIEW qualified AS SELECT main.items.code FROM main.items"),
    // A result that was the column alone keeps its name.
    view(
      "codes",
      "CREATE VIEW codes AS SELECT DISTINCT code, items.code, count(code, id) AS n FROM items GROUP BY code",
    ),
  ];
  const target = schemaOf(after);
  const changes = diffSchemas(schemaOf(before), target, "sqlite", {
    renames: [{ table: "items", from: "code", to: "sku" }],
  });
  const result = migrationSql(changes, "sqlite", target, live);
  const lines = statements(result.sql);

  it("drops what reads the table before the rebuild, and what reads that, and no other", () => {
    const drops = lines.filter((l) => /^DROP (VIEW|TRIGGER)/.test(l));
    expect(drops.sort()).toEqual([
      'DROP TRIGGER "log_items";',
      'DROP VIEW "both";',
      'DROP VIEW "cheap";',
      'DROP VIEW "cheaper";',
      'DROP VIEW "codes";',
      'DROP VIEW "qualified";',
    ]);
    expect(lines.indexOf('DROP VIEW "cheap";')).toBeLessThan(lines.indexOf('DROP TABLE "items";'));
  });

  it("makes them again after the rename under the columns' new names", () => {
    const made = result.sql.slice(result.sql.indexOf('RENAME TO "items";'));
    expect(made).toContain(
      'CREATE TRIGGER items_log AFTER UPDATE OF "sku" ON items BEGIN\n  INSERT INTO log (what) VALUES (new."sku"); \n  UPDATE items SET price = 0 WHERE "sku" = old."sku";\nEND;',
    );
    expect(made).toContain(
      'CREATE TRIGGER log_items AFTER INSERT ON log BEGIN DELETE FROM items WHERE items."sku" = new.what; END;',
    );
    expect(made).toContain('CREATE VIEW cheap (c) AS SELECT i."sku" AS code, "price" FROM items AS i WHERE price < 5;');
    expect(made).toContain("CREATE VIEW cheaper AS SELECT c FROM cheap;");
    expect(made).toContain('CREATE VIEW qualified AS SELECT main.items."sku" AS "code" FROM main.items;');
    expect(made).toContain(
      'CREATE VIEW codes AS SELECT DISTINCT "sku" AS "code", items."sku" AS "code", count("sku", id) AS n FROM items GROUP BY "sku";',
    );
    expect(made).toContain("CREATE TRIGGER cheaper_del INSTEAD OF DELETE ON cheaper BEGIN SELECT 1; END;");
    expect(result.sql).not.toContain("other_own");
    expect(result.sql).not.toContain("CREATE VIEW others");
  });

  it("says what it cannot make again, and makes it not", () => {
    const said = result.warnings.map((w) => w.message).filter((m) => / drops (VIEW|TRIGGER)/.test(m));
    expect(said).toEqual([
      "SQLite rebuild of items drops TRIGGER items_gone: it reads items.gone, which the table no longer has; make it again by hand.",
      "SQLite rebuild of items drops VIEW both: it names code without its table among tables whose columns the script renames or drops; make it again by hand.",
    ]);
    expect(result.sql).not.toMatch(/CREATE (VIEW both|TRIGGER items_gone)/);
  });
});

describe("an SQLite rebuild of a renamed table under a view and a trigger", () => {
  it("makes them again under the table's new name and its columns' new names", () => {
    const before = "Table old {\n  id integer [pk]\n  a int\n}\nTable u {\n  id integer [pk]\n  b int\n}";
    const after = "Table fresh {\n  id integer [pk]\n  z text\n}\nTable w {\n  id integer [pk]\n  c int\n}";
    const live: NotCarried[] = [
      {
        table: "j",
        kind: "table",
        name: "j",
        what: "VIEW j",
        sql: "CREATE VIEW j AS SELECT o.a, u.b FROM old o JOIN u ON u.id = o.id",
      },
      {
        table: "old",
        kind: "table",
        name: "old",
        what: "TRIGGER t",
        sql: "CREATE TRIGGER t AFTER DELETE ON old BEGIN DELETE FROM u WHERE u.b = old.a; END",
      },
    ];
    const target = schemaOf(after);
    const renames = [
      { table: "", from: "old", to: "fresh" },
      { table: "", from: "u", to: "w" },
      { table: "old", from: "a", to: "z" },
      { table: "u", from: "b", to: "c" },
    ];
    const sql = migrationSql(diffSchemas(schemaOf(before), target, "sqlite", { renames }), "sqlite", target, live).sql;
    const lines = statements(sql);
    expect(lines.indexOf('DROP VIEW "j";')).toBeLessThan(lines.indexOf('ALTER TABLE "old" RENAME TO "fresh";'));
    expect(lines.slice(-5, -3)).toEqual([
      'CREATE VIEW j AS SELECT o."z" AS "a", "w"."c" AS "b" FROM "fresh" o JOIN "w" ON "w".id = o.id;',
      'CREATE TRIGGER t AFTER DELETE ON "fresh" BEGIN DELETE FROM "w" WHERE "w"."c" = old."z"; END;',
    ]);
  });
});

describe("an SQLite table dropped under a view that reads it", () => {
  const live: NotCarried[] = [
    { table: "v", kind: "table", name: "v", what: "VIEW v", sql: "CREATE VIEW v AS SELECT a FROM t" },
    { table: "w", kind: "table", name: "w", what: "VIEW w", sql: "CREATE VIEW w AS SELECT a FROM v" },
    {
      table: "t",
      kind: "table",
      name: "t",
      what: "TRIGGER t_own",
      sql: "CREATE TRIGGER t_own AFTER INSERT ON t BEGIN SELECT 1; END",
    },
  ];
  it("drops the view and those that read it, with a word", () => {
    const target = schemaOf("Table u {\n  a int\n}");
    const result = migrationSql(
      diffSchemas(schemaOf("Table t {\n  a int\n}\nTable u {\n  a int\n}"), target, "sqlite"),
      "sqlite",
      target,
      live,
    );
    expect(statements(result.sql).filter((l) => /^(DROP|CREATE)/.test(l))).toEqual([
      'DROP VIEW "v";',
      'DROP VIEW "w";',
      'DROP TABLE "t";',
    ]);
    expect(result.warnings.map((w) => w.message).filter((m) => m.includes("VIEW"))).toEqual([
      "SQLite drops VIEW v: it reads t, which the script drops; make it again by hand.",
      "SQLite drops VIEW w: it reads v, which the script drops; make it again by hand.",
    ]);
  });
});

describe("column definitions of a new table", () => {
  const after = "Table t {\n  id int [pk, increment, not null]\n}";
  it.each([
    ["postgres", ['  "id" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL CONSTRAINT "t_pkey" PRIMARY KEY']],
    ["mysql", ["  `id` int NOT NULL AUTO_INCREMENT,", "  PRIMARY KEY (`id`)"]],
    ["sqlite", ['  "id" INTEGER NOT NULL CONSTRAINT "t_pkey" PRIMARY KEY AUTOINCREMENT']],
    ["mssql", ['  "id" int IDENTITY(1,1) NOT NULL CONSTRAINT "t_pkey" PRIMARY KEY']],
  ] as const)("%s", (dialect, lines) => {
    const sql = script("", after, dialect).sql;
    expect(sql).toContain(`CREATE TABLE ${dialect === "mysql" ? "`t`" : '"t"'} (\n${lines.join("\n")}\n);`);
  });

  it.each([
    ["a unique index", "indexes { id [unique, name: 'id'] }", "UNIQUE KEY `id` (`id`)"],
    ["an index leading with it", "indexes { (id, a) [name: 'by_id'] }", "KEY `by_id` (`id`, `a`)"],
  ])("keys a MySQL AUTO_INCREMENT column outside its primary key by %s in the CREATE TABLE", (_, indexes, key) => {
    const after = `Table t {\n  a int [not null]\n  id int [increment, not null]\n  ${indexes}\n}`;
    for (const dialect of ["mysql", "postgres"] as const) {
      const lines = statements(script("", after, dialect).sql);
      const inTable = lines.includes(`  ${key}`);
      expect(inTable, dialect).toBe(dialect === "mysql");
      // Once: not again as an index of its own.
      expect(
        lines.some((l) => l.startsWith("CREATE ")),
        dialect,
      ).toBe(true);
      expect(lines.filter((l) => l.startsWith("CREATE ") && l.includes("INDEX")).length, dialect).toBe(
        dialect === "mysql" ? 0 : 1,
      );
    }
  });

  it("writes keys and checks of a MySQL table as table constraints, and enums per dialect", () => {
    const dbml =
      "Enum mood {\n  sad\n  happy\n}\nTable t {\n  a int [unique, check: `a > 0`]\n  m mood [default: 'sad']\n  s text [default: 'it\\'s \\\\ ok']\n}";
    const mysql = script("", dbml, "mysql").sql;
    expect(mysql).toContain("CONSTRAINT `t_a_key` UNIQUE (`a`)");
    expect(mysql).toContain("CONSTRAINT `t_a_check` CHECK (a > 0)");
    expect(mysql).toContain("`m` ENUM('sad', 'happy') DEFAULT 'sad'");
    // MySQL reads a backslash in a literal as an escape or not by its mode: the bytes say it either way.
    expect(mysql).toContain("`s` text DEFAULT X'69742773205c206f6b'");
    expect(script("", dbml, "postgres").sql).toContain(`"s" text DEFAULT 'it''s \\ ok'`);
    expect(script("", dbml, "postgres").sql).toContain(`CREATE TYPE "mood" AS ENUM ('sad', 'happy');`);
    expect(script("", dbml, "sqlite").sql).toContain(`"m" TEXT DEFAULT 'sad' CHECK ("m" IN ('sad', 'happy'))`);
  });
});

describe("a new table as a database read gives it", () => {
  // The key as the column's setting and as the index behind it, a unique key the engine named.
  const read = [
    "Table g {",
    "  id int [pk, increment, not null, default: `nextval('g_id_seq'::regclass)`]",
    "  name varchar(150) [not null, unique]",
    "  a int",
    "  b int",
    "  indexes {",
    "    id [pk, name: 'g_pkey', type: btree]",
    "    name [unique, name: 'g_name_key', type: btree]",
    "    (a, b) [unique, name: 'sqlite_autoindex_g_1']",
    "    `name varchar_pattern_ops` [name: 'g_like', type: gin]",
    // MySQL's key text: a prefix length and an order.
    "    (`\\`name\\`(40) DESC`, a) [name: 'g_prefix']",
    "  }",
    "}",
  ].join("\n");

  it.each([
    [
      "postgres",
      [
        'CREATE TABLE "g" (',
        '  "id" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL,',
        '  "name" varchar(150) NOT NULL,',
        '  "a" integer,',
        '  "b" integer,',
        '  CONSTRAINT "g_pkey" PRIMARY KEY ("id"),',
        '  CONSTRAINT "g_a_b_key" UNIQUE ("a", "b")',
        ");",
        'CREATE UNIQUE INDEX "g_name_key" ON "g" USING BTREE ("name");',
        'CREATE INDEX "g_like" ON "g" USING GIN ("name" varchar_pattern_ops);',
        'CREATE INDEX "g_prefix" ON "g" ("name" DESC, "a");',
      ],
      ["g.id: default omitted for auto-increment column.", "g.g_prefix: prefix length 40 omitted in postgres."],
    ],
    [
      "mysql",
      [
        "CREATE TABLE `g` (",
        "  `id` int NOT NULL AUTO_INCREMENT,",
        "  `name` varchar(150) NOT NULL,",
        "  `a` int,",
        "  `b` int,",
        "  PRIMARY KEY (`id`),",
        "  CONSTRAINT `g_a_b_key` UNIQUE (`a`, `b`)",
        ");",
        "CREATE UNIQUE INDEX `g_name_key` USING BTREE ON `g` (`name`);",
        "CREATE INDEX `g_like` ON `g` (`name`);",
        "CREATE INDEX `g_prefix` ON `g` (`name`(40) DESC, `a`);",
      ],
      [
        "g.id: default omitted for auto-increment column.",
        "g.g_like: operator class varchar_pattern_ops omitted in mysql.",
        "g.g_like: index method gin omitted in mysql.",
      ],
    ],
    [
      "sqlite",
      [
        'CREATE TABLE "g" (',
        '  "id" INTEGER NOT NULL CONSTRAINT "g_pkey" PRIMARY KEY AUTOINCREMENT,',
        '  "name" text NOT NULL,',
        '  "a" integer,',
        '  "b" integer,',
        '  CONSTRAINT "g_a_b_key" UNIQUE ("a", "b")',
        ");",
        'CREATE UNIQUE INDEX "g_name_key" ON "g" ("name");',
        'CREATE INDEX "g_like" ON "g" ("name");',
        'CREATE INDEX "g_prefix" ON "g" ("name" DESC, "a");',
      ],
      [
        "g.id: default omitted for auto-increment column.",
        "g.g_like: operator class varchar_pattern_ops omitted in sqlite.",
        "g.g_like: index method gin omitted in sqlite.",
        "g.g_prefix: prefix length 40 omitted in sqlite.",
      ],
    ],
  ] as const)("is written with each key once on %s", (dialect, lines, warnings) => {
    const result = script("", read, dialect);
    expect(statements(result.sql)).toEqual(dialect === "postgres" ? ["BEGIN;", ...lines, "COMMIT;"] : lines);
    expect(result.warnings.map((w) => w.message)).toEqual(warnings);
  });
});

describe("a primary key on a prefix", () => {
  const before = "Table t {\n  code varchar(200) [not null]\n  indexes {\n    code [pk, name: 'PRIMARY']\n  }\n}";
  const after =
    "Table t {\n  code varchar(200) [not null]\n  indexes {\n    `\\`code\\`(50)` [pk, name: 'PRIMARY']\n  }\n}";
  it.each([
    ["mysql", "ALTER TABLE `t` ADD PRIMARY KEY (`code`(50));", []],
    [
      "postgres",
      'ALTER TABLE "t" ADD CONSTRAINT "t_3edb7f76_pkey" PRIMARY KEY ("code");',
      ["t.t_3edb7f76_pkey: prefix length 50 omitted in postgres."],
    ],
  ] as const)("is added with its prefix where %s has one, else on its column", (dialect, add, warnings) => {
    const result = script(before, after, dialect);
    expect(statements(result.sql)).toContain(add);
    expect(result.warnings.map((w) => w.message)).toEqual(warnings);
  });
});

describe("a unique key dropped from a column", () => {
  const readAs = (name: string) =>
    `Table t {\n  id int\n  name varchar(9) [unique]\n  indexes {\n    name [unique, name: '${name}']\n  }\n}`;
  const typed = "Table t {\n  id int\n  name varchar(9) [unique]\n}";
  const after = "Table t {\n  id int\n  name varchar(9)\n}";
  const unnamed = "Unnamed UNIQUE uses the generated constraint name; verify it against the database.";
  /** The before text as a read gives it: its key a constraint or an index alone, as PostgreSQL marks them. */
  const read = (text: string, constraint: boolean) => {
    const schema = schemaOf(text);
    if (constraint) for (const index of schema.tables[0].indexes) index.constraint = true;
    return schema;
  };
  it.each([
    // As MySQL names a column's key, and as PostgreSQL does: the name the database has. MySQL holds
    // every key as an index; PostgreSQL drops a constraint and an index each its own way.
    ["mysql", readAs("name"), false, "ALTER TABLE `t` DROP INDEX `name`;", []],
    ["mysql", readAs("t_name_key"), false, "ALTER TABLE `t` DROP INDEX `t_name_key`;", []],
    ["postgres", readAs("t_name_key"), true, 'ALTER TABLE "t" DROP CONSTRAINT "t_name_key";', []],
    ["postgres", readAs("t_name_key"), false, 'DROP INDEX "t_name_key";', []],
    // Under the names the CREATE and ALTER scripts give an unnamed index.
    ["postgres", readAs("t_idx_1"), false, 'DROP INDEX "t_idx_1";', []],
    ["postgres", readAs("t_name_idx"), false, 'DROP INDEX "t_name_idx";', []],
    ["mysql", readAs("t_idx_2"), false, "ALTER TABLE `t` DROP INDEX `t_idx_2`;", []],
    // Without a name the generated one is PostgreSQL's own choice, a guess elsewhere.
    ["postgres", typed, false, 'ALTER TABLE "t" DROP CONSTRAINT "t_name_key";', []],
    ["mysql", typed, false, "ALTER TABLE `t` DROP INDEX `t_name_key`;", [unnamed]],
    ["mssql", typed, false, 'ALTER TABLE "t" DROP CONSTRAINT "t_name_key";', [unnamed]],
  ] as const)("on %s from %j, a constraint: %s", (dialect, before, constraint, drop, warnings) => {
    const target = schemaOf(after);
    const result = migrationSql(diffSchemas(read(before, constraint), target, dialect), dialect, target);
    expect(statements(result.sql)).toContain(drop);
    expect(result.warnings.map((w) => w.message)).toEqual(warnings);
  });
});

describe("a unique key a PostgreSQL database holds as a constraint", () => {
  // As a read gives it: ALTER TABLE ... ADD CONSTRAINT ... UNIQUE makes an index the server will not drop on its own.
  const read = (indexes: string, constraint: boolean) => {
    const schema = schemaOf(`Table t {\n  id int\n  a int\n  b int\n  indexes {\n${indexes}\n  }\n}`);
    schema.tables[0].indexes = schema.tables[0].indexes.map((i) => ({ ...i, constraint }));
    return schema;
  };
  const plain = "Table t {\n  id int\n  a int\n  b int\n}";
  it.each([
    [
      "postgres",
      "    a [unique, name: 't_a_0f_uniq']",
      true,
      plain,
      ['ALTER TABLE "t" DROP CONSTRAINT "t_a_0f_uniq";'],
    ],
    [
      "postgres",
      "    (a, b) [unique, name: 't_a_b_uniq']",
      true,
      plain,
      ['ALTER TABLE "t" DROP CONSTRAINT "t_a_b_uniq";'],
    ],
    ["postgres", "    (a, b) [unique, name: 't_a_b_uniq']", false, plain, ['DROP INDEX "t_a_b_uniq";']],
    ["mysql", "    (a, b) [unique, name: 't_a_b_uniq']", true, plain, ["DROP INDEX `t_a_b_uniq` ON `t`;"]],
    // Remade with other columns: the constraint goes, a unique index comes under its name.
    [
      "postgres",
      "    (a, b) [unique, name: 'k']",
      true,
      "Table t {\n  id int\n  a int\n  b int\n  indexes {\n    (b, a) [unique, name: 'k']\n  }\n}",
      ['ALTER TABLE "t" DROP CONSTRAINT "k";', 'CREATE UNIQUE INDEX "k" ON "t" ("b", "a");'],
    ],
  ] as const)("on %s, %s (a constraint: %s)", (dialect, indexes, constraint, after, drops) => {
    const target = schemaOf(after);
    const result = migrationSql(diffSchemas(read(indexes, constraint), target, dialect), dialect, target);
    expect(statements(result.sql).filter((l) => l !== "BEGIN;" && l !== "COMMIT;")).toEqual(drops);
  });
});

describe("a named check dropped", () => {
  const before = "Table t {\n  id int\n  checks {\n    `id > 0` [name: 'c']\n  }\n}";
  it.each([
    ["postgres", 'ALTER TABLE "t" DROP CONSTRAINT "c";'],
    // MariaDB has no DROP CHECK; both servers take DROP CONSTRAINT.
    ["mysql", "ALTER TABLE `t` DROP CONSTRAINT `c`;"],
    ["mssql", 'ALTER TABLE "t" DROP CONSTRAINT "c";'],
  ] as const)("on %s", (dialect, drop) => {
    expect(statements(script(before, "Table t {\n  id int\n}", dialect).sql)).toContain(drop);
  });
});

describe("the safety pass", () => {
  const base = "Table t {\n  id int\n}";
  it.each([
    ["a check with a comment", "Table t {\n  id int [check: `id > 0 -- x`]\n}", "postgres", ["t.id"]],
    ["a default with a positional parameter", "Table t {\n  id int [default: `$1`]\n}", "postgres", ["t.id"]],
    [
      "a default with a semicolon inside parentheses",
      "Table t {\n  id int [default: `(0; DROP TABLE users; SELECT 1)`]\n}",
      "mysql",
      ["t.id"],
    ],
    [
      "a table check with a hash",
      "Table t {\n  id int\n  checks {\n    `id # 1` [name: 'c1']\n  }\n}",
      "mysql",
      ["t.c1"],
    ],
    ["an unnamed table check", "Table t {\n  id int\n  checks {\n    `id > 0; x`\n  }\n}", "postgres", ["t.check"]],
    ["an index expression", "Table t {\n  id int\n  indexes {\n    `lower(id)) --`\n  }\n}", "sqlite", ["t.index"]],
    [
      "an index method that is not a word",
      "Table t {\n  id int\n  indexes {\n    id [name: 'i', type: 'btree (id); DROP TABLE x; --']\n  }\n}",
      "postgres",
      ["t.i"],
    ],
  ] as const)("omits the script for %s", (_what, after, dialect, labels) => {
    const result = script(base, after, dialect);
    expect(result.sql).toBe("");
    expect(result.warnings.map((w) => w.message)).toEqual(
      labels.map((l) => `${l}: unsafe expression skipped; migration omitted.`),
    );
  });

  it("screens the actions of references, which DBML takes as free values", () => {
    const parent = "Table p {\n  id int\n}\nTable c {\n  p_id int\n}\n";
    const result = script(parent, `${parent}Ref: c.p_id > p.id [delete: 'cascade; DROP TABLE p']`, "postgres");
    expect(result.sql).toBe("");
    expect(result.warnings.map((w) => w.message)).toEqual([
      "c.c_p_id_fkey: unsafe expression skipped; migration omitted.",
    ]);
    expect(script(parent, `${parent}Ref: c.p_id > p.id [delete: set   NULL]`, "postgres").sql).toContain(
      "ON DELETE SET NULL;",
    );
  });

  it("screens a target again under another dialect or other references, though its tables stay", () => {
    // A review is scripted again and again over one target schema: a table found safe once
    // is safe only for that dialect and those references. "$" is a parameter on PostgreSQL only.
    const table = (extra: string) => `Table c {\n  p_id int\n${extra}  checks {\n    \`p_id > $1\` [name: 'h']\n  }\n}`;
    const before = schemaOf(`Table p {\n  id int\n}\n${table("")}`);
    const target = schemaOf(`Table p {\n  id int\n}\n${table("  n int\n")}\nRef: c.p_id > p.id`);
    const changes = diffSchemas(before, target, "mysql");
    expect(migrationSql(changes, "mysql", target).sql).toContain("ADD COLUMN `n`");
    expect(migrationSql(changes, "postgres", target).sql).toBe("");
    const badRefs = { ...target, refs: target.refs.map((r) => ({ ...r, onDelete: "cascade; DROP TABLE p" })) };
    const refused = migrationSql(changes, "mysql", badRefs);
    expect(refused.sql).toBe("");
    expect(refused.warnings.map((w) => w.message)).toContain(
      "c.c_p_id_fkey: unsafe expression skipped; migration omitted.",
    );
  });

  it("screens every column of a table that a change touches, not only the changed one", () => {
    const result = script(
      "Table t {\n  a int [default: `$1`]\n}",
      "Table t {\n  a int [default: `$1`]\n  b int\n}",
      "postgres",
    );
    expect(result.sql).toBe("");
    expect(result.warnings).toHaveLength(1);
  });
});

describe("PostgreSQL scripts", () => {
  it("puts enum additions in a transaction of their own before the rest", () => {
    const before = "Enum e {\n  x\n  z\n}\nTable t {\n  a int\n}";
    const after = "Enum e {\n  w\n  x\n  y\n  z\n  last\n}\nTable t {\n  a int\n  b int\n}";
    expect(script(before, after, "postgres").sql).toBe(
      [
        "BEGIN;",
        `ALTER TYPE "e" ADD VALUE 'w' BEFORE 'x';`,
        `ALTER TYPE "e" ADD VALUE 'y' BEFORE 'z';`,
        `ALTER TYPE "e" ADD VALUE 'last';`,
        "COMMIT;",
        "BEGIN;",
        `ALTER TABLE "t" ADD COLUMN "b" integer;`,
        "COMMIT;",
        "",
      ].join("\n"),
    );
  });

  it("warns about removed and reordered enum values", () => {
    const result = script("Enum e {\n  a\n  b\n  c\n}", "Enum e {\n  b\n  a\n}", "postgres");
    expect(result.warnings.map((w) => w.message)).toEqual([
      "Enum value removal requires checking existing data; PostgreSQL requires a manual type rebuild.",
      "PostgreSQL cannot reorder existing enum values automatically.",
    ]);
    expect(result.sql).not.toContain("BEGIN");
  });

  it("drops and re-adds a reference whose parent column changes type", () => {
    const before = "Table p {\n  id int [pk]\n}\nTable c {\n  p_id int\n}\nRef: c.p_id > p.id";
    const after = "Table p {\n  id bigint [pk]\n}\nTable c {\n  p_id int\n}\nRef: c.p_id > p.id";
    const result = script(before, after, "postgres");
    expect(statements(result.sql)).toEqual([
      "BEGIN;",
      'ALTER TABLE "c" DROP CONSTRAINT "c_p_id_fkey";',
      'ALTER TABLE "p" ALTER COLUMN "id" TYPE bigint;',
      'ALTER TABLE "c" ADD CONSTRAINT "c_p_id_fkey" FOREIGN KEY ("p_id") REFERENCES "p" ("id");',
      "COMMIT;",
    ]);
    expect(result.warnings.map((w) => w.message)).toEqual([
      "Dependent unnamed FK uses the generated constraint name; verify it against the database.",
    ]);
  });

  it("orders statements by kind whatever the order of the changes", () => {
    const before =
      "Table old {\n  id int\n}\nTable gone {\n  id int\n}\nTable t {\n  a int [unique, default: 1]\n  b int\n  c int\n  indexes {\n    b [name: 'ib']\n  }\n  checks {\n    `a > 0` [name: 'ck']\n  }\n}";
    const after =
      "Table new {\n  id int\n}\nTable t {\n  a bigint [default: 1]\n  c2 int\n  d int [not null, default: 0]\n  indexes {\n    c2 [name: 'ic']\n  }\n  checks {\n    `a > 1` [name: 'ck']\n  }\n}\nTable added {\n  id int\n}\nRef: added.id > t.a";
    const result = script(before, after, "postgres", [
      { table: "", from: "old", to: "new" },
      { table: "t", from: "c", to: "c2" },
    ]);
    expect(statements(result.sql)).toEqual([
      "BEGIN;",
      'DROP INDEX "ib";',
      'ALTER TABLE "t" DROP CONSTRAINT "ck";',
      'ALTER TABLE "t" DROP CONSTRAINT "t_a_key";',
      'ALTER TABLE "old" RENAME TO "new";',
      'ALTER TABLE "t" RENAME COLUMN "c" TO "c2";',
      'ALTER TABLE "t" ALTER COLUMN "a" DROP DEFAULT;',
      'ALTER TABLE "t" ALTER COLUMN "a" TYPE bigint;',
      'ALTER TABLE "t" DROP COLUMN "b";',
      'ALTER TABLE "t" ALTER COLUMN "a" SET DEFAULT 1;',
      'DROP TABLE "gone";',
      'CREATE TABLE "added" (',
      '  "id" integer',
      ");",
      'ALTER TABLE "t" ADD COLUMN "d" integer NOT NULL DEFAULT 0;',
      'CREATE INDEX "ic" ON "t" ("c2");',
      'ALTER TABLE "t" ADD CONSTRAINT "ck" CHECK (a > 1);',
      'ALTER TABLE "added" ADD CONSTRAINT "added_id_fkey" FOREIGN KEY ("id") REFERENCES "t" ("a");',
      "COMMIT;",
    ]);
  });

  it("makes the sequence a default draws from before any statement writes the default, once", () => {
    const before = "Table app.t {\n  id int\n  c int\n}";
    const after = [
      "Table app.t {",
      "  id int",
      "  c int [default: `nextval('app.\"Odd Seq\"'::regclass)`]",
      "  n bigint [default: `nextval(('app.n_seq'::text)::regclass)`]",
      "}",
      "Table app.u {",
      "  id int [pk, default: `nextval('app.n_seq'::regclass)`]",
      "  far int [default: `nextval('other.far_seq'::regclass)`]",
      "  own int [increment, default: `nextval('app.u_own_seq'::regclass)`]",
      "}",
    ].join("\n");
    const result = script(before, after, "postgres");
    expect(statements(result.sql)).toEqual([
      "BEGIN;",
      'CREATE SEQUENCE IF NOT EXISTS "app"."n_seq";',
      'CREATE SEQUENCE IF NOT EXISTS "app"."Odd Seq";',
      `ALTER TABLE "app"."t" ALTER COLUMN "c" SET DEFAULT (nextval('app."Odd Seq"'::regclass));`,
      'CREATE TABLE "app"."u" (',
      `  "id" integer DEFAULT (nextval('app.n_seq'::regclass)) CONSTRAINT "u_pkey" PRIMARY KEY,`,
      `  "far" integer DEFAULT (nextval('other.far_seq'::regclass)),`,
      '  "own" integer GENERATED BY DEFAULT AS IDENTITY',
      ");",
      `ALTER TABLE "app"."t" ADD COLUMN "n" bigint DEFAULT (nextval(('app.n_seq'::text)::regclass));`,
      "COMMIT;",
    ]);
    const made =
      "is created with the server's default settings where it does not exist; its own start, step, current value and owner are not carried.";
    expect(result.warnings.map((w) => w.message)).toEqual([
      `app.u.id: sequence "app"."n_seq" ${made}`,
      `app.u.far: sequence "other"."far_seq" is outside the schemas this script makes; it must exist where the script runs.`,
      "app.u.own: default omitted for auto-increment column.",
      `app.t.c: sequence "app"."Odd Seq" ${made}`,
      // PostgreSQL fills the added column of every existing row from its default.
      `app.t.n: the table's existing rows each take a number from sequence "app"."n_seq" as the column is added.`,
    ]);
  });

  it("moves a table between schemas before renaming it", () => {
    const result = script("Table sales.orders {\n  id int\n}", "Table archive.old_orders {\n  id int\n}", "postgres", [
      { table: "", from: "sales.orders", to: "archive.old_orders" },
    ]);
    expect(statements(result.sql)).toEqual([
      "BEGIN;",
      'ALTER TABLE "sales"."orders" SET SCHEMA "archive";',
      'ALTER TABLE "archive"."orders" RENAME TO "old_orders";',
      "COMMIT;",
    ]);
  });
});

describe("SQLite scripts", () => {
  it("adds a plain nullable column in place, without pragmas", () => {
    expect(script("Table t {\n  a int\n}", "Table t {\n  a int\n  b text\n}", "sqlite").sql).toBe(
      'ALTER TABLE "t" ADD COLUMN "b" text;\n',
    );
  });

  it("rebuilds a table for a NOT NULL column without default, inside the pragmas", () => {
    const result = script("Table t {\n  a int\n}", "Table t {\n  a int\n  b text [not null]\n}", "sqlite");
    expect(statements(result.sql)).toEqual([
      "PRAGMA foreign_keys=off;",
      "BEGIN;",
      'CREATE TABLE "__quarvel_new_t" (',
      '  "a" integer,',
      '  "b" text NOT NULL',
      ");",
      'INSERT INTO "__quarvel_new_t" ("a") SELECT "a" FROM "t";',
      'DROP TABLE "t";',
      'ALTER TABLE "__quarvel_new_t" RENAME TO "t";',
      "PRAGMA foreign_key_check;",
      "COMMIT;",
      "PRAGMA foreign_keys=on;",
    ]);
    expect(result.warnings.map((w) => w.message)).toEqual([
      "NOT NULL on t.b has no non-NULL default; existing rows may need backfilling.",
      "SQLite rebuild of t keeps its columns, keys, indexes, checks, collations, generated columns and table options; the triggers and views that a read of the database lists are made again after it.",
    ]);
  });

  it("picks a temporary name that no table uses, and copies a renamed column from its old name", () => {
    const before = "Table t {\n  a int\n  old varchar(5)\n}\nTable __quarvel_new_t {\n  x int\n}";
    const after = "Table t {\n  a int\n  new int\n}\nTable __quarvel_new_t {\n  x int\n}";
    const sql = script(before, after, "sqlite", [{ table: "t", from: "old", to: "new" }]).sql;
    expect(sql).toContain('CREATE TABLE "__quarvel_new_t_" (');
    expect(sql).toContain('INSERT INTO "__quarvel_new_t_" ("a", "new") SELECT "a", "old" FROM "t";');
    expect(sql).not.toContain("RENAME COLUMN");
  });

  it("copies a renamed column from its old name, whichever form its unique key takes", () => {
    // As a database read gives it: the column unique, and the index that makes it so under its own name.
    const table = (column: string, type: string) =>
      `Table t {\n  id integer [pk]\n  ${column} text [unique]\n  v ${type}\n  indexes {\n    ${column} [unique, name: 't_1']\n  }\n}`;
    const sql = script(table("name", "int"), table("title", "text"), "sqlite", [
      { table: "t", from: "name", to: "title" },
    ]).sql;
    expect(sql).toContain('INSERT INTO "__quarvel_new_t" ("id", "title", "v") SELECT "id", "name", "v" FROM "t";');
  });

  it("refills a table whose every column is new from the first column's default", () => {
    const sql = script("Table t {\n  a int\n}", "Table t {\n  b int [default: 7]\n  c int\n}", "sqlite").sql;
    expect(sql).toContain('INSERT INTO "__quarvel_new_t" ("b") SELECT 7 FROM "t";');
  });

  it("carries references inside the recreated table", () => {
    const parent = "Table p {\n  id int [pk]\n}\nTable c {\n  p_id int\n}\n";
    const sql = script(parent, `${parent}Ref: c.p_id > p.id [delete: cascade]`, "sqlite").sql;
    expect(sql).toContain('  CONSTRAINT "c_p_id_fkey" FOREIGN KEY ("p_id") REFERENCES "p" ("id") ON DELETE CASCADE\n');
  });

  // The CREATE scripts name a schema's table "s.t" and its index "s.i" in the main database; so does every ALTER.
  it.each([
    [
      "a move to another schema is a rename",
      "Table a.t {\n  id int\n}",
      "Table b.t {\n  id int\n}",
      [{ table: "", from: "a.t", to: "b.t" }],
      ['ALTER TABLE "a.t" RENAME TO "b.t";'],
    ],
    [
      "an index is made and dropped under its schema's name, on the table's",
      "Table a.t {\n  id int\n  v int\n  indexes {\n    id [name: 'old']\n  }\n}",
      "Table a.t {\n  id int\n  v int\n  indexes {\n    v [name: 't_v']\n  }\n}",
      [],
      ['DROP INDEX "a.old";', 'CREATE INDEX "a.t_v" ON "a.t" ("v");'],
    ],
    [
      "an index read from the database already holds its schema",
      "Table \"a.t\" {\n  id int\n  indexes {\n    id [name: 'a.old']\n  }\n}",
      "Table a.t {\n  id int\n}",
      [],
      ['DROP INDEX "a.old";'],
    ],
    [
      "a reference names its parent in another schema",
      "Table a.p {\n  id int [pk]\n}\nTable b.c {\n  p_id int\n}\n",
      "Table a.p {\n  id int [pk]\n}\nTable b.c {\n  p_id int [ref: > a.p.id]\n}\n",
      [],
      [
        'CREATE TABLE "b.__quarvel_new_c" (',
        '  CONSTRAINT "c_p_id_fkey" FOREIGN KEY ("p_id") REFERENCES "a.p" ("id")',
        'ALTER TABLE "b.__quarvel_new_c" RENAME TO "b.c";',
      ],
    ],
  ] as const)("names a schema's objects flat: %s", (_label, before, after, renames, lines) => {
    const sql = script(before, after, "sqlite", [...renames]).sql;
    for (const line of lines) expect(sql.split("\n"), sql).toContain(line);
    expect(sql).not.toMatch(/"a"\.|"b"\./);
  });

  // SQLite numbers a table's rows by its only key column when that column's type is written INTEGER.
  describe("a rebuilt table's key of one column", () => {
    const rebuilt = (columns: string, key = "") => {
      const table = (extra: string) => `Table t {\n${columns}\n  v text${extra}\n${key}}`;
      const created = statements(script(table(""), table(" [not null]"), "sqlite").sql);
      return created.slice(created.indexOf('CREATE TABLE "__quarvel_new_t" (') + 1, created.indexOf(");"));
    };

    it.each([
      [
        "a bigint key keeps its type, not made the rowid",
        "  k bigint [pk]",
        "",
        '  "k" bigint CONSTRAINT "t_pkey" PRIMARY KEY,',
      ],
      [
        "an INT key keeps its type",
        "  k INT [pk, not null]",
        "",
        '  "k" INT NOT NULL CONSTRAINT "t_pkey" PRIMARY KEY,',
      ],
      ["an int(11) key keeps its type", "  k int(11) [pk]", "", '  "k" int(11) CONSTRAINT "t_pkey" PRIMARY KEY,'],
      ["an integer key stays the rowid", "  k integer [pk]", "", '  "k" integer CONSTRAINT "t_pkey" PRIMARY KEY,'],
      [
        "a key that numbers its rows is the rowid",
        "  k bigint [pk, increment]",
        "",
        '  "k" INTEGER CONSTRAINT "t_pkey" PRIMARY KEY AUTOINCREMENT,',
      ],
      ["a key given as an index keeps its type", "  k bigint", "  indexes {\n    k [pk]\n  }\n", '  "k" bigint,'],
      [
        "a column of a key of two is written as its storage class",
        "  k bigint [pk]\n  j bigint [pk]",
        "",
        '  "k" integer,',
      ],
      [
        "a bigint column beside the key is written as its storage class",
        "  id integer [pk]\n  k bigint",
        "",
        '  "k" integer,',
      ],
    ])("%s", (_, columns, key, line) => {
      expect(rebuilt(columns, key)).toContain(line);
    });
  });
});

describe("MySQL scripts", () => {
  it("modifies columns of a changed enum unless another change covers them", () => {
    const before = "Enum e {\n  a\n}\nTable t {\n  x e\n  y e\n}";
    const after = "Enum e {\n  a\n  b\n}\nTable t {\n  x e\n  y e [not null]\n}";
    expect(statements(script(before, after, "mysql").sql)).toEqual([
      "ALTER TABLE `t` MODIFY COLUMN `y` ENUM('a', 'b') NOT NULL;",
      "ALTER TABLE `t` MODIFY COLUMN `x` ENUM('a', 'b');",
    ]);
  });

  it("modifies the columns an enum of another schema types, by its id or by its name there", () => {
    // The enum of schema s comes first, so a bare "mood" in s means it; elsewhere the other one.
    const doc = (values: string) =>
      `Enum s.mood {\n  ${values}\n}\nEnum mood {\n  a\n}\n` +
      "Table s.t {\n  x mood\n  y s.mood\n  z int\n}\nTable t {\n  x mood\n  w s.mood\n}\nTable s.u {\n  v mood\n}";
    const result = script(doc("a"), doc("a\n  b"), "mysql");
    expect(statements(result.sql)).toEqual([
      "ALTER TABLE `s`.`t` MODIFY COLUMN `x` ENUM('a', 'b');",
      "ALTER TABLE `s`.`t` MODIFY COLUMN `y` ENUM('a', 'b');",
      "ALTER TABLE `t` MODIFY COLUMN `w` ENUM('a', 'b');",
      "ALTER TABLE `s`.`u` MODIFY COLUMN `v` ENUM('a', 'b');",
    ]);
    const rebuilt = script(doc("a"), doc("a\n  b"), "sqlite").warnings.map((w) => w.message);
    expect(rebuilt.filter((m) => m.startsWith("SQLite rebuild of ")).map((m) => m.split(" ")[3])).toEqual([
      "s.t",
      "t",
      "s.u",
    ]);
  });

  it("finds a changed enum's columns in every edit of the document, its tables new and moved", () => {
    const tables = "Table a {\n  x e\n  n int\n}\nTable b {\n  n int\n  y e\n}\nTable c {\n  n int\n}";
    const before = schemaOf(`Enum e {\n  a\n}\n${tables}`);
    // Each edit parses the document anew; a table put first moves every other one.
    for (const first of ["", "Table f {\n  z e\n}\n", "Table f {\n  n int\n}\n"]) {
      const after = schemaOf(`Enum e {\n  a\n  b\n}\n${first}${tables}`);
      const result = migrationSql(diffSchemas(before, after, "mysql"), "mysql", after);
      expect(statements(result.sql).filter((l) => l.includes("MODIFY"))).toEqual([
        "ALTER TABLE `a` MODIFY COLUMN `x` ENUM('a', 'b');",
        "ALTER TABLE `b` MODIFY COLUMN `y` ENUM('a', 'b');",
      ]);
    }
  });

  it("omits the script at every edit while a table of a changed enum holds an unsafe text", () => {
    const tables = "Table a {\n  x e\n  n int [default: `1 -- one`]\n}\nTable b {\n  y e\n}";
    const before = schemaOf(`Enum e {\n  a\n}\n${tables}`);
    for (let edit = 0; edit < 2; edit++) {
      const after = schemaOf(`Enum e {\n  a\n  b\n}\n${tables}`);
      const result = migrationSql(diffSchemas(before, after, "mysql"), "mysql", after);
      expect(result).toEqual({
        sql: "",
        warnings: [
          {
            change: expect.objectContaining({ kind: "enum" }),
            message: "a.n: unsafe expression skipped; migration omitted.",
          },
        ],
      });
    }
  });

  it("drops and re-adds a reference around a change of the child index it leans on", () => {
    const table = (pk: string) =>
      `Table p {\n  id int [pk]\n}\nTable c {\n  p_id int\n  n int\n  indexes {\n    ${pk} [pk]\n  }\n}\nRef: c.p_id > p.id`;
    const before = table("(p_id, n)");
    const after = table("(p_id, n, id2)").replace("  n int\n", "  n int\n  id2 int\n");
    expect(statements(script(before, after, "mysql").sql)).toEqual([
      "ALTER TABLE `c` DROP FOREIGN KEY `c_p_id_fkey`;",
      "ALTER TABLE `c` DROP PRIMARY KEY;",
      "ALTER TABLE `c` ADD COLUMN `id2` int NOT NULL;",
      "ALTER TABLE `c` ADD PRIMARY KEY (`p_id`, `n`, `id2`);",
      "ALTER TABLE `c` ADD CONSTRAINT `c_p_id_fkey` FOREIGN KEY (`p_id`) REFERENCES `p` (`id`);",
    ]);
    // PostgreSQL needs no index on the child side.
    expect(script(before, after, "postgres").sql).not.toContain("c_p_id_fkey");
  });

  it("leaves out, with a warning, a referential action the server does not keep, wherever a reference is added", () => {
    const parent = "Table p {\n  id int [pk]\n}\nTable c {\n  p_id int\n}\n";
    const ref = "Ref: c.p_id > p.id [delete: set default, update: cascade]";
    // Added with its tables, added alone, and added back around a change of its parent key.
    for (const [before, after] of [
      ["", parent + ref],
      [parent, parent + ref],
      [parent + ref, parent.replace("id int [pk]", "id bigint [pk]") + ref],
    ]) {
      const { sql, warnings } = script(before, after, "mysql");
      expect(sql).toContain(
        "ADD CONSTRAINT `c_p_id_fkey` FOREIGN KEY (`p_id`) REFERENCES `p` (`id`) ON UPDATE CASCADE;",
      );
      expect(statements(sql).join("\n")).not.toContain("SET DEFAULT");
      expect(warnings.map((w) => w.message)).toContain("c.c_p_id_fkey: ON DELETE SET DEFAULT omitted in mysql.");
    }
    expect(script("", parent + ref, "postgres").sql).toContain("ON DELETE SET DEFAULT ON UPDATE CASCADE");
  });

  describe("a FULLTEXT or SPATIAL key", () => {
    const table = (a: string, g: string) =>
      `Table t {\n  a text\n  g geometry\n  indexes {\n    a [name: 't_a'${a}]\n    g [name: 't_g'${g}]\n  }\n}`;

    it("is added as its kind, with its table and alone", () => {
      const keys = ["CREATE FULLTEXT INDEX `t_a` ON `t` (`a`);", "CREATE SPATIAL INDEX `t_g` ON `t` (`g`);"];
      const after = table(", type: fulltext", ", type: spatial");
      const added = script("", after, "mysql");
      expect(statements(added.sql).slice(-2)).toEqual(keys);
      expect(added.warnings).toEqual([]);
      expect(statements(script("Table t {\n  a text\n  g geometry\n}", after, "mysql").sql)).toEqual(keys);
    });

    it.each([
      [
        "plain to FULLTEXT",
        "",
        ", type: fulltext",
        ["DROP INDEX `t_a` ON `t`;", "CREATE FULLTEXT INDEX `t_a` ON `t` (`a`);"],
      ],
      ["FULLTEXT to plain", ", type: fulltext", "", ["DROP INDEX `t_a` ON `t`;", "CREATE INDEX `t_a` ON `t` (`a`);"]],
      [
        "FULLTEXT to B-tree",
        ", type: fulltext",
        ", type: btree",
        ["DROP INDEX `t_a` ON `t`;", "CREATE INDEX `t_a` USING BTREE ON `t` (`a`);"],
      ],
      ["the kind in other letters", ", type: fulltext", ", type: FULLTEXT", []],
      ["B-tree named and not", ", type: btree", "", []],
    ])("sees a change of kind: %s", (_, before, after, expected) => {
      const sql = script(table(before, ""), table(after, ""), "mysql").sql;
      expect(statements(sql)).toEqual(expected);
    });
  });

  it("adds a key column's constraints in the same statement", () => {
    const sql = script("Table t {\n  a int\n}", "Table t {\n  a int\n  b int [unique, check: `b > 0`]\n}", "mysql").sql;
    expect(statements(sql)).toEqual([
      "ALTER TABLE `t` ADD COLUMN `b` int, ADD CONSTRAINT `t_b_key` UNIQUE (`b`), ADD CONSTRAINT `t_b_check` CHECK (b > 0);",
    ]);
  });
});

describe("warnings", () => {
  it("keeps one copy of a warning per change and replaces line breaks in the comment line", () => {
    const result = script("Table t {\n  a int\n}", 'Table t {\n  a int\n  "b\\r\\nc" int [not null]\n}', "postgres");
    expect(result.warnings.map((w) => w.message)).toEqual([
      "NOT NULL on t.b\r\nc has no non-NULL default; existing rows may need backfilling.",
    ]);
    expect(result.sql.split("\n")[0]).toBe(
      "-- WARNING: NOT NULL on t.b c has no non-NULL default; existing rows may need backfilling.",
    );
  });

  it("warns about narrowing types", () => {
    const result = script(
      "Table t {\n  a bigint\n  b varchar(20)\n}",
      "Table t {\n  a int\n  b varchar(10)\n}",
      "postgres",
    );
    expect(result.warnings.map((w) => w.message)).toEqual([
      "Type narrowing on t.a may lose data.",
      "Type narrowing on t.b may lose data.",
    ]);
  });
});

describe("isNarrowing", () => {
  const col = (raw: string): Column => ({
    name: "c",
    type: { raw, base: raw, args: [], array: false },
    pk: false,
    notNull: false,
    unique: false,
    increment: false,
  });
  it.each([
    ["bigint", "int", "postgres", true],
    ["int", "bigint", "postgres", false],
    ["int", "smallint", "mysql", true],
    ["integer", "int", "mysql", false],
    ["double precision", "real", "postgres", true],
    ["double", "real", "mysql", true],
    ["text", "varchar(10)", "postgres", true],
    ["varchar", "varchar(10)", "postgres", true],
    ["varchar(20)", "varchar(10)", "postgres", true],
    ["varchar(10)", "varchar(20)", "postgres", false],
    ["varchar(20)", "text", "postgres", false],
    ["char(10)", "varchar(5)", "postgres", true],
    ["numeric(10,2)", "numeric(9,2)", "postgres", true],
    ["numeric(10,2)", "numeric(10,1)", "postgres", true],
    ["numeric(10,2)", "numeric(12,3)", "postgres", false],
    ["numeric(10)", "numeric(10,2)", "postgres", true],
    ["decimal(10,2)", "numeric(12,2)", "mysql", false],
    ["numeric(10,2)", "varchar(5)", "postgres", false],
    ["bigint", "int", "sqlite", false],
  ] as const)("%s to %s in %s: %s", (from, to, dialect, expected) => {
    expect(isNarrowing(col(from), col(to), dialect)).toBe(expected);
  });
});

describe("generated names", () => {
  const table = "icinga_contact_notificationcommands_with_a_longer_name";
  const after = `Table ${table} {\n  contact_notificationcommand_id int [pk]\n  command_object_identifier int [unique]\n  n int [check: \`n > 0\`]\n}`;
  const names = (sql: string) => [...sql.matchAll(/CONSTRAINT [`"]([^`"]+)[`"]/g)].map((m) => m[1]);

  // MySQL refuses a name over 64 characters, SQL Server over 128; PostgreSQL cuts it at 63 bytes.
  it.each([
    ["mysql", 64],
    ["postgres", 63],
    ["mssql", 128],
  ] as const)("fit %s's limit", (dialect, limit) => {
    const written = names(script("", after, dialect).sql);
    expect(written.length).toBeGreaterThan(0);
    for (const name of written) expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(limit);
  });

  it("are on PostgreSQL the names the server gives, which the diff takes for unnamed keys", () => {
    const sql = script("", after, "postgres").sql;
    // PostgreSQL cuts the table's part of its own name for a key, keeping the suffix.
    expect(names(sql)).toContain(`${table.slice(0, 63 - "_pkey".length)}_pkey`);
    const read = schemaOf(after);
    const t = read.tables[0];
    t.indexes = [
      {
        name: `${table.slice(0, 58)}_pkey`,
        parts: [{ column: "contact_notificationcommand_id" }],
        unique: true,
        pk: true,
      },
      {
        name: `${table.slice(0, 63 - "_command_object_identifier_key".length)}_command_object_identifier_key`,
        parts: [{ column: "command_object_identifier" }],
        unique: true,
        pk: false,
      },
    ];
    expect(diffSchemas(read, schemaOf(after), "postgres")).toEqual([]);
  });
});

// The ALTER script runs on the database the app read, whose SQLite reads TRUE; SQL Server reads no such word.
describe("a boolean default in an ALTER script", () => {
  it.each<[Dialect, string]>([
    ["postgres", "DEFAULT true"],
    ["mysql", "DEFAULT true"],
    ["sqlite", "DEFAULT true"],
    ["mssql", "DEFAULT 1"],
  ])("on %s is %s", (dialect, clause) => {
    const sql = script("Table t {\n  id int\n}", "Table t {\n  id int\n  b boolean [default: true]\n}", dialect).sql;
    expect(sql).toContain(`${clause};`);
  });
});

// SQL Server keeps a column's default, check and unique key as constraints that stop the column being dropped
// or given another type: the scripts name them, and a later script takes them off first and puts them back after.
describe("an SQL Server column bound by its default, check and unique key", () => {
  const bound = "Table t {\n  id int\n  c int [default: 1, unique, check: `c > 0`]\n}";
  const drops = [
    'ALTER TABLE "t" DROP CONSTRAINT "t_c_default";',
    'ALTER TABLE "t" DROP CONSTRAINT "t_c_check";',
    'ALTER TABLE "t" DROP CONSTRAINT "t_c_key";',
  ];
  it.each<[string, string, string[]]>([
    ["dropped", "Table t {\n  id int\n}", [...drops, 'ALTER TABLE "t" DROP COLUMN "c";']],
    [
      "given another type",
      "Table t {\n  id int\n  c bigint [default: 1, unique, check: `c > 0`]\n}",
      [
        ...drops,
        'ALTER TABLE "t" ALTER COLUMN "c" bigint NULL;',
        'ALTER TABLE "t" ADD CONSTRAINT "t_c_default" DEFAULT 1 FOR "c";',
        'ALTER TABLE "t" ADD CONSTRAINT "t_c_check" CHECK (c > 0);',
        'ALTER TABLE "t" ADD CONSTRAINT "t_c_key" UNIQUE ("c");',
      ],
    ],
    [
      "given another default and nullability",
      "Table t {\n  id int\n  c int [not null, default: 2, unique, check: `c > 0`]\n}",
      [
        drops[0],
        'ALTER TABLE "t" ALTER COLUMN "c" int NOT NULL;',
        'ALTER TABLE "t" ADD CONSTRAINT "t_c_default" DEFAULT 2 FOR "c";',
      ],
    ],
  ])("is %s", (_what, after, expected) => {
    expect(statements(script(bound, after, "mssql").sql)).toEqual(expected);
  });

  it("keeps them over a longer text of the same type, which the server allows", () => {
    const before = "Table t {\n  c varchar(10) [default: 'a', unique, check: `c <> ''`]\n}";
    const after = "Table t {\n  c varchar(20) [default: 'a', unique, check: `c <> ''`]\n}";
    expect(statements(script(before, after, "mssql").sql)).toEqual([
      'ALTER TABLE "t" ALTER COLUMN "c" varchar(20) NULL;',
    ]);
  });
});

describe("an SQL Server column a primary key or an index holds", () => {
  const refd = "Table u {\n  tid int [ref: > t.id]\n}";
  it.each<[string, string, string, string[]]>([
    [
      "takes the primary key off and back, its references first, when its type changes",
      `Table t {\n  id int [pk]\n}\n${refd}`,
      `Table t {\n  id bigint [pk]\n}\n${refd}`,
      [
        'ALTER TABLE "u" DROP CONSTRAINT "u_tid_fkey";',
        'ALTER TABLE "t" DROP CONSTRAINT "t_pkey";',
        'ALTER TABLE "t" ALTER COLUMN "id" bigint NOT NULL;',
        'ALTER TABLE "t" ADD CONSTRAINT "t_pkey" PRIMARY KEY ("id");',
        'ALTER TABLE "u" ADD CONSTRAINT "u_tid_fkey" FOREIGN KEY ("tid") REFERENCES "t" ("id");',
      ],
    ],
    [
      "takes a key of several columns off once, and an index on the column, and keeps its columns NOT NULL",
      "Table t {\n  a int\n  b int\n  indexes {\n    (a, b) [pk]\n    b [name: 'ix']\n  }\n}",
      "Table t {\n  a bigint\n  b bigint\n  indexes {\n    (a, b) [pk]\n    b [name: 'ix']\n  }\n}",
      [
        'ALTER TABLE "t" DROP CONSTRAINT "t_a_b_pkey";',
        'DROP INDEX "ix" ON "t";',
        'ALTER TABLE "t" ALTER COLUMN "a" bigint NOT NULL;',
        'ALTER TABLE "t" ALTER COLUMN "b" bigint NOT NULL;',
        'ALTER TABLE "t" ADD CONSTRAINT "t_a_b_pkey" PRIMARY KEY ("a", "b");',
        'CREATE INDEX "ix" ON "t" ("b");',
      ],
    ],
    [
      "lets a varying-length column grow under an index, not under a primary key",
      "Table t {\n  k varchar(10) [pk]\n  v nvarchar(10)\n  indexes {\n    v [name: 'ix']\n  }\n}",
      "Table t {\n  k varchar(20) [pk]\n  v nvarchar(20)\n  indexes {\n    v [name: 'ix']\n  }\n}",
      [
        'ALTER TABLE "t" DROP CONSTRAINT "t_pkey";',
        'ALTER TABLE "t" ALTER COLUMN "k" varchar(20) NOT NULL;',
        'ALTER TABLE "t" ALTER COLUMN "v" nvarchar(20) NULL;',
        'ALTER TABLE "t" ADD CONSTRAINT "t_pkey" PRIMARY KEY ("k");',
      ],
    ],
    [
      "leaves a key column's nullability to the key",
      "Table t {\n  a int\n  b int\n  indexes {\n    (a, b) [pk]\n  }\n}",
      "Table t {\n  a int [not null]\n  b int\n  indexes {\n    (a, b) [pk]\n  }\n}",
      [],
    ],
  ])("%s", (_what, before, after, expected) => {
    expect(statements(script(before, after, "mssql").sql)).toEqual(expected);
  });
});

// A read folds a key the server named after its table or column into the column's setting: once
// the table or column is renamed, the key must be too, or the next read shows a key of its own.
describe("keys named after a renamed table or column", () => {
  const renamed: RenameDecision[] = [
    { table: "", from: "t", to: "t2" },
    { table: "t", from: "c", to: "e" },
  ];
  const renamedDocument = "Table t2 {\n  id int [pk]\n  e int [unique]\n}";
  const read = (pk: string, key: string) =>
    `Table t {\n  id int\n  c int\n  indexes {\n    id [pk, name: '${pk}']\n    c [unique, name: '${key}']\n  }\n}`;
  it.each<[string, Dialect, string, string[]]>([
    [
      "PostgreSQL, from a document: the names the server gives as the scripts do",
      "postgres",
      "Table t {\n  id int [pk]\n  c int [unique]\n}",
      [
        'ALTER INDEX "public"."t_c_key" RENAME TO "t2_e_key";',
        'ALTER TABLE "t2" RENAME CONSTRAINT "t_pkey" TO "t2_pkey";',
      ],
    ],
    [
      "PostgreSQL, from a read",
      "postgres",
      read("t_pkey", "t_c_key"),
      [
        'ALTER INDEX "public"."t_c_key" RENAME TO "t2_e_key";',
        'ALTER TABLE "t2" RENAME CONSTRAINT "t_pkey" TO "t2_pkey";',
      ],
    ],
    [
      "MariaDB, a key the server named after its column",
      "mysql",
      read("PRIMARY", "c"),
      ["ALTER TABLE `t2` RENAME INDEX `c` TO `e`;"],
    ],
    [
      "MariaDB, a key the scripts named",
      "mysql",
      read("PRIMARY", "t_c_key"),
      ["ALTER TABLE `t2` RENAME INDEX `t_c_key` TO `t2_e_key`;"],
    ],
    // The scripts and the server name it otherwise: the document does not say which it has.
    ["MariaDB, from a document: nothing", "mysql", "Table t {\n  id int [pk]\n  c int [unique]\n}", []],
  ])("%s", (_what, dialect, before, expected) => {
    const renames = statements(script(before, renamedDocument, dialect, renamed).sql).filter(
      (line) => !/^(BEGIN|COMMIT);$/.test(line),
    );
    expect(renames.slice(2)).toEqual(expected);
  });

  it("renames a key of several columns only under the name the compared side gives it", () => {
    // The CREATE script leaves such a key to the server (t_pkey), the ALTER script names it by its columns.
    const key = (table: string, name = "") =>
      `Table ${table} {\n  a int\n  b int\n  indexes {\n    (a, b) [pk${name}]\n  }\n}`;
    const tables: RenameDecision[] = [{ table: "", from: "t", to: "t2" }];
    expect(script(key("t"), key("t2"), "postgres", tables).sql).not.toMatch(/RENAME CONSTRAINT/);
    expect(statements(script(key("t", ", name: 't_pkey'"), key("t2"), "postgres", tables).sql)).toContain(
      'ALTER TABLE "t2" RENAME CONSTRAINT "t_pkey" TO "t2_pkey";',
    );
  });

  // The CREATE script leaves a column's check to the server, which names it after the column only
  // when the check names that column alone, and cuts a long name its own way; the ALTER script names it.
  it.each<[string, string, string, string | undefined]>([
    ["a check of its column", "t", "qty > 0", 'ALTER TABLE "t2" RENAME CONSTRAINT "t_qty_check" TO "t2_qty_check";'],
    ["a check of two columns", "t", "qty < price", undefined],
    ["a check that names no column", "t", "1 > 0", undefined],
    ["a name the server and the scripts cut otherwise", "o".repeat(40), "q".repeat(30) + " > 0", undefined],
  ])("renames a column's check with its table from a document: %s", (_what, table, check, expected) => {
    const column = check.split(" ")[0];
    const text = (name: string) =>
      `Table ${name} {\n  id int [pk]\n  ${column === "1" ? "qty" : column} int [check: \`${check}\`]\n  price int\n}`;
    const to = table === "t" ? "t2" : "p".repeat(40);
    const renames: RenameDecision[] = [{ table: "", from: table, to }];
    const checks = statements(script(text(table), text(to), "postgres", renames).sql).filter((line) =>
      /_check/.test(line),
    );
    expect(checks).toEqual(expected ? [expected] : []);
  });

  it("leaves a key of a name of its own, which the document then names otherwise", () => {
    const sql = script(read("own_pk", "own_key"), renamedDocument, "postgres", renamed).sql;
    expect(sql).not.toMatch(/RENAME CONSTRAINT|ALTER INDEX/);
  });
});

describe("an SQL Server table or column renamed", () => {
  const renames: RenameDecision[] = [
    { table: "", from: "t", to: "s.t2" },
    { table: "t", from: "c", to: "c2" },
  ];
  it("gives the keys it names the names the scripts now give them, but those the script remakes", () => {
    const before =
      "Table t {\n  id int [pk]\n  c int [default: 1, unique, check: `c > 0`]\n  e int [default: 2, unique]\n}";
    const after =
      "Table s.t2 {\n  id int [pk]\n  c2 int [default: 1, unique, check: `c2 > 0`]\n  e int [default: 3, unique]\n}";
    expect(statements(script(before, after, "mssql", renames).sql)).toEqual([
      'ALTER TABLE "t" DROP CONSTRAINT "t_c_check";',
      'ALTER TABLE "t" DROP CONSTRAINT "t_e_default";',
      'ALTER SCHEMA "s" TRANSFER "t";',
      "EXEC sp_rename N'[s].[t]', N't2';",
      "EXEC sp_rename N'[s].[t2].[c]', N'c2', 'COLUMN';",
      "EXEC sp_rename N'[s].[t_c_default]', N't2_c2_default', 'OBJECT';",
      "EXEC sp_rename N'[s].[t_c_key]', N't2_c2_key', 'OBJECT';",
      "EXEC sp_rename N'[s].[t_e_key]', N't2_e_key', 'OBJECT';",
      "EXEC sp_rename N'[s].[t_pkey]', N't2_pkey', 'OBJECT';",
      'ALTER TABLE "s"."t2" ADD CONSTRAINT "t2_c2_check" CHECK (c2 > 0);',
      'ALTER TABLE "s"."t2" ADD CONSTRAINT "t2_e_default" DEFAULT 3 FOR "e";',
    ]);
  });

  it("renames an enum column's check, a unique key the engine named and an unnamed check with them", () => {
    const before =
      "Enum st {\n  a\n  b\n}\nTable t {\n  id int [pk]\n  c st\n  x int\n  y int\n" +
      "  indexes {\n    (x, y) [unique, name: 'sqlite_autoindex_t_1']\n  }\n  checks {\n    `x < y`\n  }\n}";
    const after = before.replace("Table t {", "Table t2 {").replace(/\bc\b/g, "c2");
    const renamed: RenameDecision[] = [
      { table: "", from: "t", to: "t2" },
      { table: "t", from: "c", to: "c2" },
    ];
    expect(statements(script(before, after, "mssql", renamed).sql)).toEqual([
      "EXEC sp_rename N'[t]', N't2';",
      "EXEC sp_rename N'[t2].[c]', N'c2', 'COLUMN';",
      "EXEC sp_rename N'[dbo].[t_c_enum_check]', N't2_c2_enum_check', 'OBJECT';",
      "EXEC sp_rename N'[dbo].[t_pkey]', N't2_pkey', 'OBJECT';",
      "EXEC sp_rename N'[dbo].[t_x_y_key]', N't2_x_y_key', 'OBJECT';",
      "EXEC sp_rename N'[dbo].[t_66dce6c8_check]', N't2_66dce6c8_check', 'OBJECT';",
    ]);
  });

  it("names the renamed object part by part, though a column's or key's name holds a dot", () => {
    const text = (t: string, c: string) =>
      `Table ${t} {\n  id int [pk]\n  "${c}" int [default: 1, unique]\n  x int\n  indexes {\n    (x, "${c}")\n  }\n}`;
    const column: RenameDecision[] = [{ table: "t", from: "c.d", to: "c.e" }];
    expect(statements(script(text("t", "c.d"), text("t", "c.e"), "mssql", column).sql)).toEqual([
      "EXEC sp_rename N'[t].[c.d]', N'c.e', 'COLUMN';",
      "EXEC sp_rename N'[dbo].[t_c.d_default]', N't_c.e_default', 'OBJECT';",
      "EXEC sp_rename N'[dbo].[t_c.d_key]', N't_c.e_key', 'OBJECT';",
      "EXEC sp_rename N'[dbo].[t].[t_x_c.d_idx]', N't_x_c.e_idx', 'INDEX';",
    ]);
  });

  // The table's id joins its schema and name with a dot; either may hold dots of its own.
  it.each([
    [
      '"a.b"',
      '"a.c"',
      "a.b",
      "a.c",
      ["EXEC sp_rename N'[a.b]', N'a.c';", "EXEC sp_rename N'[a.c].[c]', N'c2', 'COLUMN';"],
    ],
    [
      '"s.x"."t.u"',
      '"s.x"."t.v"',
      "s.x.t.u",
      "s.x.t.v",
      ["EXEC sp_rename N'[s.x].[t.u]', N't.v';", "EXEC sp_rename N'[s.x].[t.v].[c]', N'c2', 'COLUMN';"],
    ],
  ])("names a table %s renamed to %s by its schema and name", (from, to, fromId, toId, expected) => {
    const text = (t: string, c: string) => `Table ${t} {\n  id int\n  ${c} int\n}`;
    const renamed: RenameDecision[] = [
      { table: "", from: fromId, to: toId },
      { table: fromId, from: "c", to: "c2" },
    ];
    expect(statements(script(text(from, "c"), text(to, "c2"), "mssql", renamed).sql)).toEqual(expected);
  });

  it("renames only what a column's rename changes the name of", () => {
    const before = "Table t {\n  id int [pk]\n  c int [default: 1]\n  d int [unique]\n}";
    const after = "Table t {\n  id int [pk]\n  c2 int [default: 1]\n  d int [unique]\n}";
    expect(statements(script(before, after, "mssql", [{ table: "t", from: "c", to: "c2" }]).sql)).toEqual([
      "EXEC sp_rename N'[t].[c]', N'c2', 'COLUMN';",
      "EXEC sp_rename N'[dbo].[t_c_default]', N't_c2_default', 'OBJECT';",
    ]);
  });
});

// SQL Server holds an enum column as text under a check the CREATE script names: the check is what changes.
describe("an SQL Server enum whose values change", () => {
  const enumOf = (values: string) =>
    `Enum st {\n${values
      .split(" ")
      .map((v) => `  ${v}\n`)
      .join("")}}\n`;
  it.each([
    [
      "replaces each column's check by its name",
      `${enumOf("a b")}Table s.t {\n  id int\n  c st\n}\nTable u {\n  d st [not null]\n}`,
      `${enumOf("a x b")}Table s.t {\n  id int\n  c st\n}\nTable u {\n  d st [not null]\n}`,
      [
        'ALTER TABLE "s"."t" DROP CONSTRAINT "t_c_enum_check";',
        'ALTER TABLE "u" DROP CONSTRAINT "u_d_enum_check";',
        `ALTER TABLE "s"."t" ADD CONSTRAINT "t_c_enum_check" CHECK ("c" IN (N'a', N'x', N'b'));`,
        `ALTER TABLE "u" ADD CONSTRAINT "u_d_enum_check" CHECK ("d" IN (N'a', N'x', N'b'));`,
      ],
    ],
    [
      "drops it under the names it had before its table and column were renamed",
      `${enumOf("a b")}Table t {\n  id int\n  c st\n}`,
      `${enumOf("a b x")}Table t2 {\n  id int\n  c2 st\n}`,
      [
        'ALTER TABLE "t" DROP CONSTRAINT "t_c_enum_check";',
        "EXEC sp_rename N'[t]', N't2';",
        "EXEC sp_rename N'[t2].[c]', N'c2', 'COLUMN';",
        `ALTER TABLE "t2" ADD CONSTRAINT "t2_c2_enum_check" CHECK ("c2" IN (N'a', N'b', N'x'));`,
      ],
    ],
    [
      "writes it named in a new table and a new column, not again",
      `${enumOf("a")}Table t {\n  id int\n}`,
      `${enumOf("a b")}Table t {\n  id int\n  c st\n}\nTable n {\n  c st\n}`,
      [
        'CREATE TABLE "n" (',
        `  "c" nvarchar(4000) CONSTRAINT "n_c_enum_check" CHECK ("c" IN (N'a', N'b'))`,
        ");",
        `ALTER TABLE "t" ADD "c" nvarchar(4000) CONSTRAINT "t_c_enum_check" CHECK ("c" IN (N'a', N'b'));`,
      ],
    ],
  ])("%s", (_, before, after, expected) => {
    const renames: RenameDecision[] = after.includes("t2")
      ? [
          { table: "", from: "t", to: "t2" },
          { table: "t", from: "c", to: "c2" },
        ]
      : [];
    expect(statements(script(before, after, "mssql", renames).sql)).toEqual(expected);
  });
});

// The server keeps a key's name and moves its indexes and references when their table or column is renamed.
describe("keys and references that keep their names through a rename", () => {
  const child = (parent: string, column: string) =>
    `Table k {\n  id int [pk]\n  t int\n  u int\n}\nRef k_t_fkey: k.t > ${parent}.id\nRef k_u_fkey: k.u > ${parent}.${column}`;
  /** A table as a read gives it: its keys under the names the database holds. */
  const held = (table: string, column: string, pk: string, key: string) =>
    `Table ${table} {\n  id int\n  ${column} int\n  indexes {\n    id [pk, name: '${pk}']\n    ${column} [unique, name: '${key}']\n  }\n}\n` +
    child(table, column);
  const orders = (b: string) =>
    `Table orders {\n  a int\n  ${b} int\n  x int\n  indexes {\n    (a, ${b}) [pk, name: 'orders_pkey']\n    (${b}, x) [name: 'by_bx']\n    (x, ${b})\n  }\n}\n` +
    `Table k {\n  id int [pk]\n  a int\n  b int\n}\nRef k_ab_fkey: k.(a, b) > orders.(a, ${b})`;
  const documentOrders = (b: string) => orders(b).replace(", name: 'orders_pkey'", "");
  const table: RenameDecision[] = [{ table: "", from: "t", to: "t2" }];
  const column: RenameDecision[] = [{ table: "t", from: "c", to: "e" }];
  const ordersColumn: RenameDecision[] = [{ table: "orders", from: "b", to: "c" }];
  it.each<[string, Dialect, string, string, RenameDecision[], string[]]>([
    [
      "PostgreSQL: a table renamed by hand, its keys under the old table's names",
      "postgres",
      held("t", "c", "t_pkey", "t_c_key"),
      held("t2", "c", "t_pkey", "t_c_key"),
      table,
      ['ALTER TABLE "t" RENAME TO "t2";'],
    ],
    [
      "PostgreSQL: the same, read as it is: the key columns flagged besides",
      "postgres",
      held("t", "c", "t_pkey", "t_c_key"),
      held("t2", "c", "t_pkey", "t_c_key").replace("id int\n", "id int [pk]\n").replace("c int\n", "c int [unique]\n"),
      table,
      ['ALTER TABLE "t" RENAME TO "t2";'],
    ],
    [
      "PostgreSQL: a column renamed by hand, its key under the old column's name",
      "postgres",
      held("t", "c", "t_pkey", "t_c_key"),
      held("t", "e", "t_pkey", "t_c_key"),
      column,
      ['ALTER TABLE "t" RENAME COLUMN "c" TO "e";'],
    ],
    [
      "MariaDB: a column renamed by hand, its key under the old column's name",
      "mysql",
      held("t", "c", "PRIMARY", "c"),
      held("t", "e", "PRIMARY", "c"),
      column,
      ["ALTER TABLE `t` RENAME COLUMN `c` TO `e`;"],
    ],
    [
      "SQLite: a table renamed",
      "sqlite",
      held("t", "c", "sqlite_autoindex_t_1", "sqlite_autoindex_t_2"),
      held("t2", "c", "sqlite_autoindex_t2_1", "sqlite_autoindex_t2_2"),
      table,
      ['ALTER TABLE "t" RENAME TO "t2";'],
    ],
    [
      "PostgreSQL: a column of a composite key, an index and a reference renamed",
      "postgres",
      orders("b"),
      documentOrders("c"),
      ordersColumn,
      ['ALTER TABLE "orders" RENAME COLUMN "b" TO "c";'],
    ],
    [
      "MariaDB: a column of a composite key, an index and a reference renamed",
      "mysql",
      orders("b").replace("orders_pkey", "PRIMARY"),
      documentOrders("c"),
      ordersColumn,
      ["ALTER TABLE `orders` RENAME COLUMN `b` TO `c`;"],
    ],
  ])("%s", (_what, dialect, before, after, renames, expected) => {
    const lines = statements(script(before, after, dialect, renames).sql).filter((l) => !/^(BEGIN|COMMIT);$/.test(l));
    expect(lines).toEqual(expected);
  });

  // An index that kept its name through an earlier rename holds the name this rename would give.
  it.each<[Dialect, string, string, string[]]>([
    ["postgres", "t_c_key", "t_e_key", ['ALTER TABLE "t" RENAME COLUMN "c" TO "e";']],
    ["mysql", "c", "e", ["ALTER TABLE `t` RENAME COLUMN `c` TO `e`;"]],
  ])("%s: leaves a key under its name where another index holds the new one", (dialect, key, holder, expected) => {
    const text = (column: string, indexes: string) =>
      `Table t {\n  id int [pk]\n  ${column}\n  x int\n  indexes {\n    ${indexes}x [name: '${holder}']\n  }\n}`;
    const before = text("c int", `c [unique, name: '${key}']\n    `);
    const after = text("e int [unique]", "");
    const lines = statements(script(before, after, dialect, column).sql);
    expect(lines.filter((l) => !/^(BEGIN|COMMIT);$/.test(l))).toEqual(expected);
  });

  it("still remakes what changes besides, under the names the database has before the rename", () => {
    const before = orders("b");
    const after = documentOrders("c")
      .replace("(c, x) [name: 'by_bx']", "(c, x) [unique, name: 'by_bx']")
      .replace("(x, c)\n", "(x, c) [unique]\n")
      .replace("orders.(a, c)", "orders.(a, c) [delete: cascade]");
    expect(statements(script(before, after, "postgres", ordersColumn).sql)).toEqual([
      "BEGIN;",
      'ALTER TABLE "k" DROP CONSTRAINT "k_ab_fkey";',
      'DROP INDEX "by_bx";',
      'DROP INDEX "orders_x_b_idx";',
      'ALTER TABLE "orders" RENAME COLUMN "b" TO "c";',
      'CREATE UNIQUE INDEX "by_bx" ON "orders" ("c", "x");',
      'CREATE UNIQUE INDEX "orders_x_c_idx" ON "orders" ("x", "c");',
      'ALTER TABLE "k" ADD CONSTRAINT "k_ab_fkey" FOREIGN KEY ("a", "b") REFERENCES "orders" ("a", "c") ON DELETE CASCADE;',
      "COMMIT;",
    ]);
    const tableBefore = held("t", "c", "t_pkey", "t_c_key");
    const tableAfter = held("t2", "c", "t_pkey", "t_c_key").replace("t2.id", "t2.id [delete: cascade]");
    expect(statements(script(tableBefore, tableAfter, "postgres", table).sql)).toEqual([
      "BEGIN;",
      'ALTER TABLE "k" DROP CONSTRAINT "k_t_fkey";',
      'ALTER TABLE "t" RENAME TO "t2";',
      'ALTER TABLE "k" ADD CONSTRAINT "k_t_fkey" FOREIGN KEY ("t") REFERENCES "t2" ("id") ON DELETE CASCADE;',
      "COMMIT;",
    ]);
  });
});

describe("unnamed indexes of a renamed table or column", () => {
  // As a read gives them: under the CREATE script's numbers and the ALTER script's parts.
  const read =
    "Table items {\n  a int\n  b int\n  indexes {\n    b [unique, name: 'items_idx_1']\n    (a, b) [name: 'items_a_b_idx']\n    a [name: 'items_idx_3']\n    (b, a) [name: 'items_b_a_idx']\n  }\n}";
  const after = (table: string, b: string) =>
    `Table ${table} {\n  a int\n  ${b} int\n  indexes {\n    ${b} [unique]\n    (a, ${b})\n    a [name: 'items_idx_3']\n    (${b}, a)\n  }\n}`;
  const table: RenameDecision = { table: "", from: "items", to: "goods" };
  const column: RenameDecision = { table: "items", from: "b", to: "c" };
  it.each([
    [
      "postgres",
      "a table",
      [table],
      [
        'ALTER INDEX "public"."items_idx_1" RENAME TO "goods_idx_1";',
        'ALTER INDEX "public"."items_a_b_idx" RENAME TO "goods_a_b_idx";',
        'ALTER INDEX "public"."items_b_a_idx" RENAME TO "goods_b_a_idx";',
      ],
    ],
    [
      "mysql",
      "a table",
      [table],
      [
        "ALTER TABLE `goods` RENAME INDEX `items_idx_1` TO `goods_idx_1`;",
        "ALTER TABLE `goods` RENAME INDEX `items_a_b_idx` TO `goods_a_b_idx`;",
        "ALTER TABLE `goods` RENAME INDEX `items_b_a_idx` TO `goods_b_a_idx`;",
      ],
    ],
    // A number stays with its place; parts take the column's new name.
    [
      "postgres",
      "a column",
      [column],
      [
        'ALTER INDEX "public"."items_a_b_idx" RENAME TO "items_a_c_idx";',
        'ALTER INDEX "public"."items_b_a_idx" RENAME TO "items_c_a_idx";',
      ],
    ],
    [
      "mysql",
      "a column",
      [column],
      [
        "ALTER TABLE `items` RENAME INDEX `items_a_b_idx` TO `items_a_c_idx`;",
        "ALTER TABLE `items` RENAME INDEX `items_b_a_idx` TO `items_c_a_idx`;",
      ],
    ],
    [
      "postgres",
      "a table and a column",
      [table, column],
      [
        'ALTER INDEX "public"."items_idx_1" RENAME TO "goods_idx_1";',
        'ALTER INDEX "public"."items_a_b_idx" RENAME TO "goods_a_c_idx";',
        'ALTER INDEX "public"."items_b_a_idx" RENAME TO "goods_c_a_idx";',
      ],
    ],
    // SQLite renames no index: it is made again under the new name.
    [
      "sqlite",
      "a table and a column",
      [table, column],
      [
        'DROP INDEX "items_idx_1";',
        'DROP INDEX "items_a_b_idx";',
        'DROP INDEX "items_b_a_idx";',
        'CREATE UNIQUE INDEX "goods_idx_1" ON "goods" ("c");',
        'CREATE INDEX "goods_a_c_idx" ON "goods" ("a", "c");',
        'CREATE INDEX "goods_c_a_idx" ON "goods" ("c", "a");',
      ],
    ],
    [
      "sqlite",
      "a column",
      [column],
      [
        'DROP INDEX "items_a_b_idx";',
        'DROP INDEX "items_b_a_idx";',
        'CREATE INDEX "items_a_c_idx" ON "items" ("a", "c");',
        'CREATE INDEX "items_c_a_idx" ON "items" ("c", "a");',
      ],
    ],
  ] as const)("take the names for it on %s: %s, but one the document names", (dialect, _what, decisions, renames) => {
    const [name, b] = [decisions.includes(table) ? "goods" : "items", decisions.includes(column) ? "c" : "b"];
    const lines = statements(script(read, after(name, b), dialect, [...decisions]).sql);
    expect(lines.filter((l) => /INDEX/.test(l))).toEqual(renames);
  });

  it("take a primary key's name after its columns for its renamed column on postgres", () => {
    const keyed = (b: string, name: string) =>
      `Table items {\n  a int\n  ${b} int\n  indexes {\n    (a, ${b}) [pk${name}]\n  }\n}`;
    const sql = script(keyed("b", ", name: 'items_a_b_pkey'"), keyed("c", ""), "postgres", [column]).sql;
    expect(statements(sql).filter((l) => l.includes("pkey"))).toEqual([
      'ALTER TABLE "items" RENAME CONSTRAINT "items_a_b_pkey" TO "items_a_c_pkey";',
    ]);
  });

  // SQL Server alters no column an index holds: the index comes off before the rename, under the name it has then.
  it("take an index off a renamed column under its old name on mssql, where the column changes type too", () => {
    const keyed = (b: string, type: string) =>
      `Table items {\n  a int\n  ${b} ${type}\n  indexes {\n    ${b}\n    (a, ${b})\n  }\n}`;
    const sql = script(keyed("b", "int"), keyed("c", "bigint"), "mssql", [column]).sql;
    expect(statements(sql).filter((l) => /INDEX|sp_rename/.test(l))).toEqual([
      'DROP INDEX "items_b_idx" ON "items";',
      'DROP INDEX "items_a_b_idx" ON "items";',
      "EXEC sp_rename N'[items].[b]', N'c', 'COLUMN';",
      'CREATE INDEX "items_c_idx" ON "items" ("c");',
      'CREATE INDEX "items_a_c_idx" ON "items" ("a", "c");',
    ]);
  });

  // A reference a retyped key takes off goes before the renames, under the name it has then.
  it.each([
    ["postgres", 'ALTER TABLE "items" DROP CONSTRAINT "items_b_fkey";'],
    ["mysql", "ALTER TABLE `items` DROP FOREIGN KEY `items_b_fkey`;"],
    ["mssql", 'ALTER TABLE "items" DROP CONSTRAINT "items_b_fkey";'],
  ] as const)("take a reference off a renamed table and column under its old name on %s", (dialect, drop) => {
    const keyed = (t: string, b: string, type: string) =>
      `Table p {\n  id ${type} [pk]\n}\nTable ${t} {\n  a int\n  ${b} ${type}\n}\nRef: ${t}.${b} > p.id`;
    const lines = statements(
      script(keyed("items", "b", "int"), keyed("goods", "c", "bigint"), dialect, [table, column]).sql,
    );
    expect(lines.filter((l) => /fkey/.test(l))).toEqual([drop, expect.stringMatching(/ADD CONSTRAINT .goods_c_fkey./)]);
  });

  it("leave an SQLite index whose condition the read could not carry under its name", () => {
    const target = schemaOf(after("items", "c"));
    const live: NotCarried[] = [{ table: "items", kind: "index", name: "items_a_b_idx", what: "WHERE b > 0" }];
    const changes = diffSchemas(schemaOf(read), target, "sqlite", { renames: [column] });
    const lines = statements(migrationSql(changes, "sqlite", target, live).sql);
    expect(lines.filter((l) => /INDEX/.test(l))).toEqual([
      'DROP INDEX "items_b_a_idx";',
      'CREATE INDEX "items_c_a_idx" ON "items" ("c", "a");',
    ]);
  });

  // A rebuild makes every index again under the name the scripts give it now; a dropped one is not renamed.
  it.each(["postgres", "mysql", "sqlite"] as const)(
    "leave a dropped index and a rebuilt table to those on %s",
    (dialect) => {
      const target = after("items", "c").replace("    (a, c)\n", "").replace("  c int\n", "  c text\n");
      const lines = statements(script(read, target, dialect, [column]).sql).filter((l) => /INDEX/.test(l));
      expect(lines.filter((l) => l.includes("items_a_b_idx") && !l.startsWith("DROP INDEX"))).toEqual([]);
      expect(lines.filter((l) => /^(CREATE|DROP) INDEX/.test(l) && l.includes("items_b_a_idx") === false)).toEqual(
        dialect === "sqlite"
          ? ['CREATE INDEX "items_idx_3" ON "items" ("a");', 'CREATE INDEX "items_c_a_idx" ON "items" ("c", "a");']
          : dialect === "postgres"
            ? ['DROP INDEX "items_a_b_idx";']
            : ["DROP INDEX `items_a_b_idx` ON `items`;"],
      );
    },
  );
});

// A reference a retyped key takes off and puts back goes off by the name the read holds where the
// diff paired it with the document's unnamed one: the CREATE script's numbered name, MariaDB's own.
describe("a dependent reference under the name a database gave it", () => {
  const schema = (type: string, name = "") =>
    `Table p {\n  id ${type} [pk]\n}\nTable t {\n  id int [pk]\n  a ${type}\n}\nRef${name}: t.a > p.id\n`;
  it.each<[Dialect, string, string]>([
    ["postgres", " t_a_fk_1", 'ALTER TABLE "t" DROP CONSTRAINT "t_a_fk_1";'],
    ["postgres", " t_a_fkey", 'ALTER TABLE "t" DROP CONSTRAINT "t_a_fkey";'],
    ["mysql", " t_ibfk_1", "ALTER TABLE `t` DROP FOREIGN KEY `t_ibfk_1`;"],
    ["postgres", "", 'ALTER TABLE "t" DROP CONSTRAINT "t_a_fkey";'],
  ])("%s:%s", (dialect, name, drop) => {
    const { sql } = script(schema("int", name), schema("bigint"), dialect);
    expect(
      statements(sql).filter((l) => /DROP (CONSTRAINT|FOREIGN KEY)/.test(l)),
      sql,
    ).toEqual([drop]);
  });
});

// A key the scripts or the server named after a table keeps that name through the table's rename on
// PostgreSQL and MariaDB, but MariaDB renames its own references (t_ibfk_1 to u_ibfk_1) with the table.
describe("keys named after a table's former name", () => {
  const table = (name: string, checks: string) =>
    `Table ${name} {\n  id int [pk]\n  c int\n  d int\n  checks {\n    ${checks}\n  }\n}\n`;
  const renamed: RenameDecision[] = [{ table: "", from: "t", to: "u" }];
  const hash = fnv1aHex("c + d > 0");

  // The document leaves the check unnamed: it takes the name in the read's form for the new table.
  it.each<[string, Dialect, string, string[]]>([
    ["PostgreSQL's own", "postgres", "t_check", ['ALTER TABLE "u" RENAME CONSTRAINT "t_check" TO "u_check";']],
    ["PostgreSQL's, numbered", "postgres", "t_check1", ['ALTER TABLE "u" RENAME CONSTRAINT "t_check1" TO "u_check1";']],
    [
      "the ALTER script's",
      "postgres",
      `t_${hash}_check`,
      [`ALTER TABLE "u" RENAME CONSTRAINT "t_${hash}_check" TO "u_${hash}_check";`],
    ],
    [
      "the ALTER script's on MariaDB, which renames no check",
      "mysql",
      `t_${hash}_check`,
      [
        `ALTER TABLE \`u\` DROP CONSTRAINT \`t_${hash}_check\`;`,
        `ALTER TABLE \`u\` ADD CONSTRAINT \`u_${hash}_check\` CHECK (c + d > 0);`,
      ],
    ],
    ["MariaDB's own, after no table", "mysql", "CONSTRAINT_1", []],
  ])("a table's check under %s", (_what, dialect, name, lines) => {
    const read = table("t", `\`(c + d) > 0\` [name: '${name}']`);
    const { sql } = script(read, table("u", "`c + d > 0`"), dialect, renamed);
    expect(
      statements(sql).filter((l) => /check/i.test(l)),
      sql,
    ).toEqual(lines);
  });

  it("a check the document names keeps the name", () => {
    const read = table("t", "`(c + d) > 0` [name: 't_check']");
    const { sql } = script(read, table("u", "`c + d > 0` [name: 't_check']"), "postgres", renamed);
    expect(statements(sql)).toEqual([
      "BEGIN;",
      'ALTER TABLE "t" RENAME TO "u";',
      'ALTER TABLE "u" RENAME CONSTRAINT "t_pkey" TO "u_pkey";',
      "COMMIT;",
    ]);
  });

  // The document was read before its table was renamed: it holds t_ibfk_1 where MariaDB has u_ibfk_1.
  const refs = (t: string, ref: string, type = "int") =>
    `Table p {\n  id ${type} [pk]\n}\nTable ${t} {\n  id int [pk]\n  a ${type}\n  b int\n}\n${ref}`;
  it.each<[string, Dialect, string, string, string[]]>([
    [
      "dropped",
      "mysql",
      refs("u", "Ref t_ibfk_1: u.a > p.id\n"),
      refs("u", ""),
      ["ALTER TABLE `u` DROP FOREIGN KEY `u_ibfk_1`;"],
    ],
    [
      "changed",
      "mysql",
      refs("u", "Ref t_ibfk_2: u.a > p.id\n"),
      refs("u", "Ref t_ibfk_2: u.a > p.id [delete: cascade]\n"),
      [
        "ALTER TABLE `u` DROP FOREIGN KEY `u_ibfk_2`;",
        "ALTER TABLE `u` ADD CONSTRAINT `u_ibfk_2` FOREIGN KEY (`a`) REFERENCES `p` (`id`) ON DELETE CASCADE;",
      ],
    ],
    [
      "taken off and put back for its retyped key",
      "mysql",
      refs("u", "Ref t_ibfk_1: u.a > p.id\n"),
      refs("u", "Ref t_ibfk_1: u.a > p.id\n", "bigint"),
      [
        "ALTER TABLE `u` DROP FOREIGN KEY `u_ibfk_1`;",
        "ALTER TABLE `u` ADD CONSTRAINT `u_ibfk_1` FOREIGN KEY (`a`) REFERENCES `p` (`id`);",
      ],
    ],
    [
      "changed across the table's rename, off before it and on after",
      "mysql",
      refs("t", "Ref t_ibfk_1: t.a > p.id\n"),
      refs("u", "Ref t_ibfk_1: u.a > p.id [delete: cascade]\n"),
      [
        "ALTER TABLE `t` DROP FOREIGN KEY `t_ibfk_1`;",
        "ALTER TABLE `u` ADD CONSTRAINT `u_ibfk_1` FOREIGN KEY (`a`) REFERENCES `p` (`id`) ON DELETE CASCADE;",
      ],
    ],
    [
      "a name of another form",
      "mysql",
      refs("u", "Ref t_ibfk_x: u.a > p.id\n"),
      refs("u", ""),
      ["ALTER TABLE `u` DROP FOREIGN KEY `t_ibfk_x`;"],
    ],
    [
      "on PostgreSQL, which renames no reference",
      "postgres",
      refs("u", "Ref t_ibfk_1: u.a > p.id\n"),
      refs("u", ""),
      ['ALTER TABLE "u" DROP CONSTRAINT "t_ibfk_1";'],
    ],
  ])("a reference named for the table's former name, %s", (_what, dialect, before, after, lines) => {
    const decisions = before.includes("Table t ") ? renamed : [];
    const { sql } = script(before, after, dialect, decisions);
    expect(
      statements(sql).filter((l) => /FOREIGN KEY|DROP CONSTRAINT/.test(l)),
      sql,
    ).toEqual(lines);
  });
});

// The document leaves a renamed table's or column's reference unnamed, and the read holds it under a
// name the scripts or the server made of the old names, which the servers keep through the rename.
describe("an unnamed reference under a name made of its table's or column's old name", () => {
  const schema = (t: string, a: string, ref: string) =>
    `Table p {\n  id int [pk]\n}\nTable ${t} {\n  id int [pk]\n  ${a} int\n}\nRef${ref}: ${t}.${a} > p.id\n`;
  const table: RenameDecision = { table: "", from: "t", to: "u" };
  const column: RenameDecision = { table: "t", from: "a", to: "c" };
  it.each<[Dialect, string, string, RenameDecision[], string[]]>([
    ["postgres", " t_a_fkey", "u", [table], ['ALTER TABLE "u" RENAME CONSTRAINT "t_a_fkey" TO "u_a_fkey";']],
    ["postgres", " t_a_fkey1", "u", [table], ['ALTER TABLE "u" RENAME CONSTRAINT "t_a_fkey1" TO "u_a_fkey1";']],
    ["postgres", " t_a_fk_2", "u", [table], ['ALTER TABLE "u" RENAME CONSTRAINT "t_a_fk_2" TO "u_a_fk_2";']],
    ["postgres", " t_a_fkey", "t", [column], ['ALTER TABLE "t" RENAME CONSTRAINT "t_a_fkey" TO "t_c_fkey";']],
    [
      "mysql",
      " t_a_fkey",
      "u",
      [table],
      [
        "ALTER TABLE `u` DROP FOREIGN KEY `t_a_fkey`;",
        "ALTER TABLE `u` ADD CONSTRAINT `u_a_fkey` FOREIGN KEY (`a`) REFERENCES `p` (`id`);",
      ],
    ],
    // MariaDB renames its own with the table.
    ["mysql", " t_ibfk_1", "u", [table], []],
    // A name of the user's own is the document's: it is the reference's, and the diff drops it.
    [
      "postgres",
      " fk_a",
      "u",
      [table],
      [
        'ALTER TABLE "t" DROP CONSTRAINT "fk_a";',
        'ALTER TABLE "u" ADD CONSTRAINT "u_a_fkey" FOREIGN KEY ("a") REFERENCES "p" ("id");',
      ],
    ],
  ])("%s:%s, renamed to %s", (dialect, name, t, renames, lines) => {
    const before = schemaOf(schema("t", "a", name));
    const after = schemaOf(schema(t, renames.includes(column) ? "c" : "a", ""));
    const changes = diffSchemas(before, after, dialect, { renames });
    if (name !== " fk_a") expect(changes.filter((c) => c.kind === "fk")).toEqual([]);
    const { sql } = migrationSql(changes, dialect, after);
    expect(
      statements(sql).filter((l) => /FOREIGN KEY|fk/.test(l)),
      sql,
    ).toEqual(lines);
  });
});
