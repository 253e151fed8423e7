// Checks read back after their own ALTER script, on the real servers
// (tests/integration/diff_roundtrip.sh starts them and saves a profile for
// the `readback` database of each). The document's script is applied through
// the core's checker and the database read back: it must compare as the
// document, and a second script must have nothing to do. PostgreSQL keeps a
// check rewritten (casts, parentheses, IN as = ANY, BETWEEN as two
// comparisons, LIKE as ~~), MariaDB a column's check under the name of the
// column it was made for. Without QUARVEL_CHECKS_READ_BACK it skips.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { checkExpressionKey, parseDbml, type Schema } from "../dbml";
import { diffSchemas, type RenameDecision } from "../diff/diff";
import { summary } from "../diff/testing";
import { importSql } from "../import/importSql";
import { generateDdl } from "./ddl";
import { applyScript, changes, expectSame, liveDatabases, type Engine } from "./testing";

const WORK = process.env.QUARVEL_CHECKS_READ_BACK ?? "";
const CORPUS = process.env.QUARVEL_CORPUS ?? "";
const { empty, read, run } = liveDatabases(WORK);
const CASE_TIMEOUT_MS = 120_000;
const DATABASE = "readback";

const applyTo = (engine: Engine, target: Schema, renames: RenameDecision[] = []) =>
  applyScript(engine, DATABASE, target, renames);

/** The changes that concern checks: of a table's, or of a column's check. */
function checkChanges(before: Schema, after: Schema, engine: Engine): string[] {
  return diffSchemas(before, after, engine)
    .filter(
      (c) =>
        c.kind === "check" ||
        (c.kind === "column" &&
          (c.before?.check === undefined) !== (c.after?.check === undefined) &&
          !(
            c.before &&
            c.after &&
            checkExpressionKey(c.before.check!, engine) === checkExpressionKey(c.after.check!, engine)
          )),
    )
    .map(summary);
}

/**
 * The document applied to an empty database reads back as it, and its next script is empty; with
 * `checksOnly`, as far as checks go.
 */
async function readsBackAs(engine: Engine, document: Schema, checksOnly = false): Promise<Schema> {
  await empty(engine, DATABASE);
  const { after, script } = await applyTo(engine, document);
  const compare = checksOnly ? checkChanges : changes;
  expect(compare(document, after, engine), script).toEqual([]);
  expect(compare(after, document, engine), script).toEqual([]);
  return after;
}

// Each check as a person writes it, in the forms PostgreSQL rewrites.
const PG_CHECKS: Array<[what: string, expression: string]> = [
  ["an IN list on text", "x IN ('a', 'b')"],
  ["an IN list on varchar", "v in ('a','b')"],
  ["an IN list of numbers", "n IN (1, 2, 3)"],
  ["a NOT IN list of one", "x NOT IN ('c')"],
  ["BETWEEN", "n BETWEEN 1 AND 10"],
  ["NOT BETWEEN", "n NOT BETWEEN 20 AND 30"],
  ["LIKE and ILIKE", "x LIKE 'a%' OR x ILIKE 'B%'"],
  ["!= and a negative number", "n != -1"],
  ["AND and OR without parentheses", "n > 0 AND n < 100 OR n = -5"],
  ["a date literal", "d > '2020-01-01'"],
  ["a typed literal", "d < DATE '2100-01-01'"],
  ["a varchar column given to a function", "char_length(v) <= 5"],
  ["a numeric comparison of an integer", "n >= 0.5"],
  ["a cast written by the user", "CAST(n AS text) <> ''"],
  ["COALESCE and a quoted name", `COALESCE("x", '') <> 'q'`],
  ["NOT of a comparison", "NOT n = 7"],
  ["IS NOT DISTINCT FROM", "NOT (x IS NOT DISTINCT FROM 'zz')"],
  ["CASE", "CASE WHEN n > 1 THEN x IS NOT NULL ELSE true END"],
  ["an IN list with a column among its values", "n IN (id, 1, 2)"],
  ["NOT IN of a column and one value", "x NOT IN (v, 'z')"],
  ["SIMILAR TO with an escape", "x NOT SIMILAR TO 'a!%%' ESCAPE '!'"],
];

