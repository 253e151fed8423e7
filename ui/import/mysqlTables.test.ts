import { describe, expect, it } from "vitest";
import { importableTable } from "./mysqlTables";

describe("importableTable", () => {
  it.each([
    [
      "a comment whose escaped quote is followed by a parenthesis and a comma",
      "CREATE TABLE `t` (\n  `a` int COMMENT 'it\\'s ), b',\n  `b` int INVISIBLE\n) ENGINE=Aria COMMENT='x\\')';",
      "CREATE TABLE `t` (\n  `a` int COMMENT 'it\\'s ), b',\n  `b` int INVISIBLE\n)  COMMENT='x\\')';",
    ],
    [
      "a backslash closing a string",
      "CREATE TABLE `t` (\n  `a` varchar(2) DEFAULT '\\\\' WITHOUT SYSTEM VERSIONING\n) ROW_FORMAT=DYNAMIC;",
      "CREATE TABLE `t` (\n  `a` varchar(2) DEFAULT '\\\\'  \n)  ;",
    ],
    [
      "a period, with the row start and end of a versioned table",
      "CREATE TABLE `t` (\n  `s` date NOT NULL,\n  `e` date NOT NULL,\n  PERIOD FOR `p` (`s`, `e`)\n);",
      "CREATE TABLE `t` (\n  `s` date NOT NULL,\n  `e` date NOT NULL \n\n);",
    ],
  ])("keeps the table whole: %s", (_what, sql, importable) => {
    expect(importableTable(sql)).toBe(importable);
  });
});

describe("importableTable on a key made apart from its table", () => {
  it.each([
    ["CREATE INDEX i ON t (a) IGNORED;", "CREATE INDEX i ON t (a)  ;"],
    ["CREATE UNIQUE INDEX i ON t (a(4)) COMMENT 'c' NOT IGNORED;", "CREATE UNIQUE INDEX i ON t (a(4)) COMMENT 'c'  ;"],
    ["ALTER TABLE t ADD KEY (a) IGNORED, ADD PRIMARY KEY (b);", "ALTER TABLE t ADD KEY (a)  , ADD PRIMARY KEY (b);"],
    // A column may be named ignored: only the word after a key's columns is the key's.
    ["ALTER TABLE t ADD ignored int, ADD KEY (ignored);", "ALTER TABLE t ADD ignored int, ADD KEY (ignored);"],
    ["ALTER TABLE t CHANGE a ignored int;", "ALTER TABLE t CHANGE a ignored int;"],
  ])("takes out the key's IGNORED, never a column named so: %s", (sql, importable) => {
    expect(importableTable(sql)).toBe(importable);
  });
});
