import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { sqliteLeadingPieces, sqlitePieces, sqliteStatements } from "./sqliteText";

const statementsOf = (text: string) => sqliteStatements(text).map((s) => text.slice(s.from, s.to));

/** What the sqlite3 shell keeps of a script: the schema's rows, and each trigger's and view's text. */
const sqlite3 = (args: string[]) =>
  execFileSync("sqlite3", ["-bail", ":memory:", ...args, "SELECT type, name, tbl_name, sql FROM sqlite_schema;"], {
    encoding: "utf8",
  });

describe("sqliteStatements", () => {
  // Each script as SQLite's shell splits it: a trigger ends at the END that follows a semicolon of its body.
  const cases: [string, string[]][] = [
    [
      "a column named end ends no trigger, read through new. or bare",
      [
        'CREATE TABLE t (a, "end", b);',
        "CREATE TRIGGER t1 AFTER INSERT ON t BEGIN UPDATE t SET a = new.end; UPDATE t SET b = 2; END;",
        "CREATE TRIGGER t2 AFTER INSERT ON t BEGIN UPDATE t SET a = 1 WHERE end; SELECT end FROM t; END;",
      ],
    ],
    [
      "a comment between the END and its semicolon",
      [
        "CREATE TABLE t (a);",
        "CREATE TRIGGER t1 AFTER INSERT ON t BEGIN SELECT 1; END /* not; yet */ ;",
        "CREATE INDEX t_a ON t (a);",
      ],
    ],
    [
      "CASE in a body, nested, and BEGIN or END in strings and comments",
      [
        "CREATE TABLE t (a, b);",
        "CREATE TEMP TRIGGER t1 AFTER UPDATE ON t BEGIN\n  UPDATE t SET a = CASE WHEN new.a > 0 THEN 'BEGIN;' ELSE CASE b WHEN 1 THEN 'END;' END END;\n" +
          "  -- END;\n  /* BEGIN; END; */ SELECT 'x;'; END;",
        "CREATE TEMPORARY TRIGGER t2 BEFORE DELETE ON t BEGIN SELECT RAISE(ABORT, 'no;end'); END;",
      ],
    ],
    [
      "words that only look like a trigger's",
      [
        'CREATE TABLE [trigger] (begin, end, [case], "create");',
        "CREATE VIEW v AS SELECT begin, end FROM [trigger];",
        'SELECT CASE WHEN end THEN 1 END FROM "trigger";',
        "EXPLAIN CREATE TRIGGER t1 AFTER INSERT ON [trigger] BEGIN SELECT 1; END;",
      ],
    ],
    [
      "names past ASCII and a number run into a name",
      [
        "CREATE TABLE caf\u00e9 (\u00e9end, x);",
        "CREATE TRIGGER t1 AFTER INSERT ON caf\u00e9 BEGIN UPDATE caf\u00e9 SET x = new.\u00e9end; SELECT 1end; END;",
      ],
    ],
  ];

  it.each(cases)("%s", (_, statements) => {
    const text = `-- a script\n${statements.join("\n;\n  ")}\n`;
    expect(statementsOf(text)).toEqual(statements);
  });

  it("cuts each statement so that sqlite3 runs it alone and keeps what the whole script makes", () => {
    // The last case's 1end only fails when a trigger fires; run with each statement a command of its own.
    for (const [, statements] of cases.slice(0, 4)) {
      const text = statements.join("\n");
      const alone = statementsOf(text).flatMap((s) => ["-cmd", s]);
      expect(sqlite3(alone)).toBe(sqlite3(["-cmd", text]));
    }
  });

  it("leaves out blank statements and ends the last at the text's end", () => {
    const text = " ; ;\n/* only a comment */ ;SELECT 1;;  SELECT 'a;b' -- open";
    expect(statementsOf(text)).toEqual(["SELECT 1;", "SELECT 'a;b' -- open"]);
    expect(statementsOf("CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END")).toHaveLength(1);
    expect(statementsOf("")).toEqual([]);
  });
});

describe("sqlitePieces", () => {
  it("reads names, strings and comments as SQLite does and gives the text back", () => {
    const text =
      'SELECT "a ""b""", `c``d`, [e "f"], \'g \'\'h\'\' "i"\', caf\u00e9\u00a0x, $v, 1.5e3, 1end -- c "j"\n/* k\n*/.';
    const pieces = sqlitePieces(text);
    expect(pieces.map((p) => p.text).join("")).toBe(text);
    expect(pieces.filter((p) => p.kind !== "space" && p.text !== ",").map((p) => [p.kind, p.name, p.bare])).toEqual([
      ["name", "SELECT", true],
      ["name", 'a "b"', undefined],
      ["name", "c`d", undefined],
      ["name", 'e "f"', undefined],
      ["other", undefined, undefined],
      // A no-break space is part of a name to SQLite.
      ["name", "caf\u00e9\u00a0x", true],
      ["other", undefined, undefined],
      ["name", "v", true],
      ["other", undefined, undefined],
      ["other", undefined, undefined],
      ["comment", undefined, undefined],
      ["comment", undefined, undefined],
      ["other", undefined, undefined],
    ]);
  });

  it("runs an open quote or comment to the text's end", () => {
    for (const text of ["'a", '"a', "`a", "[a", "/* a"]) expect(sqlitePieces(`x ${text}`)).toHaveLength(3);
    expect(sqlitePieces('"a').at(-1)).toEqual({ kind: "name", text: '"a', name: "a" });
  });

  it("gives a statement's first pieces past blanks and comments", () => {
    const text = "; /* c */ CREATE -- d\n TEMP\tTRIGGER [x y]";
    expect(sqliteLeadingPieces(text, 1, 3).map((p) => p.text)).toEqual(["CREATE", "TEMP", "TRIGGER"]);
    expect(sqliteLeadingPieces(text, 1, 9).map((p) => p.name)).toEqual(["CREATE", "TEMP", "TRIGGER", "x y"]);
  });
});
