import { describe, expect, it } from "vitest";
import { childSide, parentSide, tableId } from "./model";

describe("shared rules of the schema model", () => {
  it.each([
    [null, "users", "users"],
    ["public", "users", "users"],
    ["auth", "users", "auth.users"],
    ["Public", "users", "Public.users"],
    ["", "x", ".x"],
  ])("tableId(%j, %j) is %j", (schema, name, id) => {
    expect(tableId(schema, name)).toBe(id);
  });

  it.each([
    ["1-n", false, "to", "from"],
    ["1-n", true, "to", "from"],
    ["1-1", false, "to", "from"],
    ["1-1", true, "from", "to"],
    ["n-1", false, "from", "to"],
    ["n-1", true, "from", "to"],
    ["n-n", false, null, null],
  ] as const)("a %s reference (inline %s) has its child at %j", (cardinality, inline, child, parent) => {
    expect(childSide({ cardinality, inline })).toBe(child);
    expect(parentSide({ cardinality, inline })).toBe(parent);
  });
});
