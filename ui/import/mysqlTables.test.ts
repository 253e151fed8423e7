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
