// Indexes a document leaves unnamed, through a rename of their table or column, beside the renamed
// column's unique key, check and reference, on the real servers (tests/integration/renamed_keys.sh
// starts them and saves a profile for each database). The
// database is made from a document written by hand: by its ALTER script from an empty database,
// which names each such index after its parts, by its CREATE script, which numbers them, or by
// statements that leave the naming to the server. The renamed document's ALTER script from the live
// read must apply and leave the indexes under the names a database made the same way from the
// renamed document has; a script that then drops them, from the live read and, where the scripts
// name indexes after their parts, from the renamed document alone, must find them.
// Without QUARVEL_RENAMED_KEYS (the script's work directory) it skips.
import { describe, expect, it } from "vitest";
import { parseDbml, type Schema } from "../dbml";
import type { RenameDecision } from "../diff/diff";
import { generateDdl } from "./ddl";
import { applyScript, changes, invoke, liveDatabases, schemasOf, type Engine } from "./testing";

const WORK = process.env.QUARVEL_RENAMED_KEYS ?? "";
const { empty, run } = liveDatabases(WORK);
/** A case: a few scripts and reads of the catalog between them, on a slow machine. */
const CASE_TIMEOUT_MS = 90_000;
/** This file's own databases: the renamed one, and one made afresh from the renamed document. */
const [ALTERED, FRESH] = ["indexes", "fresh"];

/**
 * The document, its table `t` and its column `a` under the names given; `pair` makes `a` a column
 * of the primary key.
 */
const DOCUMENT = (t: string, a: string, indexes = [a, `(${a}, b) [unique]`, `(b, ${a})`, "x"], pair = false) => `
Table p { id int [pk] }
Table ${t} {
  id int${pair ? "" : " [pk]"}
  ${a} int [unique, check: \`${a} > 0\`]
  b int
  x int
  indexes {
${[...(pair ? [`(id, ${a}) [pk]`] : []), ...indexes].map((i) => `    ${i}\n`).join("")}  }
}
Ref: ${t}.${a} > p.id
`;

