// SQL Server cannot run here, and it makes up a name for every key a script
// leaves unnamed: a database is modelled by the names of its keys, indexes
// and checks. One made by the CREATE script of a document, taken through the
// ALTER script of a rename, must hold the names the CREATE script of the
// renamed document gives; a second ALTER script that drops or retypes what
// was renamed must find every name it drops or renames.
import { describe, expect, it } from "vitest";
import type { Schema } from "../dbml";
import { generateDdl } from "./ddl";
import { diffSchemas, type RenameDecision } from "../diff/diff";
import { migrationSql } from "../diff/migration";
import { schemaOf } from "../diff/testing";

const NAME = String.raw`(?:\[((?:[^\]]|\]\])+)\]|"((?:[^"]|"")+)"|([A-Za-z_][\w$#@]*))`;
const unquoted = (m: RegExpMatchArray, at: number) =>
  m[at] !== undefined
    ? m[at].replace(/\]\]/g, "]")
    : m[at + 1] !== undefined
      ? m[at + 1].replace(/""/g, '"')
      : m[at + 2];

/** The names a script makes: constraints, and indexes. */
function madeNames(sql: string): string[] {
  const made = [...sql.matchAll(new RegExp(`CONSTRAINT ${NAME}`, "g"))].map((m) => unquoted(m, 1));
  return [...made, ...[...sql.matchAll(new RegExp(`INDEX ${NAME} ON`, "g"))].map((m) => unquoted(m, 1))];
}

/** Runs a script's statements on the names a database holds; gives the names it needed and lacked. */
function run(names: Set<string>, sql: string): string[] {
  const missing: string[] = [];
  const take = (name: string) => {
    if (!names.delete(name)) missing.push(name);
  };
  for (const statement of sql.split("\n").filter((l) => l !== "" && !l.startsWith("-- "))) {
    const renamed = /^EXEC sp_rename N'(.*)', N'(.*)', '(OBJECT|INDEX)';$/.exec(statement);
    const dropped = new RegExp(`DROP (?:CONSTRAINT|INDEX) ${NAME}`).exec(statement);
    if (renamed) {
      take(renamed[1].replace(/''/g, "'").split(".").pop()!.slice(1, -1).replace(/\]\]/g, "]"));
      names.add(renamed[2].replace(/''/g, "'"));
    } else if (dropped) take(unquoted(dropped, 1));
    else for (const name of madeNames(statement)) names.add(name);
  }
  return missing;
}

const created = (schema: Schema) => new Set(madeNames(generateDdl(schema, "mssql").sql));
const sorted = (names: Set<string>) => [...names].sort();

const DOCUMENT = `
Enum st {
  a
  b
}
Table p {
  id int [pk]
  code int [unique]
}
Table t {
  id int [pk]
  c int [default: 1, unique, check: \`c > 0\`]
  e st
  x int
  y int
  indexes {
    (x, y) [unique]
    y
  }
  checks {
    \`x < y\`
  }
}
Table pair {
  a int
  b int
  indexes {
    (a, b) [pk]
  }
}
Ref: t.x > p.id
`;

interface Rename {
  name: string;
  edit: (text: string) => string;
  decisions: RenameDecision[];
}

const renameTables = (text: string, t: string, pair: string) =>
  text
    .replace(/\bTable t \{/, `Table ${t} {`)
    .replace(/\bt\.x\b/, `${t}.x`)
    .replace(/\bTable pair \{/, `Table ${pair} {`);

const renames: Rename[] = [
  {
    name: "tables",
    edit: (text) => renameTables(text, "t2", "pair2"),
    decisions: [
      { table: "", from: "t", to: "t2" },
      { table: "", from: "pair", to: "pair2" },
    ],
  },
  {
    name: "columns",
    edit: (text) =>
      text
        .replace(/\bc int/, "c2 int")
        .replace("`c > 0`", "`c2 > 0`")
        .replace(/\be st\b/, "e2 st"),
    decisions: [
      { table: "t", from: "c", to: "c2" },
      { table: "t", from: "e", to: "e2" },
    ],
  },
  {
    name: "tables and columns",
    edit: (text) =>
      renameTables(text, "t2", "pair2")
        .replace(/\bc int/, "c2 int")
        .replace("`c > 0`", "`c2 > 0`")
        .replace(/\be st\b/, "e2 st"),
    decisions: [
      { table: "", from: "t", to: "t2" },
      { table: "", from: "pair", to: "pair2" },
      { table: "t", from: "c", to: "c2" },
      { table: "t", from: "e", to: "e2" },
    ],
  },
  {
    name: "tables moved to another schema and renamed",
    edit: (text) => renameTables(text, "s.t2", "s.pair"),
    decisions: [
      { table: "", from: "t", to: "s.t2" },
      { table: "", from: "pair", to: "s.pair" },
    ],
  },
];

/** Second changes to what was renamed: each key, index and check dropped, or the key column retyped. */
const seconds: Array<[string, (text: string) => string]> = [
  [
    "drops them",
    (text) =>
      text
        .replace(/\[default: 1, unique, check: `c2? > 0`\]/, "")
        .replace(/\b(e2?) st\b/, "$1 int")
        .replace(/indexes \{\n {4}\(x, y\) \[unique\]\n {4}y\n {2}\}/, "")
        .replace(/checks \{\n {4}`x < y`\n {2}\}/, "")
        .replace(/(Table (?:s\.)?t2? \{\n {2}id int) \[pk\]/, "$1")
        .replace(/\(a, b\) \[pk\]/, "(a, b) [unique]")
        .replace(/Ref: .*\n/, ""),
  ],
  ["retypes the key column", (text) => text.replace(/\b(c2?) int \[/, "$1 bigint [")],
  [
    "drops the key and enum columns",
    (text) => text.replace(/\n {2}c2? int \[[^\]]*\]/, "").replace(/\n {2}e2? st/, ""),
  ],
];

function script(before: Schema, after: Schema, decisions: RenameDecision[] = []) {
  return migrationSql(diffSchemas(before, after, "mssql", { renames: decisions }), "mssql", after).sql;
}

describe("SQL Server keys through a rename and a second change", () => {
  const cases = renames.flatMap((r) => seconds.map(([then, edit]) => ({ ...r, then, second: edit })));
  it.each(cases)("$name renamed, then a script that $then", (k) => {
    const before = schemaOf(DOCUMENT);
    const renamedText = k.edit(DOCUMENT);
    const renamed = schemaOf(renamedText);
    const names = created(before);
    const first = script(before, renamed, k.decisions);
    expect(run(names, first), first).toEqual([]);
    expect(sorted(names), first).toEqual(sorted(created(renamed)));

    const changed = schemaOf(k.second(renamedText));
    const second = script(renamed, changed);
    expect(second, "the second change").not.toBe("");
    expect(run(names, second), second).toEqual([]);
    expect(sorted(names), second).toEqual(sorted(created(changed)));
  });
});
