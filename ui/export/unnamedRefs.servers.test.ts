// References and checks a hand-written document leaves unnamed, on the real servers
// (tests/integration/renamed_keys.sh starts them and saves a profile for each database). The database
// is made from the document by its CREATE script, by its ALTER script from an empty database, or by
// statements that leave every name to the server; its read carries the names the scripts or the
// server gave (t_a_fkey, t_fk_2, t_ibfk_1, t_check, CONSTRAINT_1), which the diff must take for the
// document's unnamed ones. An ALTER script from the read after an edit must apply and read back as
// the edited document. Without QUARVEL_RENAMED_KEYS (the script's work directory) it skips.
import { describe, expect, it } from "vitest";
import { parseDbml, type Schema } from "../dbml";
import type { RenameDecision } from "../diff/diff";
import { generateDdl } from "./ddl";
import { applyScript, changes, expectSame, invoke, liveDatabases, schemasOf, type Engine } from "./testing";

const WORK = process.env.QUARVEL_RENAMED_KEYS ?? "";
const { empty, run } = liveDatabases(WORK);
/** A case: a few scripts and reads of the catalog between them, on a slow machine. */
const CASE_TIMEOUT_MS = 90_000;
const DATABASE = "unnamed";

// Single- and multi-column references, inline and standalone, and checks of one column, of two and of
// one column written as the table's (PostgreSQL names it as the column's, t_d_check), none of them named.
const DOCUMENT = `
Table p {
  id int [pk]
  k int
  indexes {
    (id, k) [unique]
  }
}
Table t {
  id int [pk]
  a int [ref: > p.id, check: \`a > 0\`]
  b int
  c int
  d int
  checks {
    \`b < c\`
    \`c + d > 0\`
    \`d <> 7\`
  }
}
Table q {
  id int [pk]
  t_id int
  p_id int [ref: > p.id]
}
Ref: t.(c, d) > p.(id, k)
Ref: t.b > p.id [delete: cascade]
Ref: q.t_id > t.id
`;

/** The document as an engine takes it: a read of SQLite carries no check. */
const onEngine = (text: string, engine: Engine) =>
  engine === "sqlite" ? text.replace(/, check: `[^`]*`/g, "").replace(/\n {2}checks \{[^}]*\}/g, "") : text;

/** Statements that leave the names of the references and checks to the server. */
const BY_SERVER: Partial<Record<Engine, string>> = {
  postgres: `CREATE TABLE p (id int PRIMARY KEY, k int);
CREATE UNIQUE INDEX ON p (id, k);
CREATE TABLE t (id int PRIMARY KEY, a int REFERENCES p CHECK (a > 0), b int, c int, d int,
  CHECK (b < c), CHECK (c + d > 0), CHECK (d <> 7),
  FOREIGN KEY (c, d) REFERENCES p (id, k), FOREIGN KEY (b) REFERENCES p ON DELETE CASCADE);
CREATE TABLE q (id int PRIMARY KEY, t_id int REFERENCES t, p_id int REFERENCES p);`,
  mysql: `CREATE TABLE p (id int PRIMARY KEY, k int, UNIQUE KEY p_id_k_idx (id, k));
CREATE TABLE t (id int PRIMARY KEY, a int CHECK (a > 0), b int, c int, d int,
  CHECK (b < c), CHECK (c + d > 0), CHECK (d <> 7),
  FOREIGN KEY (a) REFERENCES p (id), FOREIGN KEY (c, d) REFERENCES p (id, k),
  FOREIGN KEY (b) REFERENCES p (id) ON DELETE CASCADE);
CREATE TABLE q (id int PRIMARY KEY, t_id int, p_id int, FOREIGN KEY (t_id) REFERENCES t (id),
  FOREIGN KEY (p_id) REFERENCES p (id));`,
};

interface Edit {
  name: string;
  edit: (text: string) => string;
  decisions: RenameDecision[];
}

const edits: Edit[] = [
  { name: "a column added", edit: (text) => text.replace("  d int\n", "  d int\n  e int\n"), decisions: [] },
  {
    name: "a column of a reference and a check renamed",
    edit: (text) => text.replace("  b int\n", "  bb int\n").replace("`b < c`", "`bb < c`").replace("t.b >", "t.bb >"),
    decisions: [{ table: "t", from: "b", to: "bb" }],
  },
  {
    name: "a column of a two-column reference and two checks renamed",
    edit: (text) =>
      text
        .replace("  c int\n", "  cc int\n")
        .replace("`b < c`", "`b < cc`")
        .replace("`c + d > 0`", "`cc + d > 0`")
        .replace("t.(c, d)", "t.(cc, d)"),
    decisions: [{ table: "t", from: "c", to: "cc" }],
  },
  {
    name: "references and a check dropped",
    edit: (text) =>
      text
        .replace("Ref: t.b > p.id [delete: cascade]\n", "")
        .replace("Ref: t.(c, d) > p.(id, k)\n", "")
        .replace("  p_id int [ref: > p.id]", "  p_id int")
        .replace("    `c + d > 0`\n", ""),
    decisions: [],
  },
  {
    name: "the referenced key retyped",
    edit: (text) =>
      text
        .replace("Table p {\n  id int [pk]", "Table p {\n  id bigint [pk]")
        .replace("  a int [ref", "  a bigint [ref")
        .replace("  b int\n", "  b bigint\n")
        .replace("  c int\n", "  c bigint\n")
        .replace("  p_id int", "  p_id bigint"),
    decisions: [],
  },
  {
    name: "the referenced table renamed",
    edit: (text) => text.replace(/\bp\b(?=[ .])/g, "pp"),
    decisions: [{ table: "", from: "p", to: "pp" }],
  },
];

type Made = "ALTER" | "CREATE" | "server";
const ENGINES: Engine[] = ["postgres", "mysql", "sqlite"];
const cases = ENGINES.flatMap((engine) =>
  (["CREATE", "ALTER", "server"] as Made[])
    .filter((made) => made !== "server" || BY_SERVER[engine] !== undefined)
    .flatMap((made) => edits.map((edit) => ({ ...edit, engine, made }))),
);

const read = (engine: Engine) =>
  invoke<Schema>("introspect", { profileId: `${engine}-${DATABASE}`, schemas: schemasOf(engine, DATABASE) });

describe.skipIf(WORK === "")("unnamed references and checks against the names the database gave them", () => {
  it.each(cases)(
    "$engine, made by $made: $name",
    async ({ engine, made, edit, decisions }) => {
      const text = onEngine(DOCUMENT, engine);
      const document = parseDbml(text).schema;
      await empty(engine, DATABASE);
      if (made === "server") await run(engine, DATABASE, BY_SERVER[engine]!);
      else if (made === "CREATE") await run(engine, DATABASE, generateDdl(document, engine).sql);
      else await applyScript(engine, DATABASE, document);
      const live = await read(engine);
      // Each reference and check under a name the database gave it is the document's unnamed one.
      expect(changes(live, document, engine)).toEqual([]);
      expect(changes(document, live, engine)).toEqual([]);
      const edited = parseDbml(edit(text)).schema;
      const { script } = await applyScript(engine, DATABASE, edited, decisions);
      expectSame(await read(engine), edited, engine, script);
    },
    CASE_TIMEOUT_MS,
  );
});
