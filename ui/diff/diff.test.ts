import { describe, expect, it } from "vitest";
import { fnv1aHex, type Dialect } from "../dbml";
import { diffSchemas, nameSimilarity, renameCandidates } from "./diff";
import type { RenameDecision } from "./diff";
import { schemaOf, summary } from "./testing";

interface DiffCase {
  name: string;
  before: string;
  after: string;
  renames?: RenameDecision[];
  changes: string[];
}

const cases: DiffCase[] = [
  {
    name: "identical schemas",
    before: "Table t {\n  id int [pk]\n}\nEnum e {\n  a\n}\nRef: t.id > t.id",
    after: "Table t {\n  id int [pk]\n}\nEnum e {\n  a\n}\nRef: t.id > t.id",
    changes: [],
  },
  {
    name: "added, dropped and retyped columns",
    before: "Table users {\n  id int [pk]\n  email varchar(100)\n  legacy int\n}",
    after: "Table users {\n  id bigint [pk]\n  email varchar(100) [not null]\n  age int\n}",
    changes: ["column alter users.id", "column alter users.email", "column drop users.legacy", "column add users.age"],
  },
  {
    name: "type text differing only in case and blanks",
    before: "Table t {\n  a VARCHAR(20)\n  b int4\n}",
    after: "Table t {\n  a varchar( 20 )\n  b integer\n}",
    changes: [],
  },
  {
    name: "a note never makes a change",
    before: "Table t [note: 'x'] {\n  a int [note: 'one']\n}\nEnum e {\n  v [note: 'n']\n}",
    after: "Table t [note: 'y'] {\n  a int [note: 'two']\n}\nEnum e {\n  v\n}",
    changes: [],
  },
  {
    name: "a column renamed by decision, with a new type",
    before: "Table users {\n  created timestamp\n}",
    after: "Table users {\n  created_at timestamptz\n}",
    renames: [{ table: "users", from: "created", to: "created_at" }],
    changes: ["column rename users.created→created_at", "column alter users.created_at"],
  },
  {
    name: "without the decision the same columns are a drop and an add",
    before: "Table users {\n  created timestamp\n}",
    after: "Table users {\n  created_at timestamptz\n}",
    changes: ["column drop users.created", "column add users.created_at"],
  },
  {
    name: "a table renamed by decision keeps its column records under the new id",
    before: "Table user {\n  id int\n  name text\n}",
    after: "Table users {\n  id int\n  name varchar(10)\n}",
    renames: [{ table: "", from: "user", to: "users" }],
    changes: ["table rename user→users", "column alter users.name"],
  },
  {
    name: "added and dropped tables",
    before: "Table a {\n  id int\n}\nTable b {\n  id int\n}",
    after: "Table b {\n  id int\n}\nTable c {\n  id int\n}",
    changes: ["table drop a", "table add c"],
  },
  {
    name: "indexes: unnamed keyed by parts, naming one is a drop and an add, method case ignored",
    before:
      "Table t {\n  a int\n  b int\n  indexes {\n    a\n    b [name: 'ib', type: BTREE]\n    (a, b) [unique]\n  }\n}",
    after:
      "Table t {\n  a int\n  b int\n  indexes {\n    a [name: 'ia']\n    b [name: 'ib', type: btree]\n    (a, b) [pk]\n  }\n}",
    changes: [
      "column alter t.a",
      "column alter t.b",
      'index drop t.[{"column":"a"}]',
      'index alter t.[{"column":"a"},{"column":"b"}]',
      "index add t.ia",
    ],
  },
  {
    name: "checks: named ones alter, unnamed ones are keyed by their expression",
    before: "Table t {\n  a int\n  checks {\n    `a > 0` [name: 'pos']\n    `a < 10`\n  }\n}",
    after: "Table t {\n  a int\n  checks {\n    `a >= 0` [name: 'pos']\n    `a < 20`\n  }\n}",
    changes: ["check alter t.pos", "check drop t.a < 10", "check add t.a < 20"],
  },
  {
    name: "references: an absent action equals NO ACTION, cascade alters",
    before: "Table a {\n  id int\n}\nTable b {\n  a_id int\n  c_id int\n}\nRef: b.a_id > a.id\nRef: b.c_id > a.id",
    after:
      "Table a {\n  id int\n}\nTable b {\n  a_id int\n  c_id int\n}\nRef: b.a_id > a.id [delete: NO ACTION]\nRef: b.c_id > a.id [delete: cascade]",
    changes: ['fk alter [{"table":"b","columns":["c_id"]},{"table":"a","columns":["id"]}]'],
  },
  {
    name: "items sharing a key pair in order, those left over dropped or added",
    before:
      "Table a {\n  id int\n}\nTable b {\n  a_id int\n  checks {\n    `a_id > 0`\n    `a_id > 0`\n  }\n}\nRef: b.a_id > a.id\nRef: b.a_id > a.id",
    after:
      "Table a {\n  id int\n}\nTable b {\n  a_id int\n  checks {\n    `a_id > 0`\n  }\n}\nRef: b.a_id > a.id\nRef: b.a_id > a.id [delete: cascade]\nRef: b.a_id > a.id",
    changes: [
      "check drop b.a_id > 0",
      'fk alter [{"table":"b","columns":["a_id"]},{"table":"a","columns":["id"]}]',
      'fk add [{"table":"b","columns":["a_id"]},{"table":"a","columns":["id"]}]',
    ],
  },
  {
    name: "references: a named reference renamed by decision",
    before: "Table a {\n  id int\n}\nTable b {\n  a_id int\n}\nRef fk_old: b.a_id > a.id",
    after: "Table a {\n  id int\n}\nTable b {\n  a_id int\n}\nRef fk_new: b.a_id > a.id",
    renames: [{ kind: "fk", table: "", from: "fk_old", to: "fk_new" }],
    changes: ["fk rename fk_old→fk_new"],
  },
  {
    name: "references: renamed by decision while a new one takes the old name",
    before: "Table a {\n  id int\n}\nTable b {\n  a_id int\n}\nRef fk_b: b.a_id > a.id",
    after: "Table a {\n  id int\n}\nTable b {\n  a_id int\n}\nRef fk_b: a.id > b.a_id\nRef fk_c: b.a_id > a.id",
    renames: [{ kind: "fk", table: "", from: "fk_b", to: "fk_c" }],
    changes: ["fk rename fk_b→fk_c", "fk add fk_b"],
  },
  {
    // Pairs go by place among the references of one key, moved ones and those left where they were alike.
    name: "references: a renamed table's references pair in order with those sharing their name or ends",
    before:
      "Table a {\n  id int\n  x int\n}\nTable d {\n  x int\n}\nTable c {\n  id int\n}\n" +
      "Ref fk1: a.x > c.id\nRef fk1: d.x > c.id [delete: cascade]\nRef: a.x > c.id\nRef: a.x > c.id [delete: cascade]",
    after:
      "Table b {\n  id int\n  x int\n}\nTable d {\n  x int\n}\nTable c {\n  id int\n}\n" +
      "Ref: d.x > b.id\nRef fk1: b.x > c.id\nRef fk1: d.x > c.id [delete: cascade]\nRef: b.x > c.id\nRef: b.x > c.id [delete: cascade]",
    renames: [{ table: "", from: "a", to: "b" }],
    changes: ["table rename a→b", 'fk add [{"table":"d","columns":["x"]},{"table":"b","columns":["id"]}]'],
  },
  {
    name: "references: a new table under a renamed table's old name brings its references as new",
    before: "Table a {\n  id int\n  x int\n}\nTable c {\n  id int\n}\nRef: a.x > c.id\nRef: c.id > a.id",
    after:
      "Table b {\n  id int\n  x int\n}\nTable a {\n  id int\n  x int\n}\nTable c {\n  id int\n}\n" +
      "Ref: b.x > c.id\nRef: a.x > c.id\nRef: c.id > b.id\nRef: c.id > a.id",
    renames: [{ table: "", from: "a", to: "b" }],
    changes: [
      "table rename a→b",
      "table add a",
      'fk add [{"table":"a","columns":["x"]},{"table":"c","columns":["id"]}]',
      'fk add [{"table":"c","columns":["id"]},{"table":"a","columns":["id"]}]',
    ],
  },
  {
    name: "enums: values change, a new enum, a dropped enum",
    before: "Enum mood {\n  sad\n  happy\n}\nEnum old {\n  x\n}",
    after: "Enum mood {\n  sad\n  ok\n  happy\n}\nEnum level {\n  low\n}",
    changes: ["enum alter mood", "enum drop old", "enum add level"],
  },
  {
    // PostgreSQL names a constraint within its table: a script may make them in another order than a read lists them.
    name: "references: one name on two tables, each paired with its own table's",
    before:
      "Table d {\n  id int\n}\nTable c {\n  d_id int\n}\nTable r {\n  d_id int\n}\n" +
      "Ref same: c.d_id > d.id [delete: cascade]\nRef same: r.d_id > d.id",
    after:
      "Table d {\n  id int\n}\nTable c {\n  d_id int\n}\nTable r {\n  d_id int\n}\n" +
      "Ref same: d.id < r.d_id [delete: cascade]\nRef same: c.d_id > d.id [delete: cascade]",
    changes: ["fk alter same"],
  },
  {
    name: "a one-to-one reference compares its inline flag, other cardinalities do not",
    before:
      "Table a {\n  id int\n  b_id int [ref: - b.id]\n  c_id int [ref: > c.id]\n}\nTable b {\n  id int\n}\nTable c {\n  id int\n}",
    after:
      "Table a {\n  id int\n  b_id int\n  c_id int\n}\nTable b {\n  id int\n}\nTable c {\n  id int\n}\nRef: a.b_id - b.id\nRef: a.c_id > c.id",
    changes: ['fk alter [{"table":"a","columns":["b_id"]},{"table":"b","columns":["id"]}]'],
  },
];

