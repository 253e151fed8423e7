import { describe, expect, it } from "vitest";
import { lintSchema, type LintOptions } from "./lint";
import type { Schema } from "./model";
import { parseDbml } from "./parser";

function parse(text: string): Schema {
  const { schema, diagnostics } = parseDbml(text);
  expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
  return schema;
}

/** Each diagnostic as code, severity, table, message and the text under its span. */
function lint(text: string, options: Partial<LintOptions> = {}) {
  return lintSchema(parse(text), { dialect: "postgres", ...options }).map((d) => ({
    code: d.code,
    severity: d.severity,
    table: d.table,
    message: d.message,
    at: d.span ? text.slice(d.span.from, d.span.to) : undefined,
  }));
}

const codes = (text: string, options: Partial<LintOptions> = {}) => lint(text, options).map((d) => d.code);

describe("lintSchema rules", () => {
  it("QVL001: a table without a primary key", () => {
    expect(lint("Table logs {\n  line text\n}\n")).toEqual([
      { code: "QVL001", severity: "warning", table: "logs", message: "logs has no primary key", at: "logs" },
    ]);
    expect(codes("Table logs {\n  a int\n  indexes {\n    a [pk]\n  }\n}\n")).toEqual([]);
  });

  it("QVL002: a foreign key whose type differs from its target", () => {
    const text =
      "Table users {\n  id bigint [pk]\n}\nTable posts {\n  id int [pk]\n  user_id integer [ref: > users.id]\n  indexes {\n    user_id\n  }\n}\n";
    expect(lint(text)).toEqual([
      {
        code: "QVL002",
        severity: "error",
        table: "posts",
        message: "posts.user_id and users.id have different types",
        at: "user_id",
      },
    ]);
    expect(codes(text.replace("bigint", "int4"))).toEqual([]);
  });

  it("QVL003: a foreign key without a leading index, except in mysql", () => {
    const text = "Table users {\n  id int [pk]\n}\nTable posts {\n  id int [pk]\n  user_id int [ref: > users.id]\n}\n";
    expect(lint(text)).toEqual([
      {
        code: "QVL003",
        severity: "warning",
        table: "posts",
        message: "Foreign key (user_id) has no leading index",
        at: "user_id",
      },
    ]);
    expect(codes(text, { dialect: "mysql" })).toEqual([]);
    const led = text
      .replace("}\n$", "")
      .replace(/\}\n$/, "  created_at int\n  indexes {\n    (user_id, created_at)\n  }\n}\n");
    expect(codes(led)).toEqual([]);
    expect(codes(led.replace("(user_id, created_at)", "(user_id, created_at) [type: hash]"))).toEqual(["QVL003"]);
  });

  it("QVL004: a reference to columns that are not a key", () => {
    const text =
      "Table users {\n  id int [pk]\n  email text\n}\nTable posts {\n  id int [pk]\n  email text [ref: > users.email]\n  indexes {\n    email\n  }\n}\n";
    expect(lint(text)).toEqual([
      {
        code: "QVL004",
        severity: "error",
        table: "users",
        message: "Reference target (email) is not unique",
        at: "email",
      },
    ]);
    expect(codes(text.replace("email text\n}", "email text [unique]\n}"))).toEqual([]);
  });

  it("QVL005: an index covered by another", () => {
    const text =
      "Table t {\n  a int [pk]\n  b int\n  indexes {\n    (a, b)\n    (a, b) [name: 'again']\n    b\n    (b, a) [type: hash]\n  }\n}\n";
    expect(lint(text)).toEqual([
      {
        code: "QVL005",
        severity: "warning",
        table: "t",
        message: "Redundant index on a, b",
        at: "(a, b) [name: 'again']",
      },
    ]);
    // The primary key and the leading part of a longer index both cover a plain index on a.
    expect(lint(text.replace("    b\n", "    a\n")).map((d) => d.at)).toEqual(["(a, b) [name: 'again']", "a"]);
    expect(codes("Table t {\n  id int [pk]\n  a int\n  b int\n  indexes {\n    a\n    (a, b)\n  }\n}\n")).toEqual([
      "QVL005",
    ]);
  });

  it("QVL006: a reserved word as a table or column name, as written", () => {
    expect(lint('Table "order" {\n  id int [pk]\n  User text\n}\n', { dialect: "mysql" })).toEqual([
      {
        code: "QVL006",
        severity: "warning",
        table: "order",
        message: "order is a reserved word in mysql",
        at: "order",
      },
    ]);
    expect(lint('Table "order" {\n  id int [pk]\n  User text\n}\n').map((d) => d.message)).toEqual([
      "order is a reserved word in postgres",
      "User is a reserved word in postgres",
    ]);
  });

  it("QVL007: names that break the naming convention", () => {
    const text = "Table user_accounts {\n  id int [pk]\n  userId int\n  user_id int\n}\n";
    expect(lint(text, { naming: "snake_case" })).toEqual([
      {
        code: "QVL007",
        severity: "warning",
        table: "user_accounts",
        message: "userId does not follow snake_case",
        at: "userId",
      },
    ]);
    expect(lint(text, { naming: "camelCase" }).map((d) => d.message)).toEqual([
      "user_accounts does not follow camelCase",
      "user_id does not follow camelCase",
    ]);
    expect(codes(text, { naming: "off" })).toEqual([]);
  });

  it("QVL008: a default that is no value of the column's enum", () => {
    const text =
      "Enum status {\n  active\n  inactive\n}\nTable accounts {\n  id int [pk]\n  status status [default: 'deleted']\n}\n";
    expect(lint(text)).toEqual([
      {
        code: "QVL008",
        severity: "error",
        table: "accounts",
        message: "status: default is not a value of status",
        at: "[default: 'deleted']",
      },
    ]);
    expect(codes(text.replace("'deleted'", "'active'"))).toEqual([]);
    expect(codes(text.replace("'deleted'", "`now()`"))).toEqual([]);
    expect(codes(text.replace("'deleted'", "null"))).toEqual([]);
    // An enum of the table's own schema, named without it.
    const scoped =
      "Enum auth.level {\n  low\n}\nTable auth.users {\n  id int [pk]\n  level level [default: 'high']\n}\n";
    expect(lint(scoped).map((d) => d.message)).toEqual(["level: default is not a value of auth.level"]);
  });
});

