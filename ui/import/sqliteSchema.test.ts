import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Schema } from "../dbml";
import { OUTSIDE_SQLITE_DDL, sqliteSchemaText, withDependents } from "./sqliteSchema";

describe("sqliteSchemaText", () => {
  it("lists what the core would refuse, each at its line, and leaves the tables and indexes where they stand", () => {
    const text = [
      "PRAGMA foreign_keys=OFF;",
      "BEGIN TRANSACTION;",
      "CREATE TABLE [a;b] (id INTEGER PRIMARY KEY, note TEXT DEFAULT 'x;y'); -- a comment; with a semicolon",
      "INSERT INTO \"a;b\" VALUES (1, 'it''s; here');",
      "/* a block; comment */ CREATE UNIQUE INDEX i ON [a;b] (note);",
      "CREATE TRIGGER t AFTER INSERT ON [a;b] BEGIN",
      "  UPDATE [a;b] SET note = 'end;' WHERE id = new.id;",
      "  DELETE FROM [a;b] WHERE id < 0;",
      "END;",
      "CREATE TABLE sqlite_sequence(name,seq);",
      "alter table [a;b] add column c int;",
      "COMMIT;",
    ].join("\n");
    const { sql, skipped } = sqliteSchemaText(text);
    expect(skipped.map((s) => [s.line, s.statement.split("\n")[0]])).toEqual([
      [1, "PRAGMA foreign_keys=OFF;"],
      [2, "BEGIN TRANSACTION;"],
      [4, "INSERT INTO \"a;b\" VALUES (1, 'it''s; here');"],
      [6, "CREATE TRIGGER t AFTER INSERT ON [a;b] BEGIN"],
      [12, "COMMIT;"],
    ]);
    expect(skipped.every((s) => s.reason === OUTSIDE_SQLITE_DDL)).toBe(true);
    expect(skipped[3].statement.split("\n")).toHaveLength(4);
    // The rest is the file's own text, each statement at its line.
    const lines = sql.split("\n");
    expect(lines).toHaveLength(12);
    expect(lines[2]).toBe(text.split("\n")[2]);
    expect(lines[4]).toBe(text.split("\n")[4]);
    expect(lines[10]).toBe("alter table [a;b] add column c int;");
    expect(
      lines
        .filter((_, k) => ![2, 4, 10].includes(k))
        .join("")
        .trim(),
    ).toBe("");
  });

  it("keeps a trigger whole past the END of a CASE in its body", () => {
    const trigger = [
      "CREATE TRIGGER t AFTER UPDATE ON a BEGIN",
      "  UPDATE a SET kind = CASE WHEN new.n > 0 THEN 'up' ELSE 'down' END;",
      "  UPDATE a SET seen = CASE new.n WHEN 0 THEN CASE WHEN 1 THEN 1 END ELSE 2 END WHERE id = new.id;",
      "END;",
    ].join("\n");
    const { skipped } = sqliteSchemaText(
      `CREATE TABLE a (id INTEGER, n INTEGER, kind TEXT, seen INTEGER);\n${trigger}\nCREATE INDEX a_n ON a (n);`,
    );
    expect(skipped.map((s) => [s.line, s.statement])).toEqual([[2, trigger]]);
  });

  it("ends a trigger where SQLite does and evaluates each table after it", () => {
    // A column named end, an END with a comment before its semicolon, CREATE parted by a comment.
    const triggers = [
      "CREATE TRIGGER t1 AFTER INSERT ON a BEGIN UPDATE a SET n = new.end; SELECT end FROM a; END;",
      "CREATE TRIGGER t2 AFTER INSERT ON a BEGIN SELECT 1; END -- the last; of it\n;",
    ];
    const text = [
      'CREATE TABLE a (n INTEGER, "end" INTEGER);',
      triggers[0],
      "CREATE TABLE b (id INTEGER);",
      triggers[1],
      "CREATE /* a comment */ TABLE c (id INTEGER);",
      "create unique index c_id on c (id);",
    ].join("\n");
    const { sql, skipped } = sqliteSchemaText(text);
    expect(skipped.map((s) => [s.line, s.statement])).toEqual([
      [2, triggers[0]],
      [4, triggers[1]],
    ]);
    const lines = sql.split("\n");
    expect([lines[0], lines[2], lines[5], lines[6]]).toEqual(
      text.split("\n").filter((_, k) => [0, 2, 5, 6].includes(k)),
    );
  });

  it("leaves out SQLite's own tables, however written, and keeps the lines", () => {
    const text = [
      "CREATE TABLE sqlite_sequence(name,seq);",
      'CREATE TABLE IF NOT EXISTS "sqlite_stat1"(',
      "  tbl, idx, stat);",
      "CREATE TABLE t (note TEXT DEFAULT 'CREATE TABLE sqlite_x (a);');",
      "CREATE TABLE sqlite_t (a);",
    ].join("\n");
    const { sql } = sqliteSchemaText(text);
    expect(sql.split("\n").map((l) => l.trim())).toEqual(["", "", "", text.split("\n")[3], ""]);
  });

  it("changes nothing in a file of tables and indexes alone", () => {
    const text = "CREATE TABLE a (id INTEGER PRIMARY KEY); CREATE INDEX a_id ON a (id)";
    expect(sqliteSchemaText(text)).toEqual({ sql: text, skipped: [], dependents: [] });
  });
});