describe("diffSchemas", () => {
  it.each(cases)("$name", ({ before, after, renames, changes }) => {
    const result = diffSchemas(schemaOf(before), schemaOf(after), "postgres", { renames });
    expect(result.map(summary)).toEqual(changes);
  });

  // PostgreSQL shows a text it was given back in a form of its own: an IN list's check once
  // more after that form runs again, a cast column's parentheses only outside its catalog's
  // pretty form. Each pair is one expression; a changed value or call still differs.
  describe("expressions as PostgreSQL shows them", () => {
    const inList = (values: string[]) =>
      `((c)::text = ANY ((ARRAY[${values.map((v) => `'${v}'::character varying`).join(", ")}])::text[]))`;
    const spread = (values: string[]) =>
      `((c)::text = ANY (ARRAY[${values.map((v) => `('${v}'::character varying)::text`).join(", ")}]))`;
    const checked = (check: string) =>
      `Table t {\n  c varchar(20) [check: \`${check}\`]\n  checks {\n    \`${check}\` [name: 't_c_check']\n  }\n}`;
    const indexed = (key: string) =>
      `Table t {\n  name varchar(20)\n  indexes {\n    \`${key}\` [name: 'by_name']\n  }\n}`;
    it.each<[string, string, string, string[]]>([
      ["an IN list's check", checked(inList(["a", "b, c"])), checked(spread(["a", "b, c"])), []],
      [
        "an IN list's check with another value",
        checked(inList(["a", "b"])),
        checked(spread(["a", "x"])),
        ["column alter t.c", "check alter t.t_c_check"],
      ],
      ["a cast column in an index key", indexed("lower((name)::text)"), indexed("lower(name::text)"), []],
      ["a quoted cast column", indexed('lower(("Name")::text)'), indexed('lower("Name"::text)'), []],
      [
        "another call on the cast column",
        indexed("lower((name)::text)"),
        indexed("upper(name::text)"),
        ["index alter t.by_name"],
      ],
      [
        "parentheses inside a string",
        indexed("concat(name, '(x)::text')"),
        indexed("concat(name, 'x::text')"),
        ["index alter t.by_name"],
      ],
    ])("%s", (_, before, after, changes) => {
      expect(diffSchemas(schemaOf(before), schemaOf(after), "postgres").map(summary)).toEqual(changes);
    });
  });

  it("keeps the compared items themselves in the records", () => {
    const a = schemaOf("Table t {\n  x int\n}");
    const b = schemaOf("Table t {\n  y int\n}");
    const [rename] = diffSchemas(a, b, "postgres", { renames: [{ table: "t", from: "x", to: "y" }] });
    expect(rename.before).toBe(a.tables[0].columns[0]);
    expect(rename.after).toBe(b.tables[0].columns[0]);
  });

  // A database read gives each key as the column's setting and as the index behind it, under
  // the server's name; a document gives the setting alone. Both are one key.
  it.each<[string, Dialect, string, string, string[]]>([
    [
      "PostgreSQL's names for a primary and a unique key",
      "postgres",
      "Table t {\n  id int [pk, not null]\n  email text [unique]\n  indexes {\n    id [pk, name: 't_pkey', type: btree]\n    email [unique, name: 't_email_key', type: btree]\n  }\n}",
      "Table t {\n  id int [pk, not null]\n  email text [unique]\n}",
      [],
    ],
    [
      "MySQL's names, and an index without a method",
      "mysql",
      "Table t {\n  id int [pk]\n  email text [unique]\n  n int\n  indexes {\n    id [pk, name: 'PRIMARY', type: btree]\n    email [unique, name: 'email', type: btree]\n    n [name: 'n_idx', type: btree]\n  }\n}",
      "Table t {\n  id int [pk]\n  email text [unique]\n  n int\n  indexes {\n    n [name: 'n_idx']\n  }\n}",
      [],
    ],
    [
      "SQLite's own names, a composite key among them",
      "sqlite",
      "Table t {\n  a int [unique]\n  b int\n  indexes {\n    a [unique, name: 'sqlite_autoindex_t_1']\n    (a, b) [unique, name: 'sqlite_autoindex_t_2']\n  }\n}",
      "Table t {\n  a int [unique]\n  b int\n  indexes {\n    (a, b) [unique]\n  }\n}",
      [],
    ],
    [
      "a unique index of a name of its own is that key, not the column's setting",
      "postgres",
      "Table t {\n  email text [unique]\n  indexes {\n    email [unique, name: 'by_email']\n  }\n}",
      "Table t {\n  email text [unique]\n}",
      ["column alter t.email", "index drop t.by_email"],
    ],
    [
      "an auto-increment's sequence default, and a number written as an expression",
      "postgres",
      "Table t {\n  id int [increment, default: `nextval('t_id_seq'::regclass)`]\n  n int [default: `0`]\n}",
      "Table t {\n  id int [increment]\n  n int [default: 0]\n}",
      [],
    ],
    [
      "a reference written from the parent or from the child, and MySQL's RESTRICT",
      "mysql",
      "Table a {\n  id int\n}\nTable b {\n  a_id int\n}\nRef fk: b.a_id > a.id [delete: restrict]\nRef: b.a_id > a.id",
      "Table a {\n  id int\n}\nTable b {\n  a_id int\n}\nRef fk: a.id < b.a_id\nRef: a.id < b.a_id [delete: no action]",
      [],
    ],
  ])("takes as one key or reference: %s", (_, dialect, before, after, changes) => {
    expect(diffSchemas(schemaOf(before), schemaOf(after), dialect).map(summary)).toEqual(changes);
    expect(diffSchemas(schemaOf(after), schemaOf(before), dialect).map(summary)).toEqual(
      changes.map((c) => c.replace("drop", "add")),
    );
  });

  // A method a dialect's scripts cannot write is left out of them, so the server makes its default:
  // the read after migrating must come clean against the document that names it.
  it.each<[Dialect, string, string, string[]]>([
    ["postgres", "fulltext", "btree", []],
    ["postgres", "spatial", "btree", []],
    ["postgres", "hash", "btree", []],
    ["mysql", "gin", "btree", []],
    ["mysql", "brin", "btree", []],
    ["mysql", "hash", "btree", []],
    ["postgres", "gin", "btree", ["index alter t.ib"]],
    ["mysql", "fulltext", "btree", ["index alter t.ib"]],
  ])("%s: an index of method %s against one read as %s", (dialect, written, read, changes) => {
    const table = (type: string, unique: boolean) =>
      `Table t {\n  id int\n  b text\n  indexes {\n    ${unique ? "(b, id)" : "b"} [${unique ? "unique, " : ""}name: 'ib', type: ${type}]\n  }\n}`;
    // A hash index is never unique on PostgreSQL: its method is left out there too.
    const unique = written === "hash";
    expect(diffSchemas(schemaOf(table(read, unique)), schemaOf(table(written, unique)), dialect).map(summary)).toEqual(
      changes,
    );
  });

  // Most tables of a document are written as the compared ones are: each single thing the diff
  // reads of a table, changed beside such tables, is still a change.
  const written =
    "Table s.t {\n  id int [pk, increment]\n  a varchar(10) [not null, unique, default: 'x', check: `a <> ''`]\n  b int\n" +
    "  indexes {\n    b [name: 'tb', type: btree]\n    (a, `lower(a)`) [unique]\n  }\n" +
    "  checks {\n    `b > 0` [name: 'pos']\n  }\n}\nTable u {\n  id int [pk]\n}";
  it.each<[string, string, string[]]>([
    ["varchar(10)", "varchar(20)", ["column alter s.t.a"]],
    ["[not null, unique,", "[unique,", ["column alter s.t.a"]],
    ["[not null, unique,", "[not null,", ["column alter s.t.a"]],
    ["default: 'x'", "default: 'y'", ["column alter s.t.a"]],
    ["`a <> ''`]", "`a <> 'z'`]", ["column alter s.t.a"]],
    ["[pk, increment]", "[pk]", ["column alter s.t.id"]],
    ["id int [pk, increment]", "id int [increment]", ["column alter s.t.id"]],
    ["  b int\n", "  c int\n", ["column drop s.t.b", "column add s.t.c"]],
    ["type: btree", "type: hash", ["index alter s.t.tb"]],
    ["name: 'tb'", "name: 'tc'", ["index drop s.t.tb", "index add s.t.tc"]],
    ["`lower(a)`) [unique]", "`lower(a)`)", ['index alter s.t.[{"column":"a"},{"expression":"lower(a)"}]']],
    [
      "`lower(a)`",
      "`upper(a)`",
      [
        'index drop s.t.[{"column":"a"},{"expression":"lower(a)"}]',
        'index add s.t.[{"column":"a"},{"expression":"upper(a)"}]',
      ],
    ],
    ["  checks {\n", "  checks {\n    `a > 0`\n", ["check add s.t.a > 0"]],
    ["`b > 0` [name: 'pos']", "`b > 1` [name: 'pos']", ["check alter s.t.pos"]],
    ["[name: 'pos']", "[name: 'positive']", ["check drop s.t.pos", "check add s.t.positive"]],
  ])("sees %s written as %s", (from, to, changes) => {
    const before = schemaOf(written);
    const after = schemaOf(written.replace(from, to));
    const result = diffSchemas(before, after, "postgres").map(summary);
    expect(result).toEqual(changes);
    expect(result).not.toEqual([]);
  });

  it("pairs tables of an id given twice in order, the one left over dropped or added", () => {
    // A document with errors can hold two tables of one id; each side pairs them as they come.
    const twice = (text: string, extra: string) => {
      const schema = schemaOf(text);
      return { ...schema, tables: [...schema.tables, schemaOf(extra).tables[0]] };
    };
    const before = twice("Table a {\n  x int\n}\nTable b {\n  y int\n}", "Table a {\n  x bigint\n}");
    const after = twice("Table a {\n  x int\n}\nTable c {\n  y int\n}", "Table a {\n  x text\n}");
    expect(diffSchemas(before, after, "postgres").map(summary)).toEqual([
      "table drop b",
      "table add c",
      "column alter a.x",
    ]);
    const once = { ...after, tables: after.tables.slice(0, 2) };
    expect(diffSchemas(before, once, "postgres").map(summary)).toEqual(["table drop b", "table drop a", "table add c"]);
    expect(renameCandidates(before, once).map((c) => `${c.from}→${c.to}`)).toEqual(["b→c"]);
  });

  // The names the CREATE and ALTER scripts give unnamed indexes are no names of the document's.
  it.each<[string, string, string[]]>([
    ["t_idx_1", "t_idx_2", []],
    ["t_a_idx", "t_a_b_idx", []],
    ["t_idx_1", "t_a_b_idx", []],
    ["t_idx_0", "t_idx_2", ["index drop t.t_idx_0", 'index add t.[{"column":"a"}]']],
    ["u_idx_1", "t_a_b_idx", ["index drop t.u_idx_1", 'index add t.[{"column":"a"}]']],
    ["t_b_idx", "t_a_b_idx", ["index drop t.t_b_idx", 'index add t.[{"column":"a"}]']],
  ])("indexes named %s and %s in the database against unnamed ones", (first, second, expected) => {
    const unnamed = schemaOf("Table t {\n  a int\n  b int\n  indexes {\n    a\n    (a, b) [unique]\n  }\n}");
    const read = schemaOf(
      `Table t {\n  a int\n  b int\n  indexes {\n    a [name: '${first}']\n    (a, b) [unique, name: '${second}']\n  }\n}`,
    );
    for (const dialect of ["postgres", "mysql", "sqlite"] as const)
      expect(diffSchemas(read, unnamed, dialect).map(summary)).toEqual(expected);
  });

  // A document's unique key of one column is the column's, whether it says so on the column or as an
  // unnamed index; read back, it is under the name of the script that made it, or the server's.
  it.each<[string, string[]]>([
    ["t_idx_1", []],
    ["t_idx_3", []],
    ["t_a_idx", []],
    ["t_a_key", []],
    ["u_idx_1", ["column alter t.a", "index add t.u_idx_1"]],
    ["t_b_idx", ["column alter t.a", "index add t.t_b_idx"]],
  ])("a unique index on one column named %s in the database against the document's", (name, expected) => {
    const read = schemaOf(`Table t {\n  a int\n  b int\n  indexes {\n    a [unique, name: '${name}']\n  }\n}`);
    for (const written of ["a int [unique]\n  b int", "a int\n  b int\n  indexes {\n    a [unique]\n  }"]) {
      const document = schemaOf(`Table t {\n  ${written}\n}`);
      for (const dialect of ["postgres", "mysql", "sqlite"] as const) {
        expect(diffSchemas(document, read, dialect).map(summary), `${dialect}: ${written}`).toEqual(expected);
        expect(diffSchemas(read, document, dialect).map(summary), `${dialect}: ${written}`).toEqual(
          expected.map((c) => c.replace("add", "drop")),
        );
      }
    }
  });

  it("compares types in the diff's dialect", () => {
    const a = schemaOf("Table t {\n  x int\n}");
    const b = schemaOf("Table t {\n  x bigint\n}");
    expect(diffSchemas(a, b, "postgres").map(summary)).toEqual(["column alter t.x"]);
    expect(diffSchemas(a, b, "sqlite")).toEqual([]);
  });

  // A key column holds no NULL, whatever the column says: on SQLite only the one that numbers the rows.
  it.each<[string, string, Dialect, string[]]>([
    ["id integer [pk]", "id integer [pk, not null]", "sqlite", []],
    ["id INTEGER [pk]", "id INTEGER [pk, not null]", "sqlite", []],
    ["id bigint [pk, increment]", "id bigint [pk, not null, increment]", "sqlite", []],
    ["id bigint [pk]", "id bigint [pk, not null]", "sqlite", ["column alter t.id"]],
    ["id int [pk]", "id int [pk, not null]", "sqlite", ["column alter t.id"]],
    [
      "id integer\n  v int\n  indexes {\n    (id, v) [pk]\n  }",
      "id integer [not null]\n  v int\n  indexes {\n    (id, v) [pk]\n  }",
      "sqlite",
      ["column alter t.id"],
    ],
    ["id integer [pk]", "id integer [pk, not null]", "postgres", []],
    ["id int [pk]", "id int [pk, not null]", "mysql", []],
    ["id int [pk]\n  v int", "id int [pk, not null]\n  v int [not null]", "postgres", ["column alter t.v"]],
    [
      "id int\n  v int\n  indexes {\n    (id, v) [pk]\n  }",
      "id int [not null]\n  v int [not null]\n  indexes {\n    (id, v) [pk]\n  }",
      "postgres",
      [],
    ],
    [
      "id int\n  v int\n  indexes {\n    (id, v) [pk, name: 't_key']\n  }",
      "id int [not null]\n  v int [not null]\n  indexes {\n    (id, v) [pk, name: 't_key']\n  }",
      "mysql",
      [],
    ],
    ["id int [pk]", "id bigint [pk, not null]", "postgres", ["column alter t.id"]],
  ])("%s against %s on %s", (before, after, dialect, changes) => {
    const table = (columns: string) => schemaOf(`Table t {\n  ${columns}\n}`);
    expect(diffSchemas(table(before), table(after), dialect).map(summary)).toEqual(changes);
  });

  it("takes an index expression in parentheses as the expression, and a default by what it means", () => {
    const a = schemaOf("Table t {\n  x text [default: 'a']\n  indexes {\n    `lower(x)` [name: 'l']\n  }\n}");
    const b = schemaOf("Table t {\n  x text [default: `'a'::text`]\n  indexes {\n    `(lower(x))` [name: 'l']\n  }\n}");
    expect(diffSchemas(a, b, "postgres")).toEqual([]);
    const c = schemaOf("Table t {\n  x text [default: `'b'::text`]\n  indexes {\n    `(upper(x))` [name: 'l']\n  }\n}");
    expect(diffSchemas(a, c, "postgres").map(summary)).toEqual(["column alter t.x", "index alter t.l"]);
  });

  it("diffs the same two schemas again as it diffs fresh copies, whatever came between", () => {
    // Compared schemas are kept across rename ticks and dialect changes: what one diff
    // worked out of them must not leak into the next.
    const beforeText =
      "Table t {\n  a int\n  b bigint\n}\nTable u {\n  id int\n}\nTable user {\n  id int\n  name text\n}\nRef: t.a > user.id";
    const afterText =
      "Table t {\n  a int\n  b int\n}\nTable u {\n  id int\n}\nTable users {\n  id int\n  name varchar(10)\n}\nRef: t.a > users.id";
    const before = schemaOf(beforeText);
    const after = schemaOf(afterText);
    const rounds: Array<[Dialect, RenameDecision[]]> = [
      ["postgres", []],
      ["sqlite", []],
      ["postgres", [{ table: "", from: "user", to: "users" }]],
      ["postgres", [{ table: "u", from: "id", to: "id" }]],
      ["sqlite", [{ table: "", from: "user", to: "users" }]],
      ["postgres", []],
    ];
    for (const [dialect, renames] of rounds) {
      const fresh = diffSchemas(schemaOf(beforeText), schemaOf(afterText), dialect, { renames });
      expect(diffSchemas(before, after, dialect, { renames }).map(summary)).toEqual(fresh.map(summary));
    }
  });

  it("diffs an edited document against the same compared schema as it diffs fresh copies", () => {
    // What the compared schema's lists worked out is kept; each edit brings new lists for the
    // other side, whose keys are looked up in it: references given twice, renamed and gone.
    const beforeText =
      "Table a {\n  id int\n  b int\n}\nTable b {\n  id int\n}\nRef: a.b > b.id\nRef: a.b > b.id\nRef fk_x: a.id > b.id\nRef fk_y: b.id > a.id";
    const edits: Array<[string, RenameDecision[]]> = [
      [
        "Table a {\n  id int\n  b int\n}\nTable b {\n  id int\n}\nRef: a.b > b.id [delete: cascade]\nRef fk_z: a.id > b.id",
        [],
      ],
      [
        "Table a {\n  id int\n  b int\n}\nTable b {\n  id int\n}\nRef: a.b > b.id\nRef fk_z: a.id > b.id\nRef fk_x: b.id > a.id",
        [{ kind: "fk", table: "", from: "fk_x", to: "fk_z" }],
      ],
      [
        "Table a {\n  id int\n  b int\n}\nTable b {\n  id int\n}\nRef: b.id < a.b\nRef: a.b > b.id\nRef: a.b > b.id\nRef fk_y: b.id > a.id",
        [],
      ],
    ];
    const before = schemaOf(beforeText);
    for (const [afterText, renames] of edits) {
      const fresh = diffSchemas(schemaOf(beforeText), schemaOf(afterText), "postgres", { renames });
      expect(fresh.length).toBeGreaterThan(0);
      expect(diffSchemas(before, schemaOf(afterText), "postgres", { renames }).map(summary)).toEqual(
        fresh.map(summary),
      );
    }
  });

  // One expression spelt as each reader and import writes it: spaced tokens (SQLite's DDL import), the
  // server's own deparse, a hand's capitals. Literals and quoted names keep their spelling.
  it.each([
    ["lower ( a )", "lower(a)", true],
    ["(lower(a))", "LOWER( a )", true],
    ["a + b * 2", "a+b*2", true],
    ["lower(a)", "upper(a)", false],
    ["lower('A')", "lower('a')", false],
    ["a || 'x  y'", "a||'x y'", false],
    ['"A" + 1', "a + 1", false],
    ["a - -1", "a--1", false],
  ] as const)("an index expression %s against %s: the same key %s", (x, y, same) => {
    const index = (e: string) =>
      schemaOf(`Table t {\n  a text\n  b int\n  A int\n  indexes {\n    \`${e}\` [name: 'k']\n  }\n}`);
    for (const dialect of ["postgres", "mysql", "sqlite"] as const)
      expect(diffSchemas(index(x), index(y), dialect).map(summary)).toEqual(same ? [] : ["index alter t.k"]);
  });

  const users = "Table users {\n  a int\n  b int\n  c int\n}";
  const usersAfter = "Table users {\n  a int\n  c int\n  d int\n}";
  it.each([
    [
      "a decision whose target still exists in the before table",
      [{ table: "users", from: "b", to: "c" }],
      "Invalid or conflicting column rename: b -> c",
    ],
    [
      "two decisions from the same column",
      [
        { table: "users", from: "b", to: "d" },
        { table: "users", from: "b", to: "a" },
      ],
      "Invalid or conflicting column rename: b -> a",
    ],
    [
      "a decision from a column that does not exist",
      [{ table: "users", from: "zz", to: "d" }],
      "Invalid or conflicting column rename: zz -> d",
    ],
    [
      "a column decision for a table that is gone",
      [{ table: "nope", from: "b", to: "d" }],
      "Rename decision refers to an unmatched table or entity.",
    ],
    [
      "a decision of a kind that does not exist",
      [{ kind: "view" as never, table: "", from: "b", to: "d" }],
      "Rename decision refers to an unmatched table or entity.",
    ],
  ])("refuses %s", (_what, renames, message) => {
    expect(() => diffSchemas(schemaOf(users), schemaOf(usersAfter), "postgres", { renames })).toThrow(message);
  });
});

