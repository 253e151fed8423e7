import { describe, expect, it } from "vitest";
import { databaseName, mayApplyPartly } from "./applyRules";

describe("mayApplyPartly", () => {
  const pg = (sql: string) => mayApplyPartly("postgres", sql);

  it("warns for every MySQL script, which commits statement by statement", () => {
    expect(mayApplyPartly("mysql", "ALTER TABLE t ADD c int;")).toBe(true);
  });

  it.each([
    ["one block", "BEGIN;\nALTER TABLE t ADD c int;\nCOMMIT;\n", false],
    ["two blocks", "BEGIN;\nALTER TYPE e ADD VALUE 'x';\nCOMMIT;\nBEGIN;\nALTER TABLE t ADD c e;\nCOMMIT;\n", true],
    ["two blocks, any case and no blanks", "begin;commit ;BeGiN ;x;COMMIT;", true],
    ["in a string", "BEGIN;\nCOMMENT ON TABLE t IS 'COMMIT; BEGIN;';\nCOMMIT;\n", false],
    ["in a string with a doubled quote", "COMMENT ON TABLE t IS 'it''s COMMIT; BEGIN;';", false],
    ["in a quoted name", 'ALTER TABLE "COMMIT; BEGIN;" ADD c int;', false],
    ["in a line comment", "BEGIN;\n-- COMMIT; BEGIN;\nCOMMIT;\n", false],
    ["in a block comment", "BEGIN;\n/* COMMIT;\nBEGIN; */\nCOMMIT;\n", false],
    ["inside a longer word", "XCOMMIT; BEGIN;", false],
    ["split by a comment", "COMMIT;/* note */BEGIN;", true],
  ])("PostgreSQL script, %s", (_, sql, expected) => {
    expect(pg(sql)).toBe(expected);
  });
});

describe("databaseName", () => {
  it.each([
    [{ kind: "postgres", database: "shop", path: "/ignored.db" }, "shop"],
    [{ kind: "sqlite", database: "ignored", path: "/srv/data/app.sqlite3" }, "app.sqlite3"],
    [{ kind: "sqlite", database: "", path: "C:\\data\\prod.db" }, "prod.db"],
  ] as const)("of %o is %s", (profile, expected) => {
    expect(databaseName(profile)).toBe(expected);
  });
});
