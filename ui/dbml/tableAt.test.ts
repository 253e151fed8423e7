import { describe, expect, it } from "vitest";
import { tableIdAt } from "./tableAt";

const TEXT = `Enum status {
  active
}

Table users {
  id int
  note text [note: 'Table fake { }']
}

Table billing."Pay Slips" as P [headercolor: #fff] {
  id int [
}

Ref: users.id > P.id
`;

describe("the Table block around a position", () => {
  const at = (marker: string, shift = 0) => TEXT.indexOf(marker) + shift;
  it.each<[string, number, string | null]>([
    ["inside an enum", at("active"), null],
    ["on the Table keyword", at("Table users"), "users"],
    ["inside the block, past a string holding braces", at("note text") + 30, "users"],
    ["on the closing brace", at("}\n\nTable billing"), "users"],
    ["between blocks", at("\n\nTable billing") + 1, null],
    ["in a quoted, schema-qualified table with settings and an open list", at("id int [\n}") + 7, "billing.Pay Slips"],
    ["after the last block", at("Ref:"), null],
  ])("%s", (_name, offset, id) => {
    expect(tableIdAt(TEXT, offset)).toBe(id);
  });

  it("runs an unclosed block to the end of the text", () => {
    expect(tableIdAt("Table a {\n  id int\n\nTable b {\n  id int\n}\n", 30)).toBe("a");
  });
});
