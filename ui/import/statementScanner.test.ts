import { describe, expect, it } from "vitest";
import { fileLineOf, placeholderPrefix, scanStatements, type ImportDialect } from "./statementScanner";

const P = "quarvel_literal_";
const texts = (sql: string, dialect: ImportDialect = "postgres") =>
  scanStatements(sql, dialect, placeholderPrefix(sql)).records.map((r) => r.text);

describe("scanStatements", () => {
  it.each<[string, string, ImportDialect, string[]]>([
    [
      "a string",
      "CREATE TABLE a (b text DEFAULT 'x;y'); SELECT 1;",
      "postgres",
      [`CREATE TABLE a (b text DEFAULT '${P}0');`, "SELECT 1;"],
    ],
    ["a quoted name", 'CREATE TABLE "a;b" (c int); X;', "postgres", ['CREATE TABLE "a;b" (c int);', "X;"]],
    ["a backtick name", "CREATE TABLE `a;b` (c int); X;", "mysql", ["CREATE TABLE `a;b` (c int);", "X;"]],
    ["a bracket name", "CREATE TABLE [a;]]b] (c int); X;", "mssql", ["CREATE TABLE [a;]]b] (c int);", "X;"]],
    ["a line comment", "A -- x; y\n;B;", "postgres", ["A  \n;", "B;"]],
    ["a hash comment on MySQL", "A # x; y\n;B;", "mysql", ["A  \n;", "B;"]],
    ["a block comment", "A /* x; y */;B;", "postgres", ["A  ;", "B;"]],
    ["nested block comments", "A /* x /* y; */ z; */;B;", "postgres", ["A   ;", "B;"]],
    [
      "a dollar-quoted body",
      "CREATE FUNCTION f() AS $fn$ a; $$ b; $fn$;X;",
      "postgres",
      [`CREATE FUNCTION f() AS '${P}0';`, "X;"],
    ],
    ["an escaped MySQL quote", "A 'it\\'s; x';B;", "mysql", [`A '${P}0';`, "B;"]],
  ])("does not end a statement at a semicolon inside %s", (_, sql, dialect, expected) => {
    expect(texts(sql, dialect)).toEqual(expected);
  });

  it.each<[string, string, ImportDialect, string[]]>([
    ["a MySQL versioned comment", "A /*!50100 B */ C;", "mysql", ["A B C;"]],
    ["a MariaDB-only comment", "A /*M!100301 B*/ C;", "mysql", ["A B C;"]],
    ["an unversioned one", "A /*! B */;", "mysql", ["A B ;"]],
    ["a literal and a semicolon", "A /*!40101 B 'x */ y' */; C;", "mysql", [`A B '${P}0' ;`, "C;"]],
    ["a comment after one", "A /*!1 B */ /* C */;", "mysql", ["A B ;"]],
    ["one on PostgreSQL, a comment there", "A /*!1 B */;", "postgres", ["A ;"]],
  ])("reads the body of %s as SQL", (_, sql, dialect, expected) => {
    expect(texts(sql, dialect).map((t) => t.replace(/\s+/g, " "))).toEqual(expected);
  });

  it("takes a psql meta-command line as a statement of its own, never as the start of the next", () => {
    const sql = "\\restrict k1\n\nCREATE TABLE a (x int);\n  \\connect b\nCREATE TABLE c (y int);\n\\unrestrict k1\n";
    expect(texts(sql)).toEqual([
      "\\restrict k1",
      "CREATE TABLE a (x int);",
      "\\connect b",
      "CREATE TABLE c (y int);",
      "\\unrestrict k1",
    ]);
    // Elsewhere a backslash at the start of a line is the statement's own text.
    expect(texts("CREATE TABLE a (x int)\n\\g;", "mysql")).toEqual(["CREATE TABLE a (x int)\n\\g;"]);
  });

  it("keeps each statement's source text, comments included, and drops empty ones", () => {
    const sql = "-- head\nCREATE TABLE a (x int);\n;;\n/* only a comment */;\n  CREATE INDEX i ON a (x)  ";
    const { records } = scanStatements(sql, "postgres", P);
    expect(records.map((r) => [r.statement, r.text])).toEqual([
      ["-- head\nCREATE TABLE a (x int);", "CREATE TABLE a (x int);"],
      ["CREATE INDEX i ON a (x)", "CREATE INDEX i ON a (x)"],
    ]);
  });

  it("lengthens the placeholder prefix until the file does not contain it", () => {
    expect(placeholderPrefix("nothing here")).toBe(P);
    expect(placeholderPrefix(`-- ${P}\nx`)).toBe(`${P}_`);
    expect(placeholderPrefix(`'${P}' "${P}_"`)).toBe(`${P}__`);
    const sql = `CREATE TABLE ${P}x (a text DEFAULT 'v');`;
    const { records, literals } = scanStatements(sql, "postgres", placeholderPrefix(sql));
    expect(records[0].text).toBe(`CREATE TABLE ${P}x (a text DEFAULT '${P}_0');`);
    expect([...literals.keys()]).toEqual([`${P}_0`]);
  });

  it.each<[string, ImportDialect, string, string, string]>([
    ["a PostgreSQL E string", "postgres", "x E'a\\nb' y", "E'a\\nb'", "a\nb"],
    [
      "a PostgreSQL e string after a parenthesis",
      "postgres",
      "(e'\\x41\\101\\u00e9\\U0001F600\\%')",
      "e'\\x41\\101\\u00e9\\U0001F600\\%'",
      "AAé😀%",
    ],
    ["a PostgreSQL plain string, no escapes", "postgres", "x 'a\\nb'", "'a\\nb'", "a\\nb"],
    ["a word ending in E before a string", "postgres", "typE'a\\nb'", "'a\\nb'", "a\\nb"],
    [
      "a MySQL string",
      "mysql",
      "x 'it\\'s \\Z\\0\\%\\f\\u0041'",
      "'it\\'s \\Z\\0\\%\\f\\u0041'",
      "it's \x1a\0\\%fu0041",
    ],
    ["a doubled quote", "mssql", "x 'it''s'", "'it''s'", "it's"],
    ["an SQL Server N string", "mssql", "x N'x'", "N'x'", "x"],
    ["a dollar-quoted string", "postgres", "x $$it's$$", "$$it's$$", "it's"],
  ])("records %s with its source and decoded value", (_, dialect, sql, source, value) => {
    const { records, literals } = scanStatements(sql, dialect, P);
    expect(literals.get(`${P}0`)).toEqual({ sql: source, value });
    expect(records[0].text).toBe(sql.replace(source, `'${P}0'`));
  });

  it("numbers literals in the order they end", () => {
    const { literals } = scanStatements("a 'one'; b $t$ two $t$ 'three'", "postgres", P);
    expect([...literals].map(([k, v]) => [k, v.value])).toEqual([
      [`${P}0`, "one"],
      [`${P}1`, " two "],
      [`${P}2`, "three"],
    ]);
  });

  it("ends SQL Server statements at GO lines", () => {
    const sql = "CREATE TABLE a (x int)\nGO\n  go  -- done\r\nCREATE TABLE b (y int)\ngo\nGOTO x\n'GO\nGO'";
    expect(texts(sql, "mssql")).toEqual(["CREATE TABLE a (x int)", "CREATE TABLE b (y int)", `GOTO x\n'${P}0'`]);
    // Elsewhere GO is a word like any other.
    expect(texts("a\nGO\nb", "postgres")).toEqual(["a\nGO\nb"]);
  });

  it("reads an unclosed quote or comment to the end of the file", () => {
    expect(texts("A; B 'x; C")).toEqual(["A;", "B 'x; C"]);
    expect(texts("A; B /* x; C")).toEqual(["A;", "B"]);
  });

  it("finds the file line of each line of a statement, over comments and multi-line literals", () => {
    const sql = "-- one\n\nCREATE TABLE a (\n  x text DEFAULT 'l1\nl2\nl3',\n  /* c\n */ y int,\n  z int\n);";
    const [record] = scanStatements(sql, "postgres", P).records;
    expect(record.line).toBe(3);
    expect(record.text.split("\n")[4]).toBe("  z int");
    expect([1, 2, 3, 4, 5, 6].map((k) => fileLineOf(record, k))).toEqual([3, 4, 7, 8, 9, 10]);
  });
});
