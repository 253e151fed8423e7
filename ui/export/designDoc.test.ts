import { describe, expect, it } from "vitest";
import { parseDbml, type Schema } from "../dbml";
import { defaultSidecar } from "../dbml/sidecar";
import { buildDesignDoc, endpointLabel } from "./designDoc";

function schemaOf(text: string): Schema {
  const { schema, diagnostics } = parseDbml(text);
  expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  return schema;
}

const AT = new Date(2024, 0, 2, 3, 4, 59).toISOString();
const build = (text: string, doc?: object, lint?: Parameters<typeof buildDesignDoc>[2]["lint"]) =>
  buildDesignDoc(schemaOf(text), { doc: doc as never }, { generatedAt: AT, lint });

describe("buildDesignDoc", () => {
  it("falls back to DB 設計書 and empty fields without a Project block or settings", () => {
    const model = build("Table t {\n  id int\n}");
    expect(model.cover).toEqual({
      title: "DB 設計書",
      system: "",
      docNumber: "",
      version: "",
      author: "",
      generatedAt: "2024-01-02 03:04",
      dialect: "",
      note: "",
    });
    expect(model.revisions).toEqual([]);
    expect(model.lint).toBeUndefined();
  });

  it("takes the cover from the settings, keeping a present empty value, and the project otherwise", () => {
    const text = "Project shop {\n  database_type: 'MySQL'\n  Note: 'About'\n}\nTable t {\n  id int\n}";
    const revisions = [{ version: "1", date: "2024-01-01", author: "A", summary: "S" }];
    expect(build(text, { system: "", author: "Ann", revisions }).cover).toMatchObject({
      title: "shop 設計書",
      system: "",
      author: "Ann",
      dialect: "mysql",
      note: "About",
    });
    expect(build(text, { revisions }).revisions).toEqual(revisions);
    expect(build(text, { title: "Custom" }).cover).toMatchObject({ title: "Custom", system: "shop" });
  });

  it("reads relations from the referencing table to the referenced one", () => {
    const model = build(`
Table users {
  id int [pk]
}
Table posts {
  id int [pk]
  user_id int
}
Table tags {
  id int [pk]
}
Ref: users.id < posts.user_id [delete: cascade]
Ref: posts.id <> tags.id
`);
    const manyToOne = model.relations.find((r) => r.cardinality === "n-1")!;
    const manyToMany = model.relations.find((r) => r.cardinality === "n-n")!;
    expect(manyToOne).toEqual({
      name: "",
      from: { table: "posts", columns: ["user_id"] },
      to: { table: "users", columns: ["id"] },
      cardinality: "n-1",
      onDelete: "cascade",
      onUpdate: "",
    });
    expect(manyToMany).toMatchObject({
      from: { table: "posts", columns: ["id"] },
      to: { table: "tags", columns: ["id"] },
      cardinality: "n-n",
    });
    const posts = model.tables[1]!;
    expect(posts.columns.find((c) => c.name === "user_id")!.references).toEqual([{ table: "users", columns: ["id"] }]);
    expect(posts.columns.find((c) => c.name === "id")!.references).toEqual([]);
    // In the schema's reference order.
    expect(posts.outgoing).toEqual([manyToMany, manyToOne]);
    expect(model.tables[0]!.incoming).toEqual([manyToOne]);
  });

  it("pairs composite reference columns by position; a self-reference is both outgoing and incoming", () => {
    const model = build(`
Table p {
  x int
  y int
  parent int
  indexes {
    (x, y) [pk]
  }
}
Table c {
  a int
  b int
}
Ref: c.(a, b) > p.(x, y)
Ref: p.parent > p.x
`);
    const [c, p] = [model.tables[1]!, model.tables[0]!];
    expect(c.columns.map((col) => col.references)).toEqual([
      [{ table: "p", columns: ["x"] }],
      [{ table: "p", columns: ["y"] }],
    ]);
    expect(endpointLabel(c.outgoing[0]!.from)).toBe("c.(a, b)");
    const self = model.relations.find((r) => r.from.table === "p")!;
    expect(p.outgoing).toContain(self);
    expect(p.incoming).toContain(self);
    // Columns of a primary-key index count as key and not null.
    expect(p.columns.slice(0, 2).map((col) => [col.pk, col.notNull])).toEqual([
      [true, true],
      [true, true],
    ]);
  });

  it("describes columns, indexes, checks and groups", () => {
    const model = build(`
Table t [note: 'Table note'] {
  id int [pk, increment]
  code varchar(10, 2) [unique, note: 'Code']
  label text [default: 'it\\'s', check: \`length(label) > 0\`]
  flag boolean [default: true]
  n int [default: \`1 + 1\`]
  email text
  indexes {
    email [unique, name: 'by_email', type: hash, note: 'Fast']
    \`lower(label)\`
  }
  checks {
    \`n > 0\` [name: 'positive']
  }
}
TableGroup a {
  t
}
TableGroup b {
  t
}
Table lonely {
  id int
}
`);
    const [t, lonely] = model.tables;
    expect(t!.groups).toEqual(["a", "b"]);
    expect(lonely!.groups).toEqual([]);
    expect(t!.description).toBe("Table note");
    expect(
      t!.columns.map((c) => [
        c.no,
        c.name,
        c.type,
        c.size,
        c.pk,
        c.notNull,
        c.unique,
        c.default,
        c.increment,
        c.description,
      ]),
    ).toEqual([
      [1, "id", "int", "", true, true, false, "", true, ""],
      [2, "code", "varchar(10, 2)", "10, 2", false, false, true, "", false, "Code"],
      [3, "label", "text", "", false, false, false, "'it''s'", false, ""],
      [4, "flag", "boolean", "", false, false, false, "true", false, ""],
      [5, "n", "int", "", false, false, false, "1 + 1", false, ""],
      [6, "email", "text", "", false, false, true, "", false, ""],
    ]);
    expect(t!.indexes).toEqual([
      { name: "by_email", parts: ["email"], pk: false, unique: true, type: "hash", note: "Fast" },
      { name: "", parts: ["`lower(label)`"], pk: false, unique: false, type: "", note: "" },
    ]);
    expect(t!.checks).toEqual([
      { name: "positive", expression: "n > 0" },
      { name: "label", expression: "length(label) > 0" },
    ]);
    expect(model.er.groups).toEqual([
      { name: "a", tables: ["t"], note: "" },
      { name: "b", tables: ["t"], note: "" },
    ]);
  });

  it("copies enums and keeps the lint fields it needs", () => {
    const model = build("Enum e {\n  a [note: 'first']\n  b\n}\nTable t {\n  id int\n}", undefined, [
      { code: "QVL001", severity: "warning", message: "m", table: "t", column: "id", span: { from: 0, to: 1 } },
      { code: "QVL002", severity: "info", message: "n" },
    ]);
    expect(model.enums).toEqual([
      {
        id: "e",
        values: [
          { name: "a", note: "first" },
          { name: "b", note: "" },
        ],
      },
    ]);
    expect(model.lint).toEqual([
      { code: "QVL001", severity: "warning", message: "m", table: "t" },
      { code: "QVL002", severity: "info", message: "n" },
    ]);
  });

  it("is not changed by later edits of its inputs", () => {
    const schema = schemaOf("Table t {\n  id int [pk]\n}\nTableGroup g {\n  t\n}");
    const sidecar = { ...defaultSidecar(), doc: { revisions: [{ version: "1", date: "", author: "", summary: "" }] } };
    const model = buildDesignDoc(schema, sidecar, { generatedAt: AT });
    schema.groups[0]!.tables.push("x");
    sidecar.doc.revisions[0]!.version = "2";
    expect(model.er.groups[0]!.tables).toEqual(["t"]);
    expect(model.revisions[0]!.version).toBe("1");
  });
});
