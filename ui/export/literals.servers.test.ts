// Literals through the scripts on the real servers (tests/integration/dialect_rules.sh
// starts them and saves a profile for every database). Each engine gets a table
// whose defaults hold what a literal can hold: quotes, backslashes, control
// characters, NUL, non-ASCII text, bytes that are no UTF-8, empty text and
// bytes, numbers, truth values and NULL. Both ways:
// - from a document: its CREATE script runs, and its ALTER script from an empty
//   database passes the migration checker and applies; each reads back as the
//   document, to the diff;
// - from the server: the same values made by the engine's own SQL are read,
//   and the document of that read goes through the same two scripts.
// A value listed in `KNOWN` is a difference not mended yet: it must still differ.
// Without QUARVEL_DIALECT_RULES it skips.
import { describe, expect, it } from "vitest";
import type { Column, DefaultValue, Schema } from "../dbml";
import { diffSchemas } from "../diff";
import { summary } from "../diff/testing";
import { generateDdl } from "./ddl";
import { documentOf, type Engine, liveDatabases } from "./testing";

const WORK = process.env.QUARVEL_DIALECT_RULES ?? "";
/** One script and its read on a slow machine. */
const STEP_TIMEOUT_MS = 120_000;

const ENGINES: Engine[] = ["postgres", "mysql", "sqlite"];

/** Column types per engine: text, bytes, an integer, a decimal, a truth value. */
const TYPES: Record<Engine, Record<"text" | "bytes" | "integer" | "decimal" | "truth", string>> = {
  postgres: { text: "varchar(40)", bytes: "bytea", integer: "bigint", decimal: "numeric(8,2)", truth: "boolean" },
  mysql: { text: "varchar(40)", bytes: "varbinary(40)", integer: "bigint", decimal: "decimal(8,2)", truth: "boolean" },
  sqlite: { text: "TEXT", bytes: "BLOB", integer: "INTEGER", decimal: "NUMERIC", truth: "BOOLEAN" },
};

interface Literal {
  name: string;
  type: keyof (typeof TYPES)["postgres"];
  /** The document's default, or one per engine. */
  value: DefaultValue | Record<Engine, DefaultValue>;
  /** The engines whose columns can hold it (PostgreSQL's text holds no NUL). */
  engines?: Engine[];
}

const text = (value: string): DefaultValue => ({ kind: "string", value });
const LITERALS: Literal[] = [
  { name: "quote", type: "text", value: text("it's ''") },
  { name: "backslash", type: "text", value: text("a\\b\\") },
  { name: "backslash_quote", type: "text", value: text("\\'") },
  { name: "double_quote", type: "text", value: text('say "hi"') },
  { name: "control", type: "text", value: text("a\u0001b\u001f\u007f") },
  { name: "tab_newline", type: "text", value: text("a\tb\nc\r") },
  { name: "nul", type: "text", value: text("a\u0000b"), engines: ["mysql"] },
  { name: "non_ascii", type: "text", value: text("é日本\u{1f600}") },
  { name: "empty", type: "text", value: text("") },
  { name: "statement", type: "text", value: text("x'; DROP TABLE t; --") },
  { name: "dollar", type: "text", value: text("$$ $1 $q$") },
  { name: "digits", type: "text", value: text("007") },
  {
    name: "bytes_empty",
    type: "bytes",
    // SQLite's '' is text, X'' bytes.
    value: { postgres: text(""), mysql: text(""), sqlite: { kind: "expression", value: "X''" } },
  },
  { name: "bytes_nul", type: "bytes", value: text("\u0000\u0000") },
  { name: "bytes_backslash", type: "bytes", value: text("\\x00'") },
  {
    name: "bytes_not_utf8",
    type: "bytes",
    value: {
      postgres: { kind: "expression", value: "'\\xff00fe'::bytea" },
      mysql: { kind: "expression", value: "X'ff00fe'" },
      sqlite: { kind: "expression", value: "X'ff00fe'" },
    },
  },
  { name: "negative", type: "integer", value: { kind: "number", value: "-5" } },
  { name: "big", type: "integer", value: { kind: "number", value: "9007199254740993" } },
  { name: "decimal", type: "decimal", value: { kind: "number", value: "1.5" } },
  { name: "truth", type: "truth", value: { kind: "boolean", value: "true" } },
  { name: "nothing", type: "text", value: { kind: "null", value: "null" } },
];

