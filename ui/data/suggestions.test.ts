import { describe, expect, it } from "vitest";
import { parseDbml } from "../dbml";
import type { ColumnStats } from "./commands";
import { profileSuggestions } from "./suggestions";

const DBML = `Table users {
  id integer [pk]
  email varchar(255)
  nick varchar(255)
  tags varchar(255)[]
  status text [not null]
  code varchar
  handle varchar(n)
  login text [unique]
}

Table members {
  org_id integer [pk]
  user_id integer [pk]
}

Table keyed {
  a integer
  b integer
  c integer
  d integer
  indexes {
    a [unique]
    (b, c) [unique]
    \`lower(d)\` [unique]
  }
}

Table sales.orders {
  id integer
  indexes {
    id [pk]
  }
}
`;

const { schema, diagnostics } = parseDbml(DBML);

/** Statistics of one column; by default a full sample with no NULL, mostly repeated values and no length. */
function stats(column: string, rowCount: number, more: Partial<ColumnStats> = {}): ColumnStats {
  return { column, rowCount, nullCount: 1, distinctCount: rowCount > 1 ? 2 : 1, maxLength: null, ...more };
}

function codes(table: string, list: ColumnStats[]): string[] {
  return profileSuggestions(schema, new Map([[table, list]])).map((d) => `${d.column} ${d.code}`);
}

describe("profileSuggestions", () => {
  it("reads the fixture without errors", () => {
    expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  });

  it("writes the column, the rule, the sample size without grouping, and the column name's span", () => {
    const [found] = profileSuggestions(schema, new Map([["users", [stats("email", 5000, { nullCount: 0 })]]]));
    expect(found).toEqual({
      code: "QVL101",
      severity: "info",
      table: "users",
      column: "email",
      span: schema.tables[0]!.columns[1]!.src!.name,
      message: "email: NULL がないため NOT NULL の候補です（サンプル 5000 行での提案）",
    });
    expect(DBML.slice(found!.span!.from, found!.span!.to)).toBe("email");
  });

  it.each<[string, string, ColumnStats, string[]]>([
    ["an empty sample gives nothing", "users", stats("email", 0, { nullCount: 0, distinctCount: 0 }), []],
    ["a column the document lacks is ignored", "users", stats("renamed", 100, { nullCount: 0 }), []],
    [
      "NOT NULL and UNIQUE, in that order",
      "users",
      stats("email", 100, { nullCount: 0, distinctCount: 100 }),
      ["email QVL101", "email QVL104"],
    ],
    ["a NOT NULL column is not asked to be NOT NULL", "users", stats("status", 100, { nullCount: 0 }), []],
    ["a primary-key column never gets NOT NULL", "users", stats("id", 100, { nullCount: 0, distinctCount: 2 }), []],
    ["nor does one of a primary-key index", "sales.orders", stats("id", 100, { nullCount: 0, distinctCount: 2 }), []],
    ["a unique column is already unique", "users", stats("login", 100, { nullCount: 1, distinctCount: 100 }), []],
    [
      "the only primary-key column is already unique",
      "users",
      stats("id", 100, { nullCount: 0, distinctCount: 100 }),
      [],
    ],
    [
      "a one-column primary-key index is already unique",
      "sales.orders",
      stats("id", 10, { nullCount: 0, distinctCount: 10 }),
      [],
    ],
    [
      "each column of a two-column primary key can be UNIQUE",
      "members",
      stats("org_id", 10, { nullCount: 0, distinctCount: 10 }),
      ["org_id QVL104"],
    ],
    [
      "a one-column unique index makes it unique",
      "keyed",
      stats("a", 10, { nullCount: 0, distinctCount: 10 }),
      ["a QVL101"],
    ],
    [
      "a two-column unique index does not",
      "keyed",
      stats("b", 10, { nullCount: 0, distinctCount: 10 }),
      ["b QVL101", "b QVL104"],
    ],
    [
      "an expression index never counts",
      "keyed",
      stats("d", 10, { nullCount: 0, distinctCount: 10 }),
      ["d QVL101", "d QVL104"],
    ],
    ["a NULL rules out UNIQUE", "users", stats("nick", 10, { nullCount: 1, distinctCount: 9 }), []],
  ])("%s", (_, table, entry, expected) => {
    expect(codes(table, [entry])).toEqual(expected);
  });

  it.each([
    ["1 value in 100 rows", 100, 1, true],
    ["1 value in 99 rows", 99, 1, false],
    ["16 values in 10000 rows", 10000, 16, true],
    ["17 values in 10000 rows", 10000, 17, false],
    ["no value at all", 10000, 0, false],
  ])("enum candidate with %s: %s", (_, rowCount, distinctCount, found) => {
    const list = codes("users", [stats("status", rowCount, { nullCount: 0, distinctCount })]);
    expect(list).toEqual(found ? ["status QVL102"] : []);
  });

  it.each([
    ["varchar(255), longest 63", "email", 63, true],
    ["varchar(255), longest 64", "email", 64, false],
    ["an array of varchar(255)", "tags", 3, false],
    ["varchar without a limit", "code", 3, false],
    ["a limit that is no number", "handle", 3, false],
    ["a text column", "login", 3, false],
    ["no length in the statistics", "email", null, false],
  ])("oversized varchar with %s: %s", (_, column, maxLength, found) => {
    const list = codes("users", [stats(column, 100, { maxLength })]);
    expect(list).toEqual(found ? [`${column} QVL103`] : []);
  });

  it("keeps document order over tables and the received order within one", () => {
    const found = profileSuggestions(
      schema,
      new Map([
        ["keyed", [stats("c", 10, { nullCount: 0 }), stats("a", 10, { nullCount: 0 })]],
        ["users", [stats("email", 10, { nullCount: 0 })]],
      ]),
    );
    expect(found.map((d) => `${d.table}.${d.column}`)).toEqual(["users.email", "keyed.c", "keyed.a"]);
  });
});