/** The document as an engine takes it: a read of SQLite carries no check. */
const onEngine = (text: string, engine: Engine) => (engine === "sqlite" ? text.replace(/, check: `[^`]*`/, "") : text);

/** What the server itself names, where it does (SQLite names no index). */
const BY_SERVER: Partial<Record<Engine, string>> = {
  postgres: `CREATE TABLE p (id int PRIMARY KEY);
CREATE TABLE t (id int PRIMARY KEY, a int UNIQUE REFERENCES p CHECK (a > 0), b int, x int);
CREATE INDEX ON t (a);
CREATE UNIQUE INDEX ON t (a, b);
CREATE INDEX ON t (b, a);
CREATE INDEX ON t (x);`,
};

interface Rename {
  name: string;
  /** The renamed document. */
  text: string;
  decisions: RenameDecision[];
  /** Whether the table keeps its indexes in their places. */
  sameIndexes: boolean;
  /** The kept document, when not DOCUMENT("t", "a"). */
  before?: string;
}

const column: RenameDecision = { table: "t", from: "a", to: "c" };
const table: RenameDecision = { table: "", from: "t", to: "u" };
const renames: Rename[] = [
  { name: "a column", text: DOCUMENT("t", "c"), decisions: [column], sameIndexes: true },
  { name: "the table", text: DOCUMENT("u", "a"), decisions: [table], sameIndexes: true },
  { name: "the table and a column", text: DOCUMENT("u", "c"), decisions: [table, column], sameIndexes: true },
  {
    name: "a column of a primary key of two columns",
    before: DOCUMENT("t", "a", undefined, true),
    text: DOCUMENT("t", "c", undefined, true),
    decisions: [column],
    sameIndexes: true,
  },
  {
    name: "a column, dropping its index",
    text: DOCUMENT("t", "c", ["(c, b) [unique]", "(b, c)", "x"]),
    decisions: [column],
    sameIndexes: false,
  },
  {
    name: "a column, its index made unique and another of its indexes given a column more",
    text: DOCUMENT("t", "c", ["c [unique]", "(c, b) [unique]", "(b, c, x)", "x"]),
    decisions: [column],
    sameIndexes: false,
  },
];

type Made = "ALTER" | "CREATE" | "server";
const ENGINES: Engine[] = ["postgres", "mysql", "sqlite"];
const cases = renames.flatMap((rename) =>
  ENGINES.flatMap((engine) =>
    (["ALTER", "CREATE", "server"] as Made[])
      // The server's statements make the first document.
      .filter((made) => made !== "server" || (BY_SERVER[engine] !== undefined && rename.before === undefined))
      .map((made) => ({ ...rename, engine, made })),
  ),
);

const read = (engine: Engine, database: string) =>
  invoke<Schema>("introspect", { profileId: `${engine}-${database}`, schemas: schemasOf(engine, database) });

/** A database made from `document` the way the case says. */
async function make(engine: Engine, database: string, document: string, made: Made) {
  await empty(engine, database);
  const schema = parseDbml(document).schema;
  if (made === "server") await run(engine, database, BY_SERVER[engine]!);
  else if (made === "CREATE") await run(engine, database, generateDdl(schema, engine).sql);
  else await applyScript(engine, database, schema);
}

/** Each table's indexes by name and parts, as the server holds them. */
function indexNames(schema: Schema): string[] {
  return schema.tables
    .flatMap((t) =>
      t.indexes
        .filter((i) => !i.pk)
        .map((i) => `${t.id}.${i.name}(${i.parts.map((p) => ("column" in p ? p.column : p.expression)).join(",")})`),
    )
    .sort();
}

/** The document without its table's indexes. */
const unindexed = (text: string) => text.replace(/\n {2}indexes \{\n[\s\S]*?\n {2}\}/, "");

describe.skipIf(WORK === "")("unnamed indexes through a rename", () => {
  it.each(cases)(
    "$engine: $name, in a database made by $made",
    async ({ engine, made, decisions, sameIndexes, ...k }) => {
      const text = onEngine(k.text, engine);
      await make(engine, ALTERED, onEngine(k.before ?? DOCUMENT("t", "a"), engine), made);
      const renamed = parseDbml(text).schema;
      const { after, script } = await applyScript(engine, ALTERED, renamed, decisions);
      // Each key, index and reference under a name the diff takes for the document's: none is named apart.
      expect(changes(after, renamed, engine), script).toEqual([]);
      // PostgreSQL names them as the ALTER script does; the CREATE script numbers them by their place.
      if (made !== "CREATE" || sameIndexes) {
        await make(engine, FRESH, text, made === "server" ? "ALTER" : made);
        expect(indexNames(after), script).toEqual(indexNames(await read(engine, FRESH)));
      }
      // The indexes go again, found by the names the database holds; where the scripts named them after
      // their parts, also by a script from the document alone.
      const dropped = parseDbml(unindexed(text)).schema;
      const from = made === "ALTER" ? renamed : undefined;
      const { script: drop } = await applyScript(engine, ALTERED, dropped, [], from);
      expect(
        indexNames(await read(engine, ALTERED)).filter((i) => /_idx/.test(i)),
        drop,
      ).toEqual([]);
    },
    CASE_TIMEOUT_MS,
  );
});

// A reference that a retyped key makes the script take off and put back goes off before the renames:
// under the name the scripts gave it for its table's and column's old names. The database is made by
// the ALTER script, and the script goes from the first document alone (a file, or git's copy).
const KEYED = (k: string, a: string, type: string) =>
  `Table p {\n  id ${type} [pk]\n}\nTable ${k} {\n  id int [pk]\n  ${a} ${type}\n}\nRef: ${k}.${a} > p.id\n`;

describe.skipIf(WORK === "")("a reference taken off around a rename", () => {
  it.each<[Engine, string, string, RenameDecision[], string]>([
    ["postgres", "a column", KEYED("t", "c", "bigint"), [column], "t_c_fkey"],
    ["postgres", "the table", KEYED("u", "a", "bigint"), [table], "u_a_fkey"],
    ["mysql", "a column", KEYED("t", "c", "bigint"), [column], "t_c_fkey"],
    ["mysql", "the table", KEYED("u", "a", "bigint"), [table], "u_a_fkey"],
  ])(
    "%s: %s",
    async (engine, _what, text, decisions, name) => {
      const first = parseDbml(KEYED("t", "a", "int")).schema;
      await make(engine, ALTERED, KEYED("t", "a", "int"), "ALTER");
      const renamed = parseDbml(text).schema;
      const { after, script } = await applyScript(engine, ALTERED, renamed, decisions, first);
      // MariaDB makes the reference an index under its name, which the document leaves out.
      expect(
        changes(after, renamed, engine).filter((c) => !c.startsWith("fk ") && !c.endsWith(`.${name}`)),
        script,
      ).toEqual([]);
      expect(
        after.refs.map((r) => r.name),
        script,
      ).toEqual([name]);
    },
    CASE_TIMEOUT_MS,
  );
});

// SQLite makes an index again to give it a new name: one whose condition a read cannot carry keeps its
// name and its condition.
describe.skipIf(WORK === "")("a partial index through a rename", () => {
  it(
    "sqlite",
    async () => {
      await empty("sqlite", ALTERED);
      await run(
        "sqlite",
        ALTERED,
        "CREATE TABLE t (id int PRIMARY KEY, a int, b int);\nCREATE INDEX t_a_idx ON t (a) WHERE a > 0;\nCREATE INDEX t_b_a_idx ON t (b, a);",
      );
      const renamed = parseDbml(
        "Table t {\n  id int [pk]\n  c int\n  b int\n  indexes {\n    c\n    (b, c)\n  }\n}",
      ).schema;
      const { script } = await applyScript("sqlite", ALTERED, renamed, [column]);
      const { notCarried = [], tables } = await read("sqlite", ALTERED);
      expect(notCarried, script).toEqual([{ table: "t", kind: "index", name: "t_a_idx", what: 'WHERE "c" > 0' }]);
      const names = tables[0].indexes.flatMap((i) => (i.name?.startsWith("t_") ? [i.name] : []));
      expect(names.sort(), script).toEqual(["t_a_idx", "t_b_c_idx"]);
    },
    CASE_TIMEOUT_MS,
  );
});
