import { describe, expect, it } from "vitest";
import { statementTables, tableKey } from "./tableReferences";
import type { ImportDialect } from "./statementScanner";

const read = (text: string, dialect: ImportDialect = "postgres") => {
  const { creates, needs } = statementTables(text, dialect);
  return { creates: creates?.parts.join(".") ?? null, needs: needs.map((n) => n.parts.join(".")) };
};

describe("statementTables", () => {
  it.each([
    ["CREATE TABLE IF NOT EXISTS public.a (id int REFERENCES b (id), c_id int REFERENCES a (id))", "public.a", ["b"]],
    ['CREATE UNLOGGED TABLE "Odd ""name""" (id int)', 'Odd "name"', []],
    [
      "ALTER TABLE ONLY public.b ADD CONSTRAINT f FOREIGN KEY (a) REFERENCES sales.a (id)",
      null,
      ["public.b", "sales.a"],
    ],
    ["ALTER TABLE IF EXISTS ONLY b ADD PRIMARY KEY (id)", null, ["b"]],
    ["CREATE UNIQUE INDEX CONCURRENTLY i ON ONLY s.t USING btree ((lower(on_col)), x)", null, ["s.t"]],
    ["COMMENT ON COLUMN s.t.c IS 'quarvel_literal_0'", null, ["s.t"]],
    ["COMMENT ON TABLE t IS 'quarvel_literal_0'", null, ["t"]],
    // A name in a literal is no name.
    ["CREATE TABLE t (a text DEFAULT 'REFERENCES x')", "t", []],
  ])("%s", (text, creates, needs) => {
    expect(read(text)).toEqual({ creates, needs });
  });

  it("reads each dialect's quotes", () => {
    expect(
      read("CREATE TABLE `c` (`p_id` int, CONSTRAINT `f` FOREIGN KEY (`p_id`) REFERENCES `p` (`id`))", "mysql"),
    ).toEqual({ creates: "c", needs: ["p"] });
    expect(
      read(
        "ALTER TABLE [dbo].[o] WITH CHECK ADD CONSTRAINT [f] FOREIGN KEY ([c]) REFERENCES [sales].[c] ([id])",
        "mssql",
      ),
    ).toEqual({ creates: null, needs: ["dbo.o", "sales.c"] });
    expect(read("CREATE NONCLUSTERED INDEX [i] ON [dbo].[o] ([c])", "mssql")).toEqual({
      creates: null,
      needs: ["dbo.o"],
    });
  });
});

describe("tableKey", () => {
  it("folds names without quotes and fills in the default schema", () => {
    expect(tableKey(["T"], [false], "postgres")).toBe(tableKey(["public", "t"], [false, true], "postgres"));
    expect(tableKey(["T"], [true], "postgres")).not.toBe(tableKey(["t"], [false], "postgres"));
    expect(tableKey(["dbo", "t"], [true, true], "mssql")).toBe(tableKey(["t"], [false], "mssql"));
    // MySQL's qualifier is the database: the table alone counts.
    expect(tableKey(["shop", "t"], [false, false], "mysql")).toBe(tableKey(["t"], [false], "mysql"));
  });
});