const pgDocument = (checks: Array<[string, string]>, column = "v in ('a','b','c')") => `
Table kinds {
  id int [pk, not null]
  x text
  v varchar(10) [check: \`${column}\`]
  n int
  d date
  checks {
${checks.map(([, e], i) => `    \`${e}\` [name: 'c${i}']`).join("\n")}
  }
}
`;

// An edit to a check is still a change against the rewritten form.
const PG_EDITS: Array<[what: string, from: string, to: string]> = [
  ["an IN list's value", "x IN ('a', 'b')", "x IN ('a', 'c')"],
  ["IN to NOT IN", "x IN ('a', 'b')", "x NOT IN ('a', 'b')"],
  ["a bound of BETWEEN", "n BETWEEN 1 AND 10", "n BETWEEN 1 AND 11"],
  ["the grouping of AND and OR", "n > 0 AND n < 100 OR n = -5", "n > 0 AND (n < 100 OR n = -5)"],
  ["a negative number's sign", "n != -1", "n != 1"],
  ["LIKE to ILIKE", "x LIKE 'a%' OR x ILIKE 'B%'", "x ILIKE 'a%' OR x ILIKE 'B%'"],
];

describe.skipIf(WORK === "")("PostgreSQL checks read back as written", () => {
  it(
    "in every rewritten form, and an edit of each kind is still a change",
    async () => {
      const document = parseDbml(pgDocument(PG_CHECKS)).schema;
      const after = await readsBackAs("postgres", document);
      const checks = after.tables[0].checks;
      // The server did rewrite them: the comparison is not of equal texts.
      expect(checks.filter((c) => c.expression.includes("ANY (ARRAY[")).length).toBeGreaterThanOrEqual(2);

      const edited = PG_EDITS.map(([what, from, to]) => {
        expect(
          PG_CHECKS.some(([, e]) => e === from),
          what,
        ).toBe(true);
        const text = pgDocument(PG_CHECKS.map(([w, e]) => [w, e === from ? to : e]));
        return [what, diffSchemas(after, parseDbml(text).schema, "postgres").map(summary)];
      });
      expect(Object.fromEntries(edited)).toEqual(
        Object.fromEntries(PG_EDITS.map(([what]) => [what, [expect.stringMatching(/^check alter /)]])),
      );

      // A longer varchar keeps the column's check, which the server shows in its own words: the script
      // leaves it, where taking it off and back would check every row again.
      const longer = parseDbml(pgDocument(PG_CHECKS).replace("varchar(10)", "varchar(20)")).schema;
      const widened = await applyTo("postgres", longer);
      expect(widened.script).not.toMatch(/CHECK/);
      expect(changes(longer, widened.after, "postgres"), widened.script).toEqual([]);
    },
    CASE_TIMEOUT_MS,
  );

  // The projects' own scripts, as a user imports them into a document: Gammu's checks are IN lists
  // of varchar columns, PowerDNS's casts of them.
  it.each(["gammu", "powerdns"])(
    "%s's shipped schema",
    async (project) => {
      const file = join(CORPUS, project, "postgres.sql");
      if (!existsSync(file)) throw new Error(`${file} is missing: scripts/fetch_corpus.sh writes it`);
      const document = (await importSql(readFileSync(file, "utf8"), "postgres")).schema;
      expect(document.tables.some((t) => t.checks.length > 0)).toBe(true);
      await readsBackAs("postgres", document, true);
    },
    CASE_TIMEOUT_MS,
  );
});

// The same on MariaDB, which carries a NOT inward and shows some functions and operators by other
// names.
const MY_CHECKS: Array<[what: string, expression: string]> = [
  ["NOT of a comparison", "NOT (n = m)"],
  ["NOT of OR", "NOT (n > 1 OR m < 2)"],
  ["NOT of AND and OR", "NOT (n = 1 AND (m = 2 OR m = 3))"],
  ["NOT of LIKE and IS NULL", "NOT (x LIKE 'a%' OR x IS NULL)"],
  ["NOT of IN and BETWEEN", "NOT (n IN (1, 2) AND m BETWEEN 3 AND 4)"],
  ["NOT of a column", "NOT m OR n > 0"],
  ["LOWER, LENGTH and %", "lower(x) = x AND length(x) < 20 AND n % 2 = 0"],
  ["TRUE and an escaped quote", "(n > 0) = true OR x = 'it''s'"],
  ["an IN list with a column", "n IN (m, 1, 2)"],
  ["REGEXP", "x NOT REGEXP '^[0-9]'"],
];

describe.skipIf(WORK === "")("MariaDB checks read back as written", () => {
  it(
    "in every rewritten form",
    async () => {
      const document = parseDbml(`