describe("nameSimilarity", () => {
  it.each([
    ["email", "email_address", 5 / 12],
    ["created", "created_at", 7 / 9],
    ["User_ID", "userid", 1],
    ["", "", 1],
    ["__", "", 1],
    ["ab", "", 0],
    ["日本", "日本語", 2 / 3],
    ["user", "users", 0.8],
  ])("%j and %j", (a, b, expected) => {
    expect(nameSimilarity(a, b)).toBeCloseTo(expected, 10);
  });
});

describe("renameCandidates", () => {
  it.each([
    [
      "same type, nullability and default",
      "email varchar(100) [not null]",
      "email_address varchar(100) [not null]",
      0.3 + 0.6 * (5 / 12) + 0.1,
    ],
    ["a near name", "created timestamp", "created_at timestamp", 0.3 + 0.6 * (7 / 9) + 0.1],
    ["another type", "name int", "title int", 0.3 + 0.6 * nameSimilarity("name", "title") + 0.1],
    ["types equal after normalising", "n int4", "m integer", 0.3 + 0 + 0.1],
    ["nullability and default differ", "a int [not null, default: 1]", "a2 int", 0.3 + 0.6 * 0.5],
    ["defaults equal as JSON", "a int [default: 'x']", "b int [default: 'x']", 0.3 + 0 + 0.1],
  ])("scores a column pair with %s", (_what, from, to, confidence) => {
    const [candidate, ...rest] = renameCandidates(
      schemaOf(`Table t {\n  ${from}\n}`),
      schemaOf(`Table t {\n  ${to}\n}`),
    );
    expect(rest).toEqual([]);
    expect(candidate.table).toBe("t");
    expect(candidate.confidence).toBeCloseTo(confidence, 10);
  });

  it("scores a table pair by shared identical columns and name", () => {
    const before = schemaOf("Table user {\n  id int [pk]\n  name text\n}\nTable t_a {\n  id int [pk]\n  x int\n}");
    const after = schemaOf(
      "Table users {\n  id int [pk]\n  name text\n}\nTable t_b {\n  id int [pk]\n  y text\n  z int\n}",
    );
    const scores = renameCandidates(before, after).map((c) => [c.table, c.from, c.to, Number(c.confidence.toFixed(4))]);
    expect(scores).toEqual(
      [
        ["", "user", "users", 0.94],
        ["", "t_a", "t_b", Number((0.7 / 3 + 0.3 * 0.5).toFixed(4))],
        ["", "user", "t_b", Number((0.7 / 3 + 0.3 * nameSimilarity("user", "t_b")).toFixed(4))],
        ["", "t_a", "users", Number((0.7 / 2 + 0.3 * nameSimilarity("t_a", "users")).toFixed(4))],
      ].sort((x, y) => (y[3] as number) - (x[3] as number)),
    );
  });

  it("takes the type dialect from the after schema's project, then the before schema's", () => {
    // In SQLite int and bigint are both integer; in PostgreSQL they differ.
    const col = (project: string) => [
      schemaOf(`${project}Table t {\n  old int\n}`),
      schemaOf(`${project}Table t {\n  new bigint\n}`),
    ];
    const [pgBefore, pgAfter] = col("");
    const [liteBefore, liteAfter] = col("Project p {\n  database_type: 'sqlite'\n}\n");
    expect(renameCandidates(pgBefore, pgAfter)[0].confidence).toBeCloseTo(0.1, 10);
    expect(renameCandidates(liteBefore, liteAfter)[0].confidence).toBeCloseTo(0.4, 10);
    expect(renameCandidates(liteBefore, pgAfter)[0].confidence).toBeCloseTo(0.4, 10);
  });

  it("sorts ties by table, then from, then to", () => {
    const before = schemaOf("Table b {\n  x int\n  y int\n}\nTable a {\n  x int\n}");
    const after = schemaOf("Table b {\n  p int\n  q int\n}\nTable a {\n  p int\n}");
    expect(renameCandidates(before, after).map((c) => `${c.table}:${c.from}>${c.to}`)).toEqual([
      "a:x>p",
      "b:x>p",
      "b:x>q",
      "b:y>p",
      "b:y>q",
    ]);
  });

  it("pairs nothing for tables or columns kept under the same name", () => {
    const s = schemaOf("Table t {\n  a int\n}");
    expect(renameCandidates(s, s)).toEqual([]);
  });
});