describe("the views and triggers of an SQLite script", () => {
  // Made into a database by tests/integration/sqlite_edits.sh too, whose test reads it back.
  const script = readFileSync(new URL("./fixtures/views-triggers.sqlite.sql", import.meta.url), "utf8");

  it("are each kept with the text SQLite keeps of it, as sqlite3 runs the script", () => {
    const rows = execFileSync(
      "sqlite3",
      [
        "-bail",
        "-json",
        ":memory:",
        "-cmd",
        script,
        "SELECT type, name, lower(tbl_name) AS on_, sql FROM sqlite_schema WHERE type IN ('view', 'trigger') ORDER BY name;",
      ],
      { encoding: "utf8" },
    );
    const kept = (JSON.parse(rows) as { type: "view" | "trigger"; name: string; on_: string; sql: string }[]).map(
      (r) => ({ kind: r.type, name: r.name, on: r.on_, sql: r.sql }),
    );
    expect(kept.map((d) => d.name)).toEqual([
      "A_z",
      "Items noted",
      "items_logged",
      "last",
      "log view",
      "log_view_insert",
      "up",
      "z_a",
    ]);
    const { dependents } = sqliteSchemaText(script);
    expect([...dependents].sort((a, b) => (a.name < b.name ? -1 : 1))).toEqual(kept);
  });

  it("are listed among what is not carried as a read lists them: under each table after the rest, then each view", () => {
    const schema = {
      tables: [{ name: "Items" }, { name: "log" }, { name: "z" }],
      notCarried: [{ table: "Items", kind: "check", name: "Items", what: "CHECK (n > 0)" }],
    } as unknown as Schema;
    const { notCarried } = withDependents(schema, sqliteSchemaText(script).dependents);
    expect(notCarried!.map((n) => [n.table, n.kind, n.name, n.what])).toEqual([
      ["Items", "check", "Items", "CHECK (n > 0)"],
      ["Items", "table", "Items", "TRIGGER Items noted"],
      ["Items", "table", "Items", "TRIGGER items_logged"],
      ["z", "table", "z", "TRIGGER A_z"],
      ["z", "table", "z", "TRIGGER z_a"],
      ["last", "table", "last", "VIEW last"],
      ["log view", "table", "log view", "VIEW log view"],
      ["log view", "table", "log view", "TRIGGER log_view_insert"],
      ["up", "table", "up", "VIEW up"],
    ]);
    expect(notCarried!.find((n) => n.what === "VIEW last")?.sql).toBe("CREATE VIEW [last] AS SELECT 1 AS one");
    expect(withDependents(schema, [])).toBe(schema);
  });
});