Table kinds {
  id int [pk, not null]
  x varchar(20)
  n int
  m int
  checks {
${MY_CHECKS.map(([, e], i) => `    \`${e}\` [name: 'c${i}']`).join("\n")}
  }
}
`).schema;
      const after = await readsBackAs("mysql", document);
      // The server did rewrite them: the comparison is not of equal texts.
      expect(after.tables[0].checks.filter((c) => c.expression.includes("lcase(")).length).toBe(1);
    },
    CASE_TIMEOUT_MS,
  );
});

// MariaDB names a check made with its column after the column (the CREATE script's), and one the
// ALTER script adds as the script names it; a rename of the column or the table keeps either name.
describe.skipIf(WORK === "")("MariaDB column checks through renames and redefinitions", () => {
  const DOCUMENT = `
Table orders {
  id int [pk, not null]
  qty int [check: \`qty > 0\`]
  price int [check: \`price >= 0 AND price < 1000\`]
  note varchar(20)
  checks { \`qty < 100\` [name: 'few'] }
}
`;
  const renames: Array<[string, (text: string) => string, RenameDecision[]]> = [
    ["a column", (t) => t.replace(/\bqty\b/g, "amount"), [{ table: "orders", from: "qty", to: "amount" }]],
    ["a table", (t) => t.replace("Table orders", "Table sales"), [{ table: "", from: "orders", to: "sales" }]],
    [
      "a table and its column",
      (t) => t.replace(/\bqty\b/g, "amount").replace("Table orders", "Table sales"),
      [
        { table: "", from: "orders", to: "sales" },
        { table: "orders", from: "qty", to: "amount" },
      ],
    ],
    // Not a rename: MariaDB takes a column's own check off with any redefinition of the column.
    ["a checked column's type", (t) => t.replace("qty int", "qty bigint"), []],
  ];
  it.each(
    renames.flatMap(([what, edit, decisions]) =>
      (["CREATE", "ALTER"] as const).map((made) => ({ what, edit, decisions, made })),
    ),
  )(
    "$what, in a database made by the $made script",
    async ({ edit, decisions, made }) => {
      const document = parseDbml(DOCUMENT).schema;
      if (made === "ALTER") await readsBackAs("mysql", document);
      else {
        await empty("mysql", DATABASE);
        await run("mysql", DATABASE, generateDdl(document, "mysql").sql);
        expect(changes(document, await read("mysql", DATABASE), "mysql")).toEqual([]);
      }
      const renamed = parseDbml(edit(DOCUMENT)).schema;
      const { after, script } = await applyTo("mysql", renamed, decisions);
      expectSame(renamed, after, "mysql", script);
    },
    CASE_TIMEOUT_MS,
  );
});

// Both servers make a primary key's columns NOT NULL, said or not, and keep them so when the key is
// dropped: a document that leaves it unsaid reads back unchanged, and a dropped key's columns go back
// to what the document says.
describe.skipIf(WORK === "")("Key columns read back NOT NULL", () => {
  const KEYED = `
Table items {
  id int [pk]
  name varchar(20)
}
Table pairs {
  a int
  b int
  indexes { (a, b) [pk] }
}
`;
  const UNKEYED = `
Table items {
  id int [pk]
  name varchar(20)
}
Table pairs {
  a int
  b int
}
`;
  it.each(["postgres", "mysql"] as const)(
    "on %s, through adding and dropping a key",
    async (engine) => {
      await readsBackAs(engine, parseDbml(KEYED).schema);
      for (const text of [UNKEYED, KEYED]) {
        const document = parseDbml(text).schema;
        const { after, script } = await applyTo(engine, document);
        expectSame(document, after, engine, script);
      }
    },
    CASE_TIMEOUT_MS,
  );
});

// An index the document leaves unnamed gets its name from the script that makes it: the CREATE
// script's numbers it in its table, the ALTER script's names it after its parts. Read back, it is
// still the document's unnamed index, not one dropped and another added.
describe.skipIf(WORK === "")("Unnamed indexes read back as the document's", () => {
  const DOCUMENT = `
Table events {
  id int [pk]
  kind varchar(20)
  at int
  who int
  indexes {
    kind
    (kind, at)
    (who, at) [unique]
    (at, kind, who)
  }
}
`;
  it.each(["postgres", "mysql"] as const)(
    "on %s, made by the CREATE script and by the ALTER script",
    async (engine) => {
      const document = parseDbml(DOCUMENT).schema;
      await empty(engine, DATABASE);
      const create = generateDdl(document, engine).sql;
      await run(engine, DATABASE, create);
      const made = await read(engine, DATABASE);
      expectSame(document, made, engine, create);
      await readsBackAs(engine, document);
      // An edit still shows: one index's parts change.
      const edited = parseDbml(DOCUMENT.replace("    (kind, at)\n", "    (kind, who)\n")).schema;
      const { after, script } = await applyTo(engine, edited);
      expectSame(edited, after, engine, script);
    },
    CASE_TIMEOUT_MS,
  );
});