/** The same values made by the engine's own SQL, with what only a server can hold: bytes that are no UTF-8. */
const SERVER_TABLE: Record<Engine, string> = {
  postgres: `CREATE TABLE literals (
  id bigint PRIMARY KEY,
  quote varchar(40) DEFAULT 'it''s ''''',
  backslash varchar(40) DEFAULT E'a\\\\b\\\\',
  control varchar(40) DEFAULT E'a\\001b\\037\\177',
  tab_newline varchar(40) DEFAULT E'a\\tb\\nc\\r',
  non_ascii varchar(40) DEFAULT U&'\\00e9\\65e5\\672c\\+01F600',
  empty varchar(40) DEFAULT '',
  bytes_empty bytea DEFAULT '',
  bytes_nul bytea DEFAULT '\\000\\000',
  bytes_not_utf8 bytea DEFAULT '\\xff00fe',
  negative bigint DEFAULT -5,
  truth boolean DEFAULT 't',
  nothing varchar(40) DEFAULT NULL
);`,
  mysql: `CREATE TABLE literals (
  id bigint PRIMARY KEY,
  quote varchar(40) DEFAULT 'it\\'s \\'\\'',
  backslash varchar(40) DEFAULT 'a\\\\b\\\\',
  control varchar(40) DEFAULT 'a\u0001b\u001f\u007f',
  tab_newline varchar(40) DEFAULT 'a\\tb\\nc\\r',
  nul varchar(40) DEFAULT 'a\\0b',
  non_ascii varchar(40) DEFAULT 'é日本\u{1f600}',
  empty varchar(40) DEFAULT '',
  bytes_empty varbinary(40) DEFAULT '',
  bytes_nul varbinary(40) DEFAULT '\\0\\0',
  bytes_not_utf8 varbinary(40) DEFAULT X'ff00fe',
  negative bigint DEFAULT -5,
  \`decimal\` decimal(8,2) DEFAULT 1.5,
  truth boolean DEFAULT TRUE,
  nothing varchar(40) DEFAULT NULL
);`,
  sqlite: `CREATE TABLE literals (
  id INTEGER PRIMARY KEY,
  quote TEXT DEFAULT 'it''s ''''',
  control TEXT DEFAULT ('a' || char(1) || 'b' || char(31) || char(127)),
  non_ascii TEXT DEFAULT 'é日本\u{1f600}',
  empty TEXT DEFAULT '',
  bytes_empty BLOB DEFAULT X'',
  bytes_not_utf8 BLOB DEFAULT X'ff00fe',
  negative INTEGER DEFAULT -5,
  truth BOOLEAN DEFAULT TRUE,
  "nothing" TEXT DEFAULT NULL
);`,
};

/**
 * Per engine, the columns whose values a read does not give back yet, with the
 * fault: each must still differ, so that a mended one comes off the list.
 */
const KNOWN: Record<Engine, Record<string, string>> = {
  postgres: {},
  mysql: {},
  sqlite: {},
};

function column(name: string, type: string, value?: DefaultValue): Column {
  const base = type.replace(/\(.*$/, "");
  const args = /\((.*)\)/.exec(type)?.[1].split(",") ?? [];
  return {
    name,
    type: { raw: type, base, args, array: false },
    pk: name === "id",
    notNull: name === "id",
    unique: false,
    increment: false,
    ...(value ? { default: value } : {}),
  };
}

function document(engine: Engine): Schema {
  const columns = [
    column("id", TYPES[engine].integer),
    ...LITERALS.filter((l) => l.engines?.includes(engine) ?? true).map((l) =>
      column(l.name, TYPES[engine][l.type], "kind" in l.value ? l.value : l.value[engine]),
    ),
  ];
  return {
    tables: [{ id: "literals", schema: null, name: "literals", columns, indexes: [], checks: [] }],
    refs: [],
    enums: [],
    groups: [],
  };
}

const { read, run, empty, alterTo } = liveDatabases(WORK);

/** The diff's changes, a changed column with what the diff compares of it on each side. */
function changes(before: Schema, after: Schema, engine: Engine): string[] {
  const shown = (c: Column) => JSON.stringify({ type: c.type.raw, pk: c.pk, notNull: c.notNull, default: c.default });
  return diffSchemas(before, after, engine).map((c) =>
    c.kind === "column" && c.action === "alter"
      ? `${summary(c)}: ${shown(c.before!)} → ${shown(c.after!)}`
      : summary(c),
  );
}

/**
 * A read holds what it should, but for the `known` columns, which must still
 * differ (a mended one comes off `KNOWN`).
 */
function expectRead(expected: Schema, readBack: Schema, engine: Engine, known: string[], context: string): void {
  const column = (change: string) => /^column alter literals\.(\w+):/.exec(change)?.[1];
  const found = changes(expected, readBack, engine);
  expect(
    found.filter((c) => !known.includes(column(c) ?? "")),
    context,
  ).toEqual([]);
  expect(
    known.filter((k) => !found.some((c) => column(c) === k)),
    "mended: off the known list",
  ).toEqual([]);
}

/**
 * The CREATE script of the document runs and reads back as it; so does its
 * ALTER script from an empty database, which leaves out the `known` columns.
 */
async function throughScripts(engine: Engine, schema: Schema, known: string[]): Promise<void> {
  const doc = documentOf(schema);
  const { sql } = generateDdl(doc, engine);
  await empty(engine, "created");
  await run(engine, "created", sql);
  expectRead(doc, await read(engine, "created"), engine, known, sql);
  await empty(engine, "altered");
  await alterTo(engine, () => onlyColumns(doc, (name) => !known.includes(name)));
}

function onlyColumns(schema: Schema, keep: (name: string) => boolean): Schema {
  const [table] = schema.tables;
  return { ...schema, tables: [{ ...table, columns: table.columns.filter((c) => keep(c.name)) }] };
}

const ways: Record<"document" | "server", (engine: Engine) => Promise<void>> = {
  document: (engine) => throughScripts(engine, document(engine), Object.keys(KNOWN[engine])),
  async server(engine) {
    await empty(engine, "literals");
    await run(engine, "literals", SERVER_TABLE[engine]);
    const made = await read(engine, "literals");
    // The read holds the values the engine's SQL made: the document's columns of the same names.
    const names = new Set(made.tables[0].columns.map((c) => c.name));
    const known = Object.keys(KNOWN[engine]).filter((k) => names.has(k));
    expectRead(
      onlyColumns(document(engine), (n) => names.has(n)),
      made,
      engine,
      known,
      SERVER_TABLE[engine],
    );
    // What the read gave, wrong or right, goes through the scripts unchanged.
    await throughScripts(engine, made, []);
  },
};

describe.skipIf(WORK === "")("literals through the scripts", () => {
  for (const engine of ENGINES) {
    for (const way of Object.keys(ways) as Array<keyof typeof ways>) {
      it(`${engine}/${way}`, () => ways[way](engine), STEP_TIMEOUT_MS);
    }
  }
});
