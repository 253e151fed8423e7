import { describe, expect, it } from "vitest";
import { parseDbml } from "../dbml";
import { sqlCompletionSchema } from "./sqlEditor";

const namesOf = (dbml: string) => sqlCompletionSchema(parseDbml(dbml).schema);

describe("sqlCompletionSchema", () => {
  it("lists tables without a schema under their name and the others under their schema", () => {
    expect(
      namesOf(`Table users {
  id int
  email text
}
Table sales.orders {
  id int
  total numeric
}
Table sales.items {
  sku text
}
Table public.tags {
  name text
}`),
    ).toEqual({
      users: ["id", "email"],
      sales: { orders: ["id", "total"], items: ["sku"] },
      public: { tags: ["name"] },
    });
  });

  it.each([
    [
      "a schema replaces an earlier table of its name",
      "Table sales {\n  a int\n}\nTable sales.orders {\n  b int\n}",
      { sales: { orders: ["b"] } },
    ],
    [
      "a later table replaces a schema of its name",
      "Table sales.orders {\n  b int\n}\nTable sales {\n  a int\n}",
      { sales: ["a"] },
    ],
  ])("%s", (_, dbml, expected) => {
    expect(namesOf(dbml)).toEqual(expected);
  });
});