describe("lintSchema", () => {
  it("reports a name both reserved and off-convention, reserved first", () => {
    expect(codes('Table t {\n  id int [pk]\n  "Select" int\n}\n', { naming: "snake_case" })).toEqual([
      "QVL006",
      "QVL007",
    ]);
  });

  it("leaves out disabled codes and nothing else", () => {
    const text = "Table a {\n  x int\n}\nTable b {\n  id int [pk]\n  a_x int [ref: > a.x]\n}\n";
    expect(codes(text)).toEqual(["QVL001", "QVL003", "QVL004"]);
    expect(codes(text, { disable: ["QVL001", "QVL003"] })).toEqual(["QVL004"]);
  });

  it("takes the child side of one-to-one references by their form", () => {
    const standalone = "Table a {\n  x int [pk]\n}\nTable b {\n  y int [pk]\n  z int\n}\nRef: a.x - b.z\n";
    expect(lint(standalone).map((d) => [d.code, d.table])).toEqual([["QVL003", "b"]]);
    const inline = "Table a {\n  x int [pk]\n  w int [ref: - b.y]\n}\nTable b {\n  y int [pk]\n}\n";
    expect(lint(inline).map((d) => [d.code, d.table])).toEqual([["QVL003", "a"]]);
  });

  it("accepts a composite key in either order and skips many-to-many and dangling references", () => {
    const text =
      "Table p {\n  a int [pk]\n  b int [pk]\n}\nTable c {\n  id int [pk]\n  x int\n  y int\n  indexes {\n    (y, x)\n  }\n}\nRef: c.(y, x) > p.(b, a)\n";
    expect(codes(text)).toEqual([]);
    expect(codes(text.replace("c.(y, x) > p.(b, a)", "c.(y, x) <> p.(b, a)"))).toEqual([]);
    const schema = parse(text);
    schema.refs[0].to.table = "gone";
    expect(lintSchema(schema, { dialect: "postgres" })).toEqual([]);
  });

  it("works on a schema without source records", () => {
    const schema = JSON.parse(
      JSON.stringify(parse("Table t {\n  x int\n}\n"), (k, v) => (k === "src" ? undefined : v)),
    );
    expect(lintSchema(schema, { dialect: "postgres" })).toEqual([
      { code: "QVL001", severity: "warning", message: "t has no primary key", table: "t" },
    ]);
  });

  it("keeps a table named __proto__ apart from everything inherited", () => {
    const text =
      'Table "__proto__" {\n  id int [pk]\n}\nTable "constructor" {\n  id int [pk]\n  p int [ref: > "__proto__".id]\n  indexes {\n    p\n  }\n}\n';
    expect(codes(text)).toEqual([]);
  });
});
