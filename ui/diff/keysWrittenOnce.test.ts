// An imported schema as the document a person would write: each key once, and
// to the diff still the schema it was read as.
import { describe, expect, it } from "vitest";
import { keysWrittenOnce, parseDbml, printDbml, type Column, type Index, type Schema, type Table } from "../dbml";
import { diffSchemas } from "./diff";

describe("keysWrittenOnce", () => {
  // As the PostgreSQL reader gives them: every key an index under the server's name, one-column keys also flagged.
  const read = (dialect: "postgres" | "mysql") => {
    const primary = dialect === "mysql" ? "PRIMARY" : "links_pkey";
    const col = (name: string, flags: Partial<Column> = {}): Column => ({
      name,
      type: { raw: "int", base: "int", args: [], array: false },
      pk: false,
      notNull: true,
      unique: false,
      increment: false,
      ...flags,
    });
    const table = (name: string, columns: Column[], indexes: Index[]): Table => ({
      id: name,
      schema: null,
      name,
      columns,
      indexes,
      checks: [],
    });
    const schema: Schema = {
      tables: [
        table(
          "links",
          [
            col("a"),
            col("b"),
            col("code", { unique: true }),
            col("slug", { unique: true }),
            col("twice", { unique: true }),
          ],
          [
            { name: primary, parts: [{ column: "a" }, { column: "b" }], unique: true, pk: true, type: "btree" },
            {
              name: dialect === "mysql" ? "code" : "links_code_key",
              parts: [{ column: "code" }],
              unique: true,
              pk: false,
              type: "btree",
            },
            { name: "slug_once", parts: [{ column: "slug" }], unique: true, pk: false, type: "btree" },
            { name: "links_b", parts: [{ column: "b" }], unique: false, pk: false, type: "btree" },
            // Two keys of one column: the server's name, then the one it numbered past it.
            ...[
              dialect === "mysql" ? "twice" : "links_twice_key",
              dialect === "mysql" ? "twice_2" : "links_twice_key1",
            ].map((name): Index => ({ name, parts: [{ column: "twice" }], unique: true, pk: false, type: "btree" })),
          ],
        ),
        table(
          "users",
          [col("id", { pk: true, increment: true })],
          [
            {
              name: dialect === "mysql" ? "PRIMARY" : "users_pkey",
              parts: [{ column: "id" }],
              unique: true,
              pk: true,
              type: "btree",
            },
          ],
        ),
        table(
          "named",
          [col("id", { pk: true })],
          [{ name: "named_key", parts: [{ column: "id" }], unique: true, pk: true, type: "btree" }],
        ),
      ],
      refs: [],
      enums: [],
      groups: [],
    };
    return schema;
  };

  it.each(["postgres", "mysql"] as const)(
    "%s: a read writes each key once, under a name only of its own",
    (dialect) => {
      const text = printDbml(keysWrittenOnce(read(dialect), dialect));
      // One primary key per table, in one place.
      expect(text.match(/\bpk\b/g)).toHaveLength(3);
      expect(text).toContain("(a, b) [pk, type: btree]");
      expect(text).toContain("id int [pk, not null, increment]");
      expect(text).toContain("id [pk, name: 'named_key', type: btree]");
      expect(text).toContain("id int [not null]\n");
      // The server's name for a unique key goes with its index; a name of the key's own stays.
      expect(text).toContain("code int [not null, unique]");
      expect(text).not.toMatch(/links_code_key|name: 'code'|PRIMARY|_pkey/);
      expect(text).toContain("slug int [not null]\n");
      expect(text).toContain("slug [unique, name: 'slug_once', type: btree]");
      expect(text).toContain("b [name: 'links_b', type: btree]");
      expect(text).toContain("twice int [not null]\n");
      expect(text).toContain("twice [unique, type: btree]");
      expect(text).toMatch(/twice \[unique, name: '(?:links_twice_key1|twice_2)', type: btree\]/);
    },
  );

  it.each(["postgres", "mysql"] as const)("%s: the document it gives is the read, to the diff", (dialect) => {
    const schema = read(dialect);
    const { schema: document } = parseDbml(printDbml(keysWrittenOnce(schema, dialect)));
    expect(diffSchemas(schema, document, dialect)).toEqual([]);
  });
});
