// The ALTER scripts the diff tab would offer for the diff fixtures (both
// directions, from nothing and to nothing) and for a few extra schema pairs,
// in every dialect that the core applies. With QUARVEL_MIGRATION_SCRIPTS set
// they are written there as <pair>.<variant>.<dialect>.sql, and the core's
// migration checker must admit every one (tests/integration/migrate.sh).
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Dialect, Schema } from "../dbml";
import { renameChoices } from "./renames";
import { buildDiffReview } from "./review";
import { schemaOf } from "./testing";

const FIXTURES = join(__dirname, "fixtures");
const DIALECTS: Dialect[] = ["postgres", "mysql", "sqlite"];
const OUT = process.env.QUARVEL_MIGRATION_SCRIPTS;

/** Pairs beyond the fixtures: expressions, quoting and rebuild forms the fixtures lack. */
const EXTRA: Record<string, [before: string, after: string]> = {
  expressions: [
    "Table t {\n  id int [pk]\n  name varchar(20)\n  legacy int\n}",
    [
      "Table t {",
      "  id int [pk, increment]",
      "  name varchar(20) [not null, default: `upper('x')`]",
      "  created timestamp [default: `now()`]",
      "  flag boolean [default: true]",
      "  delta int [default: -1]",
      "  ratio decimal(5,2) [default: 0.5, check: `ratio <= 1`]",
      "  note text [default: 'it\\'s']",
      "  indexes {",
      "    `lower(name)` [name: 't_lower']",
      "    (name, created) [unique]",
      "  }",
      "  checks {",
      "    `delta > -10` [name: 'delta_floor']",
      "  }",
      "}",
    ].join("\n"),
  ],
  quoting: [
    'Table "顧客 一覧" {\n  id int [pk]\n}',
    [
      'Table "顧客 一覧" {',
      "  id int [pk]",
      "  \"名 前\" varchar(10) [not null, default: '太郎']",
      "}",
      'Table "order items" {',
      "  id int [pk]",
      '  "顧客 id" int',
      "}",
      'Ref: "order items"."顧客 id" > "顧客 一覧".id [delete: set null]',
    ].join("\n"),
  ],
  // MySQL keys such a column in its CREATE TABLE.
  incrementOutsideKey: [
    "Table t {\n  a int\n}",
    [
      "Table t {\n  a int\n}",
      "Table u {\n  name varchar(20)\n  id bigint [increment, not null]\n  indexes { id [unique, name: 'id'] }\n}",
      "Table v {\n  id int [increment, not null]\n  code varchar(10)\n  indexes { (id, code) [name: 'by_id_code'] }\n}",
    ].join("\n"),
  ],
  allNewColumns: ["Table t {\n  a int\n}", "Table t {\n  b int [not null, default: 3]\n  c int [unique]\n}"],
  // MySQL's FULLTEXT and SPATIAL keys, added and changed from a plain key.
  indexKinds: [
    "Table t {\n  id int [pk]\n  title varchar(255)\n  body text\n  at point [not null]\n  indexes {\n    body [name: 't_body']\n  }\n}",
    [
      "Table t {",
      "  id int [pk]",
      "  title varchar(255)",
      "  body text",
      "  at point [not null]",
      "  indexes {",
      "    body [name: 't_body', type: fulltext]",
      "    (title, body) [name: 't_words', type: FULLTEXT]",
      "    at [name: 't_at', type: spatial]",
      "  }",
      "}",
    ].join("\n"),
  ],
};

/** Pairs only one engine can say: defaults drawing from PostgreSQL sequences the columns do not own. */
const ONE_DIALECT: Record<string, [before: string, after: string, dialect: Dialect]> = {
  sequences: [
    "Table t {\n  id int [pk]\n}",
    [
      "Table t {",
      "  id int [pk]",
      "  n bigint [default: `nextval(('t_n_seq'::text)::regclass)`]",
      "}",
      "Table s.u {",
      "  id int [pk, default: `nextval('s.\"U Seq\"'::regclass)`]",
      "  t_n bigint [default: `nextval('t_n_seq'::regclass)`]",
      "}",
    ].join("\n"),
    "postgres",
  ],
};

function fixturePairs(): Record<string, [string, string]> {
  const out: Record<string, [string, string]> = {};
  for (const name of readdirSync(FIXTURES, { withFileTypes: true })) {
    if (!name.isDirectory()) continue;
    const read = (file: string) => readFileSync(join(FIXTURES, name.name, file), "utf8");
    out[name.name] = [read("a.dbml"), read("b.dbml")];
  }
  return out;
}

/** The script the diff tab offers: the review's default rename choices. */
function script(before: Schema, after: Schema, dialect: Dialect): string {
  return buildDiffReview(before, after, dialect, renameChoices(before, after)).alter.sql;
}

interface Case {
  file: string;
  sql: string;
}

function cases(): Case[] {
  const out: Case[] = [];
  const empty = schemaOf("");
  const pairs: Array<[string, string, string, Dialect[]]> = [
    ...Object.entries({ ...fixturePairs(), ...EXTRA }).map(([p, [a, b]]): [string, string, string, Dialect[]] => [
      p,
      a,
      b,
      DIALECTS,
    ]),
    ...Object.entries(ONE_DIALECT).map(([p, [a, b, d]]): [string, string, string, Dialect[]] => [p, a, b, [d]]),
  ];
  for (const [pair, a, b, dialects] of pairs) {
    const before = schemaOf(a);
    const after = schemaOf(b);
    const variants: Record<string, [Schema, Schema]> = {
      forward: [before, after],
      backward: [after, before],
      create: [empty, after],
      drop: [before, empty],
    };
    for (const [variant, [from, to]] of Object.entries(variants)) {
      for (const dialect of dialects)
        out.push({ file: `${pair}.${variant}.${dialect}.sql`, sql: script(from, to, dialect) });
    }
  }
  return out;
}

describe("scripts for the core's migration checker", () => {
  const all = cases();

  it("generates a script for every pair, variant and dialect", () => {
    // An empty script would mean the safety pass omitted it: nothing to check.
    expect(all.filter((c) => c.sql === "").map((c) => c.file)).toEqual([]);
  });

  it.runIf(OUT !== undefined && OUT !== "")("writes them for the checker", () => {
    mkdirSync(OUT!, { recursive: true });
    for (const c of all) writeFileSync(join(OUT!, c.file), c.sql);
    expect(readdirSync(OUT!).length).toBeGreaterThanOrEqual(all.length);
  });
});