// A document's references and checks left unnamed against a read that carries the names the scripts
// or the server gave them: such a name is no name of the document's, as an index's is.
describe("unnamed references and checks against the names a database gave them", () => {
  const table = (checks: string, indexes = "") =>
    `Table p {\n  id int [pk]\n  k int\n}\nTable t {\n  id int [pk]\n  a int\n  b int\n  c int\n  d int\n${indexes}  checks {\n${checks}  }\n}\n`;
  const document = table("    `b < c`\n    `c + d > 0`\n") + "Ref: t.a > p.id\nRef: t.(c, d) > p.(id, k)\n";
  const read = ([first, second]: [string, string], [a, cd]: [string, string], indexes = "", bc = "(b < c)") =>
    table(`    \`${bc}\` [name: '${first}']\n    \`((c + d) > 0)\` [name: '${second}']\n`, indexes) +
    `Ref ${a}: t.a > p.id\nRef ${cd}: t.(c, d) > p.(id, k)\n`;
  const hashed = (e: string) => `t_${fnv1aHex(e)}_check`;

  it.each<[string, Dialect, string, string[]]>([
    ["PostgreSQL's own names", "postgres", read(["t_check", "t_check1"], ["t_a_fkey", "t_c_d_fkey"]), []],
    ["the ALTER script's", "postgres", read([hashed("b < c"), hashed("c + d > 0")], ["t_a_fkey", "t_c_d_fkey"]), []],
    [
      "the CREATE script's, numbered by place",
      "postgres",
      read(["t_check", "t_check1"], ["t_a_fk_1", "t_c_d_fk_2"]),
      [],
    ],
    [
      "PostgreSQL's, numbered past the first",
      "postgres",
      read(["t_check2", "t_check1"], ["t_a_fkey1", "t_c_d_fkey"]),
      [],
    ],
    ["MariaDB's own", "mysql", read(["CONSTRAINT_1", "CONSTRAINT_2"], ["t_ibfk_1", "t_ibfk_2"]), []],
    [
      "MariaDB's own, with the index it makes for a reference on its first column",
      "mysql",
      read(
        ["CONSTRAINT_1", "CONSTRAINT_2"],
        ["t_ibfk_1", "t_ibfk_2"],
        "  indexes {\n    a [name: 'a']\n    (c, d) [name: 'c']\n  }\n",
      ),
      [],
    ],
    [
      "MariaDB's own, with an index under the scripts' name for an unnamed one, which the document dropped",
      "mysql",
      read(["CONSTRAINT_1", "CONSTRAINT_2"], ["t_ibfk_1", "t_ibfk_2"], "  indexes {\n    a [name: 't_idx_1']\n  }\n"),
      ["index drop t.t_idx_1"],
    ],
    [
      "MariaDB's names on PostgreSQL, which gives none such",
      "postgres",
      read(["CONSTRAINT_1", "t_check"], ["t_ibfk_1", "t_c_d_fkey"]),
      [
        "check drop t.CONSTRAINT_1",
        "check add t.b < c",
        "fk drop t_ibfk_1",
        'fk add [{"table":"t","columns":["a"]},{"table":"p","columns":["id"]}]',
      ],
    ],
    [
      "names of other columns (t_d_check: d's check, or a short hash) and the user's own",
      "postgres",
      read(["t_d_check", "own"], ["t_b_fkey", "fk_cd"]),
      [
        "check drop t.t_d_check",
        "check drop t.own",
        "check add t.b < c",
        "check add t.c + d > 0",
        "fk drop fk_cd",
        "fk drop t_b_fkey",
        'fk add [{"table":"t","columns":["a"]},{"table":"p","columns":["id"]}]',
        'fk add [{"table":"t","columns":["c","d"]},{"table":"p","columns":["id","k"]}]',
      ],
    ],
    [
      "a changed expression under the server's name",
      "postgres",
      read(["t_check", "t_check1"], ["t_a_fkey", "t_c_d_fkey"], "", "(b <= c)"),
      ["check drop t.t_check", "check add t.b < c"],
    ],
  ])("%s", (_what, dialect, before, changes) => {
    expect(diffSchemas(schemaOf(before), schemaOf(document), dialect).map(summary)).toEqual(changes);
    expect(diffSchemas(schemaOf(document), schemaOf(before), dialect).map(summary).length).toBe(changes.length);
  });

  // MariaDB made no index for a reference whose columns lead a key; a user's own index on them is the document's.
  it("a user's index on a reference's column comes and goes where a key that leads with the column goes and comes", () => {
    const keyed = read(
      ["CONSTRAINT_1", "CONSTRAINT_2"],
      ["t_ibfk_1", "t_ibfk_2"],
      "  indexes {\n    (a, b) [unique, name: 't_a_b_uniq']\n  }\n",
    );
    const indexed =
      table("    `b < c`\n    `c + d > 0`\n", "  indexes {\n    a [name: 't_a_56eef371']\n  }\n") +
      "Ref: t.a > p.id\nRef: t.(c, d) > p.(id, k)\n";
    expect(diffSchemas(schemaOf(keyed), schemaOf(indexed), "mysql").map(summary).sort()).toEqual([
      "index add t.t_a_56eef371",
      "index drop t.t_a_b_uniq",
    ]);
    expect(diffSchemas(schemaOf(indexed), schemaOf(keyed), "mysql").map(summary).sort()).toEqual([
      "index add t.t_a_b_uniq",
      "index drop t.t_a_56eef371",
    ]);
  });

  // PostgreSQL keeps t_a_check, a column's check by its name, through the table's rename; a document read
  // before the rename holds it as the table's check under that name.
  it.each<[string, string, string, RenameDecision[], string[]]>([
    ["the table renamed", "u", "a", [{ table: "", from: "t", to: "u" }], ["table rename t→u"]],
    [
      "the table renamed, the check changed",
      "u",
      "a",
      [{ table: "", from: "t", to: "u" }],
      ["table rename t→u", "column alter u.a"],
    ],
  ])("a column's check under its old table's name: %s", (what, t, a, renames, changes) => {
    const bound = what.endsWith("changed") ? 1 : 0;
    const read = schemaOf("Table t {\n  id int [pk]\n  a int\n  checks {\n    `(a > 0)` [name: 't_a_check']\n  }\n}\n");
    const kept = schemaOf(
      `Table ${t} {\n  id int [pk]\n  ${a} int\n  checks {\n    \`(${a} > ${bound})\` [name: 't_a_check']\n  }\n}\n`,
    );
    expect(diffSchemas(read, kept, "postgres", { renames }).map(summary)).toEqual(changes);
  });

  // MariaDB renames its t_ibfk_1 to u_ibfk_1 with the table, where a document read before the rename holds t_ibfk_1.
  it.each<[string, Dialect, string, string, string[]]>([
    ["the same reference", "mysql", "Ref t_ibfk_1: u.a > p.id", "Ref u_ibfk_1: u.a > p.id", []],
    [
      "another number, the table's references in another order",
      "mysql",
      "Ref t_ibfk_2: u.a > p.id\nRef t_ibfk_1: u.(c, d) > p.(id, k)",
      "Ref u_ibfk_1: u.(c, d) > p.(id, k)\nRef u_ibfk_2: u.a > p.id",
      [],
    ],
    [
      "a reference of other columns",
      "mysql",
      "Ref t_ibfk_1: u.a > p.id",
      "Ref u_ibfk_1: u.b > p.id",
      ["fk drop t_ibfk_1", "fk add u_ibfk_1"],
    ],
    [
      "on PostgreSQL, which gives no such name",
      "postgres",
      "Ref t_ibfk_1: u.a > p.id",
      "Ref u_ibfk_1: u.a > p.id",
      ["fk drop t_ibfk_1", "fk add u_ibfk_1"],
    ],
    [
      "a name of another form",
      "mysql",
      "Ref t_ibfk_a: u.a > p.id",
      "Ref u_ibfk_1: u.a > p.id",
      ["fk drop t_ibfk_a", "fk add u_ibfk_1"],
    ],
  ])(
    "a document read before its table's rename against the database after it: %s",
    (_what, dialect, held, now, changes) => {
      const schema = (refs: string) =>
        `Table p {\n  id int [pk]\n  k int\n}\nTable u {\n  id int [pk]\n  a int\n  b int\n  c int\n  d int\n}\n${refs}\n`;
      expect(diffSchemas(schemaOf(schema(held)), schemaOf(schema(now)), dialect).map(summary)).toEqual(changes);
      expect(diffSchemas(schemaOf(schema(now)), schemaOf(schema(held)), dialect).map(summary).length).toBe(
        changes.length,
      );
    },
  );

  // PostgreSQL names a table's check of one column as that column's, which a read gives as the column's setting.
  it.each<[string, string, string[]]>([
    ["the same check", "(d <> 7)", []],
    ["another check", "(d <> 8)", ["column alter t.d", "check add t.d <> 7"]],
  ])(
    "a table's unnamed check of one column against the column's check the server named: %s",
    (_what, held, changes) => {
      const written = "Table t {\n  id int [pk]\n  d int\n  checks {\n    `d <> 7`\n  }\n}\n";
      const read = `Table t {\n  id int [pk]\n  d int\n  checks {\n    \`${held}\` [name: 't_d_check']\n  }\n}\n`;
      expect(diffSchemas(schemaOf(read), schemaOf(written), "postgres").map(summary)).toEqual(changes);
    },
  );
});
