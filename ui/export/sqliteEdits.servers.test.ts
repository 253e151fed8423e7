// Edits of real SQLite schemas, applied as a user applies them: Django's own
// apps and a small app (its migrations run on the sqlite backend) and the
// SQLite scripts some projects ship (tests/integration/sqlite_edits.sh makes
// each database and saves an allowWrite profile "sqlite-<database>"). Each
// case fills a few rows, reads its database, opens it as the document, edits
// the document (renames, adds with a default, retypes and drops a column,
// adds an index and a reference), applies the diff's ALTER script through
// apply_migration and reads the database back: the document and the database
// then have no difference, and the rows are still there.
// Without QUARVEL_SQLITE_EDITS (the script's work directory) it skips.
import { rmSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { notCarriedText, parseDbml, type Column, type DefaultValue, type Schema, type Table } from "../dbml";
import { buildDiffReview, choiceKey, renameCandidates } from "../diff";
import { lite } from "../diff/fixtures/catalog";
import { generateDdl } from "./ddl";
import { changes, documentOf, invoke } from "./testing";

const WORK = process.env.QUARVEL_SQLITE_EDITS ?? "";
/** One case on a slow machine: three calls of the core and a few of sqlite3. */
const CASE_TIMEOUT_MS = 120_000;

interface Edit {
  /** The database, `<database>.db` in the work directory, and its profile `sqlite-<database>`. */
  database: string;
  table: string;
  rename?: [from: string, to: string];
  add?: { name: string; type: string; default: DefaultValue; notNull?: boolean };
  retype?: [column: string, type: string];
  drop?: string;
  /** A column the user gives an enum of these values. */
  enumOf?: { column: string; name: string; values: string[] };
  /** The differences a read after the apply still shows from the document (none when absent). */
  differs?: string[];
  /** A column whose NOT NULL the user takes off. */
  nullable?: string;
  index?: { name?: string; columns: string[]; unique?: boolean };
  /** A reference from columns of the table to another table's. */
  ref?: { columns: string[]; table: string; to: string[]; onDelete?: string };
  /**
   * What the read lists of the table after the apply as not carried (notCarriedText), when the case
   * is about it: the clauses the live table had that the rebuild kept, under the columns' new names.
   */
  keeps?: string[];
  /** Warnings the ALTER script must give, for what the rebuild cannot keep. */
  warns?: string[];
  /** The views and triggers a read after the apply lists (notCarriedText), when the case is about them. */
  dependents?: string[];
  /** Rows put in before the edit, then what a query answers after it (rows joined by "\n", columns by "|"). */
  rows: { fill: string; query: string; expect: string; refused?: { sql: string; error: string } };
}

const EDITS: Edit[] = [
  {
    database: "django",
    table: "shapes_author",
    rename: ["born", "birth_date"],
    add: { name: "nickname", type: "varchar(40)", default: { kind: "string", value: "n/a" }, notNull: true },
    retype: ["visits", "bigint"],
    drop: "profile",
    index: { name: "author_nick_idx", columns: ["nickname"] },
    ref: { columns: ["token"], table: "shapes_tag", to: ["name"] },
    rows: {
      fill: `INSERT INTO shapes_tag (name) VALUES ('tok1');
             INSERT INTO shapes_author (id, name, email, born, rating, active, profile, token, visits)
             VALUES (7, 'Ann', 'ann@example.com', '1990-05-06', 4.5, 1, '{}', 'tok1', 12);`,
      query: "SELECT id, name, birth_date, nickname, visits FROM shapes_author;",
      expect: "7|Ann|1990-05-06|n/a|12",
    },
  },
  {
    // The parent of four references.
    database: "powerdns",
    table: "domains",
    rename: ["account", "owner"],
    add: { name: "serial_step", type: "INTEGER", default: { kind: "number", value: "1" }, notNull: true },
    retype: ["last_check", "REAL"],
    drop: "options",
    index: { name: "domains_type_owner", columns: ["type", "owner"] },
    rows: {
      fill: `INSERT INTO domains (id, name, type, last_check, account, options) VALUES (3, 'example.org', 'NATIVE', 17, 'ops', 'o');
             INSERT INTO records (id, domain_id, name, type, content) VALUES (5, 3, 'www.example.org', 'A', '192.0.2.1');`,
      query:
        "SELECT d.id, d.name, d.owner, d.serial_step, d.last_check, r.content FROM domains d JOIN records r ON r.domain_id = d.id;",
      expect: "3|example.org|ops|1|17.0|192.0.2.1",
    },
  },
  {
    // Keyed on three columns; the new reference names two of them.
    database: "roundcube",
    table: "cache_messages",
    rename: ["data", "payload"],
    add: { name: "size", type: "integer", default: { kind: "number", value: "0" }, notNull: true },
    retype: ["flags", "text"],
    drop: "expires",
    index: { name: "ix_cache_messages_uid", columns: ["uid"] },
    ref: { columns: ["user_id", "mailbox"], table: "cache_index", to: ["user_id", "mailbox"], onDelete: "cascade" },
    rows: {
      fill: `INSERT INTO users (user_id, username, mail_host) VALUES (2, 'ann', 'mail');
             INSERT INTO cache_index (user_id, mailbox, data) VALUES (2, 'INBOX', 'i');
             INSERT INTO cache_messages (user_id, mailbox, uid, expires, data, flags) VALUES (2, 'INBOX', 10, NULL, 'm', 3);`,
      query: "SELECT user_id, mailbox, uid, payload, size, flags, typeof(flags) FROM cache_messages;",
      expect: "2|INBOX|10|m|0|3|text",
    },
  },
  {
    // Keyed on INTEGER UNSIGNED, which is no rowid; blob texts with '' defaults.
    database: "mediawiki",
    table: "redirect",
    rename: ["rd_fragment", "rd_anchor"],
    add: { name: "rd_flag", type: "INTEGER", default: { kind: "number", value: "0" }, notNull: true },
    retype: ["rd_interwiki", "BLOB"],
    drop: "rd_namespace",
    index: { name: "rd_title", columns: ["rd_title"] },
    ref: { columns: ["rd_from"], table: "page", to: ["page_id"], onDelete: "cascade" },
    rows: {
      fill: `INSERT INTO page (page_id, page_namespace, page_title, page_random, page_touched, page_latest, page_len)
             VALUES (4, 0, 'Main', 0.5, '20240101000000', 1, 10);
             INSERT INTO redirect (rd_from, rd_namespace, rd_title, rd_interwiki, rd_fragment) VALUES (4, 0, 'Target', 'en', 'top');`,
      query: "SELECT rd_from, rd_title, rd_interwiki, rd_anchor, rd_flag FROM redirect;",
      expect: "4|Target|en|top|0",
    },
  },
  {
    // A parent keyed on bigint, which a rebuild must not make the rowid.
    database: "zabbix",
    table: "role",
    rename: ["name", "title"],
    add: { name: "weight", type: "integer", default: { kind: "number", value: "5" } },
    retype: ["readonly", "text"],
    drop: "type",
    index: { name: "role_title_readonly", columns: ["title", "readonly"] },
    rows: {
      fill: `INSERT INTO role (roleid, name, type, readonly) VALUES (1, 'Admin', 3, 0);
             INSERT INTO users (userid, username, roleid) VALUES (2, 'ann', 1);`,
      query:
        "SELECT r.roleid, r.title, r.weight, r.readonly, u.username FROM role r JOIN users u ON u.roleid = r.roleid;",
      expect: "1|Admin|5|0|ann",
    },
  },
  {
    // A trigger on the table that stamps its rows: made again after the rebuild, the stamp's column
    // under its new name.
    database: "gammu",
    table: "inbox",
    rename: ["UpdatedInDB", "updated_in_db"],
    retype: ["Class", "bigint"],
    add: { name: "Folder", type: "INTEGER", default: { kind: "number", value: "0" }, notNull: true },
    dependents: [
      "inbox: TRIGGER update_inbox_time is not carried.",
      "outbox: TRIGGER update_outbox_time is not carried.",
      "phones: TRIGGER update_phones_time is not carried.",
      "sentitems: TRIGGER update_sentitems_time is not carried.",
    ],
    rows: {
      fill: "INSERT INTO inbox (Text, UDH, RecipientID, UpdatedInDB) VALUES ('hi', '', 'r', '2000-01-01');",
      query:
        "UPDATE inbox SET Text = 'yo' WHERE ID = 1; SELECT ID, Text, Class, Folder, updated_in_db > '2000-01-01' FROM inbox;",
      expect: "1|yo|-1|0|1",
    },
  },
  // Keys of one integer column: SQLite numbers the rows by one declared INTEGER, and by no other.
  {
    database: "keys",
    table: "wide",
    retype: ["v", "blob"],
    index: { name: "wide_v", columns: ["v"] },
    rows: {
      fill: "INSERT INTO wide (k, v) VALUES (1, 'a'), ('x1', 'b');",
      query: "SELECT k, typeof(k), v FROM wide ORDER BY v;",
      expect: "1|integer|a\nx1|text|b",
    },
  },
  {
    database: "keys",
    table: "sized",
    rename: ["v", "label"],
    retype: ["label", "blob"],
    rows: {
      fill: "INSERT INTO sized (k, v) VALUES (-1, 'a'), ('k2', 'b');",
      query: "SELECT k, label FROM sized ORDER BY label;",
      expect: "-1|a\nk2|b",
    },
  },
  {
    database: "keys",
    table: "plain",
    nullable: "id",
    retype: ["v", "blob"],
    rows: {
      fill: "INSERT INTO plain (id, v) VALUES (1, 'a');",
      query: "SELECT id, v FROM plain;",
      expect: "1|a",
    },
  },
  // Clauses the document has no place for: the rebuild writes the live table's again.
  {
    database: "clauses",
    table: "items",
    rename: ["code", "sku"],
    add: { name: "note", type: "text", default: { kind: "string", value: "n/a" } },
    retype: ["price", "numeric"],
    index: { name: "items_qty", columns: ["qty"] },
    keeps: [
      "items.name: COLLATE NOCASE is not carried.",
      'items.sku: CHECK (length("sku") <= 8) is not carried.',
      "items.qty: CHECK (qty >= 0) is not carried.",
      "items.total: GENERATED ALWAYS AS (qty * price) VIRTUAL is not carried.",
      "items.taxed: GENERATED ALWAYS AS (round(price * 1.2, 2)) STORED is not carried.",
      "items.price_positive: CHECK (price > 0) is not carried.",
      'items.items: CHECK ("sku" <> name) is not carried.',
      'items.items_code: WHERE "sku" IS NOT NULL is not carried.',
      // Read by its table's name in any case, and made again after the rebuild.
      "items: TRIGGER Items_Logged is not carried.",
    ],
    rows: {
      fill: "INSERT INTO items (name, code, qty, price) VALUES ('Ann', 'a1', 2, 2.5);",
      // NOCASE finds the name; the generated columns compute again; the trigger logs each row.
      query:
        "INSERT INTO items (name, sku, qty, price) VALUES ('Bo', 'b2', 1, 1); SELECT id, name, sku, qty, price, total, taxed, note FROM items WHERE name = 'ANN'; SELECT item FROM item_log;",
      expect: "1|Ann|a1|2|2.5|5.0|3.0|n/a\n1\n2",
    },
  },
  {
    database: "clauses",
    table: "pairs",
    rename: ["v", "val"],
    retype: ["w", "any"],
    add: { name: "n", type: "integer", default: { kind: "number", value: "1" }, notNull: true },
    keeps: [
      'pairs.val: CHECK ("val" > 0) is not carried.',
      "pairs: WITHOUT ROWID is not carried.",
      "pairs: STRICT is not carried.",
    ],
    rows: {
      fill: "INSERT INTO pairs (k, v, w) VALUES ('a', 3, 'x');",
      query: "SELECT k, val, w, typeof(w), n FROM pairs;",
      expect: "a|3|x|text|1",
    },
  },
  {
    // What the new table cannot hold is said: a check of a dropped column (which SQLite's DROP
    // COLUMN refuses, so the table is rebuilt), STRICT with a numeric column.
    database: "clauses",
    table: "loose",
    drop: "b",
    retype: ["a", "numeric"],
    keeps: ["loose.a: COLLATE RTRIM is not carried."],
    warns: [
      "SQLite rebuild of loose drops CHECK (a < b) of loose.loose: it reads b, which the table no longer has.",
      "SQLite rebuild of loose drops STRICT of loose: a STRICT table takes only INT, INTEGER, REAL, TEXT, BLOB and ANY columns (a numeric).",
    ],
    rows: {
      fill: "INSERT INTO loose (id, a, b) VALUES (1, 2, 3);",
      query: "SELECT id, a FROM loose;",
      expect: "1|2",
    },
  },
  {
    // Views read the table, one through another, and triggers are on it and on the table it logs
    // to: they are dropped for the rebuild and made again under the renamed column's new name.
    database: "views",
    table: "goods",
    rename: ["code", "sku"],
    retype: ["price", "real"],
    add: { name: "qty", type: "integer", default: { kind: "number", value: "1" }, notNull: true },
    dependents: [
      "goods: TRIGGER goods_added is not carried.",
      "goods: TRIGGER goods_priced is not carried.",
      "goods_log: TRIGGER log_noted is not carried.",
      "tags: TRIGGER tags_counted is not carried.",
      "tags: TRIGGER tags_hit is not carried.",
      "Logged Goods: VIEW Logged Goods is not carried.",
      "cheap_codes: VIEW cheap_codes is not carried.",
      "goods_codes: VIEW goods_codes is not carried.",
      "tag_hits: VIEW tag_hits is not carried.",
      "tag_labels: VIEW tag_labels is not carried.",
    ],
    rows: {
      fill: "INSERT INTO goods (id, code, price) VALUES (1, 'a1', 4);",
      // The insert is logged by the trigger on goods, and the log's trigger notes the row; a
      // negative price is still refused.
      query: `INSERT INTO goods (id, sku, price) VALUES (2, 'b2', 20);
        SELECT id, sku, price, qty, note FROM goods ORDER BY id;
        SELECT * FROM cheap_codes;
        SELECT * FROM "Logged Goods" ORDER BY logged;`,
      expect: "1|a1|4.0|1|logged a1\n2|b2|20.0|1|logged b2\na1\na1|a1|4.0\nb2|b2|20.0",
      refused: { sql: "UPDATE goods SET price = -1 WHERE id = 1;", error: "negative price" },
    },
  },
  {
    // A column dropped in place under a view and a trigger that read it: SQLite's DROP COLUMN
    // refuses while they stand, so they go first and are said; those that read the rest stay.
    database: "views",
    table: "tags",
    drop: "label",
    warns: [
      "SQLite drops VIEW tag_labels: it reads tags.label, which the table no longer has; make it again by hand.",
      "SQLite drops TRIGGER tags_hit: it reads tags.label, which the table no longer has; make it again by hand.",
    ],
    dependents: [
      "goods: TRIGGER goods_added is not carried.",
      "goods: TRIGGER goods_priced is not carried.",
      "goods_log: TRIGGER log_noted is not carried.",
      "tags: TRIGGER tags_counted is not carried.",
      "Logged Goods: VIEW Logged Goods is not carried.",
      "cheap_codes: VIEW cheap_codes is not carried.",
      "goods_codes: VIEW goods_codes is not carried.",
      "tag_hits: VIEW tag_hits is not carried.",
    ],
    rows: {
      fill: "INSERT INTO tags (id, label) VALUES (1, 'x'); UPDATE tags SET hits = 5 WHERE id = 1;",
      query: "INSERT INTO tags (id) VALUES (2); SELECT * FROM tag_hits ORDER BY id;",
      expect: "1|5\n2|0",
    },
  },
  {
    // A list of values the document holds as an enum: the enum's check replaces the live one.
    database: "clauses",
    table: "moods",
    enumOf: { column: "m", name: "mood", values: ["sad", "happy", "glad"] },
    // A read carries no enum: the column reads back as TEXT with the enum's check.
    differs: ["column alter moods.m", "enum drop mood"],
    keeps: [`moods.m: CHECK ("m" IN ('sad', 'happy', 'glad')) is not carried.`],
    rows: {
      fill: "INSERT INTO moods (id, m) VALUES (1, 'sad');",
      query: "INSERT INTO moods (id, m) VALUES (2, 'glad'); SELECT id, m FROM moods ORDER BY id;",
      expect: "1|sad\n2|glad",
    },
  },
];

const file = (database: string) => join(WORK, `${database}.db`);

function column(table: Table, name: string): Column {
  const found = table.columns.find((c) => c.name === name);
  if (!found) throw new Error(`${table.id} has no column ${name}`);
  return found;
}

function typeOf(text: string): Column["type"] {
  const args = /\((.*)\)/.exec(text)?.[1];
  return { raw: text, base: text.replace(/\(.*$/, ""), args: args === undefined ? [] : args.split(","), array: false };
}

/** The document after the user's edit of one table. */
function edited(read: Schema, edit: Edit): Schema {
  const schema: Schema = structuredClone(documentOf(read));
  const table = schema.tables.find((t) => t.id === edit.table);
  if (!table) throw new Error(`no table ${edit.table}`);
  if (edit.rename) {
    const [from, to] = edit.rename;
    const renamed = (name: string) => (name === from ? to : name);
    column(table, from).name = to;
    for (const index of table.indexes)
      index.parts = index.parts.map((p) => ("column" in p ? { column: renamed(p.column) } : p));
    for (const ref of schema.refs)
      for (const end of [ref.from, ref.to]) if (end.table === table.id) end.columns = end.columns.map(renamed);
  }
  if (edit.retype) column(table, edit.retype[0]).type = typeOf(edit.retype[1]);
  if (edit.nullable) column(table, edit.nullable).notNull = false;
  if (edit.enumOf) {
    const { name, values } = edit.enumOf;
    schema.enums.push({ id: name, schema: null, name, values: values.map((v) => ({ name: v })) });
    column(table, edit.enumOf.column).type = typeOf(name);
  }
  if (edit.drop) {
    const drop = edit.drop;
    table.columns = table.columns.filter((c) => c.name !== drop);
    table.indexes = table.indexes.filter((i) => !i.parts.some((p) => "column" in p && p.column === drop));
  }
  if (edit.add) {
    const { name, type, notNull } = edit.add;
    table.columns.push({
      name,
      type: typeOf(type),
      pk: false,
      notNull: notNull ?? false,
      unique: false,
      increment: false,
      default: edit.add.default,
    });
  }
  if (edit.index) {
    const { name, columns, unique } = edit.index;
    table.indexes.push({ name, parts: columns.map((c) => ({ column: c })), unique: unique ?? false, pk: false });
  }
  if (edit.ref) {
    schema.refs.push({
      id: `${table.id}.edited`,
      from: { table: table.id, columns: edit.ref.columns },
      to: { table: edit.ref.table, columns: edit.ref.to },
      cardinality: "n-1",
      inline: false,
      onDelete: edit.ref.onDelete,
    });
  }
  // As the user's text reads once saved: printed and parsed again.
  return documentOf(schema);
}

async function applyEdit(edit: Edit) {
  const profileId = `sqlite-${edit.database}`;
  const schemas = ["main"];
  await lite.exec(file(edit.database), edit.rows.fill);
  const { schema: before, fingerprint } = await invoke<{ schema: Schema; fingerprint: string }>(
    "introspect_with_fingerprint",
    { profileId, schemas },
  );
  const document = edited(before, edit);
  // The user ticks the column's rename in the review, and nothing else.
  const choices = renameCandidates(before, document).map((c) => ({
    ...c,
    key: choiceKey(c),
    tier: "review" as const,
    selected: c.table === edit.table && c.from === edit.rename?.[0] && c.to === edit.rename?.[1],
  }));
  const { alter } = buildDiffReview(before, document, "sqlite", choices);
  const result = await invoke<{ status: string; error?: string; after: Schema }>("apply_migration", {
    profileId,
    schemas,
    sql: alter.sql,
    baseFingerprint: fingerprint,
  });
  return { document, alter, result };
}

describe.skipIf(WORK === "")("edits of real SQLite schemas, applied and read back", () => {
  it.each(EDITS)(
    "$database: $table",
    async (edit) => {
      const { document, alter, result } = await applyEdit(edit);
      expect({ status: result.status, error: result.error }, alter.sql).toEqual({
        status: "applied",
        error: undefined,
      });
      expect(changes(document, result.after, "sqlite"), alter.sql).toEqual(edit.differs ?? []);
      if (edit.keeps) {
        const kept = (result.after.notCarried ?? []).filter((n) => n.table === edit.table).map(notCarriedText);
        expect(kept, alter.sql).toEqual(edit.keeps);
      }
      for (const warning of edit.warns ?? []) expect(alter.sql).toContain(`-- WARNING: ${warning}`);
      if (edit.dependents) {
        const listed = (result.after.notCarried ?? [])
          .filter((n) => /^(VIEW|TRIGGER) /.test(n.what))
          .map(notCarriedText);
        expect(listed, alter.sql).toEqual(edit.dependents);
      }
      expect((await lite.exec(file(edit.database), edit.rows.query)).trim(), alter.sql).toBe(edit.rows.expect);
      if (edit.rows.refused)
        await expect(lite.exec(file(edit.database), edit.rows.refused.sql)).rejects.toThrow(edit.rows.refused.error);
      expect((await lite.exec(file(edit.database), "PRAGMA foreign_key_check;")).trim()).toBe("");
    },
    CASE_TIMEOUT_MS,
  );

  it(
    "fails a row copy that names a column the table lacks, which SQLite would take for a text, and keeps the rows",
    async () => {
      const profileId = "sqlite-keys";
      await lite.exec(file("keys"), "INSERT INTO copied (a) VALUES ('kept');");
      const { fingerprint } = await invoke<{ fingerprint: string }>("introspect_with_fingerprint", {
        profileId,
        schemas: ["main"],
      });
      const sql = [
        "PRAGMA foreign_keys=off;",
        "BEGIN;",
        'CREATE TABLE "__quarvel_new_copied" (\n  "b" text\n);',
        'INSERT INTO "__quarvel_new_copied" ("b") SELECT "b" FROM "copied";',
        'DROP TABLE "copied";',
        'ALTER TABLE "__quarvel_new_copied" RENAME TO "copied";',
        "PRAGMA foreign_key_check;",
        "COMMIT;",
        "PRAGMA foreign_keys=on;",
        "",
      ].join("\n");
      const result = await invoke<{ status: string; failedStatement?: number }>("apply_migration", {
        profileId,
        schemas: ["main"],
        sql,
        baseFingerprint: fingerprint,
      });
      expect({ status: result.status, failedStatement: result.failedStatement }).toEqual({
        status: "rolled_back",
        failedStatement: 2,
      });
      expect((await lite.exec(file("keys"), "SELECT * FROM copied;")).trim()).toBe("kept");
    },
    CASE_TIMEOUT_MS,
  );

  /** Tables of two named schemas and the default one, which SQLite keeps as names of its main database. */
  const SCHEMAS = `
Table app.users {
  id integer [pk, increment]
  email varchar(80) [unique]
  name text [not null]
  indexes {
    name [name: 'users_name_idx']
    (email, name) [unique, name: 'users_email_name']
  }
}
Table crm.accounts {
  id integer [pk]
  owner integer [ref: > app.users.id]
  title text
  indexes { title [name: 'accounts_title'] }
}
Table public.notes {
  id integer [pk]
  account integer [ref: > crm.accounts.id]
  body text
  indexes { body [name: 'notes_body'] }
}
Table crm.events {
  id integer [pk]
  at text
}
`;

  /** The edits: a column added, a table renamed in its schema and one moved to another, a reference across schemas. */
  const SCHEMA_EDITS: { label: string; edit: (text: string) => string; query: string; expect: string }[] = [
    {
      label: "a column added to a table of a schema",
      edit: (text) => text.replace("  title text\n", "  title text\n  tier integer [not null, default: 2]\n"),
      query: 'SELECT id, owner, title, tier FROM "crm.accounts";',
      expect: "5|1|Acme|2",
    },
    {
      label: "a table renamed within its schema, its references following it",
      edit: (text) => text.replaceAll("app.users", "app.members"),
      query: 'SELECT m.email, a.title FROM "app.members" m JOIN "crm.accounts" a ON a.owner = m.id;',
      expect: "ann@example.com|Acme",
    },
    {
      label: "a table moved to another schema",
      edit: (text) => text.replace("Table crm.events", "Table app.events"),
      query: 'SELECT id, at FROM "app.events";',
      expect: "9|noon",
    },
    {
      label: "a reference across schemas, rebuilding its table",
      edit: (text) =>
        text
          .replace("  body text\n", "  body text\n  author integer [ref: > app.users.id]\n")
          .replace("notes_body", "notes_body2"),
      query: "SELECT id, account, body, author FROM notes;",
      expect: "3|5|hello|",
    },
  ];

  it(
    "names tables of named schemas alike in the CREATE and ALTER scripts, the database reading back as the document",
    async () => {
      const profileId = "sqlite-schemas";
      const schemas = ["main"];
      const database = file("schemas");
      const parse = (text: string) => {
        const { schema, diagnostics } = parseDbml(text);
        expect(diagnostics.filter((d) => d.severity === "error")).toEqual([]);
        return schema;
      };
      for (const { label, edit, query, expect: rows } of SCHEMA_EDITS) {
        rmSync(database, { force: true });
        const document = parse(SCHEMAS);
        await lite.exec(database, generateDdl(document, "sqlite").sql);
        await lite.exec(
          database,
          `INSERT INTO "app.users" (id, email, name) VALUES (1, 'ann@example.com', 'Ann');
           INSERT INTO "crm.accounts" (id, owner, title) VALUES (5, 1, 'Acme');
           INSERT INTO notes (id, account, body) VALUES (3, 5, 'hello');
           INSERT INTO "crm.events" (id, at) VALUES (9, 'noon');`,
        );
        const { schema: made, fingerprint } = await invoke<{ schema: Schema; fingerprint: string }>(
          "introspect_with_fingerprint",
          { profileId, schemas },
        );
        expect(changes(made, document, "sqlite"), label).toEqual([]);
        const target = parse(edit(SCHEMAS));
        // Every rename the review offers is taken, as the user would tick them.
        const choices = renameCandidates(made, target).map((c) => ({
          ...c,
          key: choiceKey(c),
          tier: "review" as const,
          selected: true,
        }));
        const { alter } = buildDiffReview(made, target, "sqlite", choices);
        const result = await invoke<{ status: string; error?: string; after: Schema }>("apply_migration", {
          profileId,
          schemas,
          sql: alter.sql,
          baseFingerprint: fingerprint,
        });
        expect({ label, status: result.status, error: result.error }, alter.sql).toEqual({
          label,
          status: "applied",
          error: undefined,
        });
        expect(changes(result.after, target, "sqlite"), `${label}\n${alter.sql}`).toEqual([]);
        expect((await lite.exec(database, query)).trim(), label).toBe(rows);
        expect((await lite.exec(database, "PRAGMA foreign_key_check;")).trim(), label).toBe("");
      }
    },
    CASE_TIMEOUT_MS * 2,
  );
});
