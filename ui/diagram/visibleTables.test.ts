import { describe, expect, it } from "vitest";
import { ref, schema, table } from "./testSchema";
import { visibleTableIds } from "./visibleTables";

describe("visibleTableIds", () => {
  const s = schema(
    [table("a"), table("b"), table("c"), table("d"), table("e")],
    [ref("a.id", "n-1", "a.id"), ref("a.id", "n-1", "b.id"), ref("c.id", "n-1", "b.id"), ref("d.id", "n-1", "c.id")],
  );
  it.each<[string, string | null, number, string[] | null, string[]]>([
    ["a view keeps the listed tables that exist, in list order", "a", 2, ["c", "gone", "a"], ["c", "a"]],
    ["an empty view shows nothing", null, 0, [], []],
    ["depth 0 shows every table", "a", 0, null, ["a", "b", "c", "d", "e"]],
    ["no selection shows every table", null, 2, null, ["a", "b", "c", "d", "e"]],
    ["depth 1 around a self-referencing table: itself and its neighbour", "a", 1, null, ["a", "b"]],
    ["depth 2 walks references in both directions", "a", 2, null, ["a", "b", "c"]],
    ["depth 1 from the middle reaches both sides", "c", 1, null, ["c", "b", "d"]],
    ["a selected id naming no table yields only that id", "ghost", 2, null, ["ghost"]],
  ])("%s", (_, selected, depth, view, expected) => {
    expect([...visibleTableIds(s, selected, depth, view)]).toEqual(expected);
  });
});
