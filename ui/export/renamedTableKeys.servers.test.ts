// A table's references and checks under the names a server or the scripts derive from the table's name,
// through a rename of the table, on the real servers (tests/integration/renamed_keys.sh starts them and
// saves a profile for each database). MariaDB renames a reference it named t_ibfk_1 to u_ibfk_1 with
// its table; PostgreSQL keeps t_a_fkey and t_check. The document is the read of the database (holding
// those names) or one written by hand (leaving them out); its table is renamed, and the ALTER script
// from the live read must apply and read back as the renamed document. Scripts after it, from the live
// read and from the document alone, take references off and change one by the names the database has.
// Without QUARVEL_RENAMED_KEYS (the script's work directory) it skips.
import { describe, expect, it } from "vitest";
import { parseDbml, printDbml, type Ref, type Schema } from "../dbml";
import type { RenameDecision } from "../diff/diff";
import { refSides } from "../diff/migration";
import { generateDdl } from "./ddl";
import { applyScript, changes, documentOf, expectSame, invoke, liveDatabases, schemasOf, type Engine } from "./testing";

const WORK = process.env.QUARVEL_RENAMED_KEYS ?? "";
const { empty, run } = liveDatabases(WORK);
/** A case: a few scripts and reads of the catalog between them, on a slow machine. */
const CASE_TIMEOUT_MS = 90_000;
const DATABASE = "tablerenamed";

// References of one and two columns, inline and standalone, one to the renamed table, a column's unique
// key, and checks of one column and of two, none of them named.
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
  e int [unique]
  checks {
    \`c + d > 0\`
  }
}
Table q {
  id int [pk]
  t_id int [ref: > t.id]
}
Ref: t.(c, d) > p.(id, k)
Ref: t.b > p.id [delete: cascade]
`;

/** The document as an engine takes it: a read of SQLite carries no check. */
const onEngine = (text: string, engine: Engine) =>
  engine === "sqlite" ? text.replace(/, check: `[^`]*`/g, "").replace(/\n {2}checks \{[^}]*\}/g, "") : text;

/** Statements that leave the names of the references and checks to the server. */
const BY_SERVER: Partial<Record<Engine, string>> = {
  postgres: `CREATE TABLE p (id int PRIMARY KEY, k int);
CREATE UNIQUE INDEX ON p (id, k);
CREATE TABLE t (id int PRIMARY KEY, a int REFERENCES p CHECK (a > 0), b int, c int, d int, e int UNIQUE,
  CHECK (c + d > 0),
  FOREIGN KEY (c, d) REFERENCES p (id, k), FOREIGN KEY (b) REFERENCES p ON DELETE CASCADE);
CREATE TABLE q (id int PRIMARY KEY, t_id int REFERENCES t);`,
  mysql: `CREATE TABLE p (id int PRIMARY KEY, k int, UNIQUE KEY p_id_k_idx (id, k));
CREATE TABLE t (id int PRIMARY KEY, a int CHECK (a > 0), b int, c int, d int, e int UNIQUE, CHECK (c + d > 0),
  FOREIGN KEY (a) REFERENCES p (id), FOREIGN KEY (c, d) REFERENCES p (id, k),
  FOREIGN KEY (b) REFERENCES p (id) ON DELETE CASCADE);
CREATE TABLE q (id int PRIMARY KEY, t_id int, FOREIGN KEY (t_id) REFERENCES t (id));`,
};

const RENAME: RenameDecision[] = [{ table: "", from: "t", to: "u" }];
/** The text with the table t named u; names that start with t_ (t_ibfk_1, t_check, q.t_id) stay. */
const renamed = (text: string) => text.replace(/\bt\b(?=[ .])/g, "u");

/** The references held by the table named `table`. */
const heldBy = (schema: Schema, table: string) => {
  const ids = new Set(schema.tables.filter((t) => t.name === table).map((t) => t.id));
  return (r: Ref) => ids.has(refSides(r).child.table);
};

/** The document with `u`'s two-column reference gone and its reference on b made to set null. */
function edited(schema: Schema): Schema {
  const onU = heldBy(schema, "u");
  const refs = schema.refs.flatMap((r) => {
    if (!onU(r)) return [r];
    const columns = refSides(r).child.columns;
    if (columns.length === 2) return [];
    return columns[0] === "b" ? [{ ...r, onDelete: "set null" }] : [r];
  });
  return { ...schema, refs };
}

/** The document with no reference held by `u`. */
const unreferenced = (schema: Schema): Schema => {
  const onU = heldBy(schema, "u");
  return { ...schema, refs: schema.refs.filter((r) => !onU(r)) };
};

type Made = "ALTER" | "CREATE" | "server";
type Form = "read" | "written";
const ENGINES: Engine[] = ["postgres", "mysql", "sqlite"];
const cases = ENGINES.flatMap((engine) =>
  (["CREATE", "ALTER", "server"] as Made[])
    .filter((made) => made !== "server" || BY_SERVER[engine] !== undefined)
    .flatMap((made) => (["read", "written"] as Form[]).map((form) => ({ engine, made, form }))),
);

const read = (engine: Engine) =>
  invoke<Schema>("introspect", { profileId: `${engine}-${DATABASE}`, schemas: schemasOf(engine, DATABASE) });

describe.skipIf(WORK === "")("keys named after their table through the table's rename", () => {
  it.each(cases)(
    "$engine, made by $made, the document $form",
    async ({ engine, made, form }) => {
      const text = onEngine(DOCUMENT, engine);
      await empty(engine, DATABASE);
      if (made === "server") await run(engine, DATABASE, BY_SERVER[engine]!);
      else if (made === "CREATE") await run(engine, DATABASE, generateDdl(parseDbml(text).schema, engine).sql);
      else await applyScript(engine, DATABASE, parseDbml(text).schema);
      const kept = form === "read" ? printDbml(documentOf(await read(engine))) : text;
      const document = documentOf(parseDbml(renamed(kept)).schema);
      const { script } = await applyScript(engine, DATABASE, document, RENAME);
      expectSame(await read(engine), document, engine, script);
      // PostgreSQL renames those the document leaves unnamed and keeps those it names: none is taken off
      // and made again.
      if (engine === "postgres") expect(script).not.toMatch(/DROP CONSTRAINT|ADD CONSTRAINT/);
      // A script from the live read changes one reference and drops another by the names the database has.
      const later = edited(document);
      const { script: edit } = await applyScript(engine, DATABASE, later);
      // MariaDB gives the index it made for a reference the name of the reference made again, and keeps
      // it when the reference goes by a script that knows of no such index (one from the document).
      const same = async (schema: Schema, script: string) => {
        const back = await read(engine);
        for (const [a, b] of [
          [back, schema],
          [schema, back],
        ])
          expect(
            changes(a, b, engine).filter((c) => engine !== "mysql" || !c.startsWith("index ")),
            script,
          ).toEqual([]);
      };
      await same(later, edit);
      // So does one from the document alone, where it holds the names the database gave.
      if (form === "read" || made === "ALTER") {
        const none = unreferenced(later);
        const { script: drop } = await applyScript(engine, DATABASE, none, [], later);
        await same(none, drop);
      }
    },
    CASE_TIMEOUT_MS,
  );
});
