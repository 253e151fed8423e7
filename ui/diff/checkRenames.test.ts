import { describe, expect, it } from "vitest";
import type { Dialect } from "../dbml";
import { checkAcrossRenames } from "./checkRenames";
import { diffSchemas } from "./diff";
import { migrationSql } from "./migration";
import { schemaOf, summary } from "./testing";

describe("a check's expression across column renames", () => {
  const renames = new Map([
    ["c", "c2"],
    ["Qty", "amount due"],
  ]);
  it.each<[string, Dialect, string | undefined]>([
    ["c > 0", "postgres", "c2 > 0"],
    ["C > 0 AND cc > c", "postgres", "c2 > 0 AND cc > c2"],
    ['"c" > 0', "postgres", '"c2" > 0'],
    // A quoted name is the name as written: "C" is another column on PostgreSQL.
    ['"C" > 0', "postgres", undefined],
    ['"Qty" > 0', "postgres", '"amount due" > 0'],
    // A bare Qty folds to qty, which is not renamed.
    ["Qty > 0", "postgres", undefined],
    ["Qty > 0", "mysql", "`amount due` > 0"],
    ["`c` > 0", "mysql", "`c2` > 0"],
    ["[c] > 0 AND `c` < 9", "sqlite", "[c2] > 0 AND `c2` < 9"],
    // Strings, functions, types and qualified names are not the column.
    ["c <> 'c' AND c(1) > 0", "postgres", "c2 <> 'c' AND c(1) > 0"],
    ["x::c > '' AND t.c > 0", "postgres", undefined],
    ["c <> 'it''s c'", "sqlite", "c2 <> 'it''s c'"],
    ["c <> \"c\" AND c <> '\\' c'", "mysql", "c2 <> \"c\" AND c2 <> '\\' c'"],
    ["d > 0", "postgres", undefined],
    ["c > 0", "mssql", undefined],
  ])("%s on %s", (expression, dialect, expected) => {
    expect(checkAcrossRenames(expression, renames, dialect)).toBe(expected);
  });
});

describe("checks naming a renamed column", () => {
  const before = `Table t {
  id int [pk]
  c int
  d int
  note text
  checks {
    \`c < 100 AND note <> 'c'\` [name: 'c_small']
    \`c <> d\` [name: 'c_not_d']
  }
}`;
  const after = before.replace(/\bc\b(?!')/g, "c2").replace("'c2'", "'c'");
  const renames = [{ table: "t", from: "c", to: "c2" }];

  it.each<Dialect>(["postgres", "mysql", "sqlite"])("keep their names through the rename on %s", (dialect) => {
    const target = schemaOf(after);
    const changes = diffSchemas(schemaOf(before), target, dialect, { renames });
    expect(changes.map(summary)).toEqual(["column rename t.c→c2"]);
    expect(migrationSql(changes, dialect, target).sql).not.toMatch(/CHECK|DROP/);
  });

  it("are made again where the server is not known to rewrite them", () => {
    const changes = diffSchemas(schemaOf(before), schemaOf(after), "mssql", { renames });
    expect(changes.map(summary)).toContain("check alter t.c_small");
  });

  it("are changed when the expression changes beyond the rename, the record holding the check as it was", () => {
    const edited = after.replace("c2 < 100", "c2 < 200");
    const changes = diffSchemas(schemaOf(before), schemaOf(edited), "postgres", { renames });
    expect(changes.map(summary)).toEqual(["column rename t.c→c2", "check alter t.c_small"]);
    expect(changes[1].before).toMatchObject({ expression: "c < 100 AND note <> 'c'" });
  });

  // Their names are made of the expression or the column, which the rename changes.
  it("are made again under their new names when unnamed or a column's", () => {
    const unnamed = (c: string) =>
      `Table t {\n  id int [pk]\n  ${c} int [check: \`${c} > 0\`]\n  checks { \`${c} < 9\` }\n}`;
    const target = schemaOf(unnamed("c2"));
    const changes = diffSchemas(schemaOf(unnamed("c")), target, "postgres", { renames });
    expect(changes.map(summary)).toEqual([
      "column rename t.c→c2",
      "column alter t.c2",
      "check drop t.c < 9",
      "check add t.c2 < 9",
    ]);
  });
});
