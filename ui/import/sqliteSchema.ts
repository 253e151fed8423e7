// An SQLite schema as its own shell writes it (.schema, .dump) lists the
// tables SQLite keeps for itself, such as sqlite_sequence, which no database
// may create: those statements are left out before the text is evaluated.
// A project's own script also fills tables, sets pragmas and makes triggers,
// which the core's evaluation refuses: those statements are listed as skipped
// and the tables and indexes evaluated without them. The statements are split
// as SQLite's shell splits them (dbml/sqliteText).
import {
  sqliteLeadingPieces,
  sqliteSolidPieces,
  sqliteStatements,
  type SqliteStatement,
  type SqliteTok,
} from "../dbml/sqliteText";
import type { NotCarried, Schema } from "../dbml";
import type { SkippedStatement } from "./importTypes";

/** A piece's keyword: a bare name upper-cased, anything else "". */
const wordOf = (piece: SqliteTok | undefined) =>
  piece?.kind === "name" && piece.bare ? piece.name!.toUpperCase() : "";

/** Whether a statement of these first pieces makes one of the tables SQLite keeps for itself. */
function makesEngineTable(pieces: readonly SqliteTok[]): boolean {
  const words = pieces.map(wordOf);
  if (words[0] !== "CREATE" || words[1] !== "TABLE") return false;
  const named = words[2] === "IF" && words[3] === "NOT" && words[4] === "EXISTS" ? pieces[5] : pieces[2];
  return named?.kind === "name" && /^sqlite_/i.test(named.name!);
}

/** The text with these statements blanked out, lines kept, so that what the core says of a line is the file's. */
function blanked(text: string, out: readonly SqliteStatement[]): string {
  let sql = "";
  let from = 0;
  for (const statement of out) {
    sql += text.slice(from, statement.from) + text.slice(statement.from, statement.to).replace(/[^\n]/g, " ");
    from = statement.to;
  }
  return sql + text.slice(from);
}

/** The text without the CREATE TABLE statements of SQLite's own tables. */
export function withoutEngineTables(text: string): string {
  return blanked(
    text,
    sqliteStatements(text).filter((s) => makesEngineTable(sqliteLeadingPieces(text, s.from, 6))),
  );
}

export const OUTSIDE_SQLITE_DDL = "Statement is outside the table and index DDL that an SQLite import evaluates.";

/** Whether the core evaluates a statement of these first pieces: CREATE TABLE, CREATE [UNIQUE] INDEX and ALTER TABLE. */
function evaluated(pieces: readonly SqliteTok[]): boolean {
  const [first, second, third] = pieces.map(wordOf);
  if (first === "ALTER") return second === "TABLE";
  return first === "CREATE" && (second === "TABLE" || second === "INDEX" || (second === "UNIQUE" && third === "INDEX"));
}

/** A view or trigger a script leaves in its database. */
export interface ScriptDependent {
  kind: "view" | "trigger";
  name: string;
  /** The table or view a trigger is on, as it writes it, in lower case; a view's own name. */
  on: string;
  /** Its CREATE text as SQLite keeps it. */
  sql: string;
}

// SQLite matches names without regard to ASCII case.
const lower = (name: string) => name.replace(/[A-Z]+/g, (m) => m.toLowerCase());
const TRAILING_BLANKS = /[\t\n\v\f\r ]+$/;

/**
 * What a statement does to the views and triggers of the main database: makes one (CREATE VIEW or
 * CREATE TRIGGER; a TEMP one goes elsewhere) with its text as SQLite keeps it, "CREATE VIEW|TRIGGER
 * name" and the rest as written (a trigger's through its END, a view's up to its semicolon); drops
 * one, or a table with its triggers; or renames the table its triggers are on.
 */
function follow(dependents: Map<string, ScriptDependent>, text: string, from: number, to: number) {
  const solid = sqliteSolidPieces(text, from, to);
  const piece = (j: number) => solid[j]?.tok as SqliteTok | undefined;
  const word = (j: number) => wordOf(piece(j));
  /** The name at `j`, past its qualifier: its index, or -1 where it is no name or not the main database's. */
  const named = (j: number) => {
    if (piece(j + 1)?.text !== ".") return piece(j)?.kind === "name" ? j : -1;
    return lower(piece(j)?.name ?? "") === "main" && piece(j + 2)?.kind === "name" ? j + 2 : -1;
  };
  const key = (kind: string, name: string) => `${kind} ${lower(name)}`;
  if (word(0) === "CREATE") {
    const kind = word(1) === "VIEW" ? "view" : "trigger";
    let j = 2;
    if (word(j) === "IF" && word(j + 1) === "NOT" && word(j + 2) === "EXISTS") j += 3;
    const n = named(j);
    if (n < 0 || dependents.has(key(kind, piece(n)!.name!))) return;
    const name = piece(n)!.name!;
    let end = to;
    let on = name;
    let last = solid.length - 1;
    if (piece(last)?.text === ";") last--;
    if (kind === "trigger") {
      let o = n + 1;
      while (o < solid.length && word(o) !== "ON") o++;
      const table = named(o + 1);
      if (table < 0) return;
      on = piece(table)!.name!;
      end = solid[last].at + piece(last)!.text.length;
    } else if (last < solid.length - 1) end = solid[last + 1].at;
    const sql = `CREATE ${kind.toUpperCase()} ${text.slice(solid[n].at, end).replace(TRAILING_BLANKS, "")}`;
    dependents.set(key(kind, name), { kind, name, on: lower(on), sql });
  } else if (word(0) === "DROP" && ["VIEW", "TRIGGER", "TABLE"].includes(word(1))) {
    const n = named(word(2) === "IF" && word(3) === "EXISTS" ? 4 : 2);
    if (n < 0) return;
    const name = lower(piece(n)!.name!);
    if (word(1) === "TRIGGER") dependents.delete(key("trigger", name));
    else {
      // A table's or a view's triggers go with it.
      if (word(1) === "VIEW") dependents.delete(key("view", name));
      for (const [k, d] of dependents) if (d.kind === "trigger" && d.on === name) dependents.delete(k);
    }
  } else if (word(0) === "ALTER" && word(1) === "TABLE") {
    const n = named(2);
    if (n < 0 || word(n + 1) !== "RENAME" || word(n + 2) !== "TO" || piece(n + 3)?.kind !== "name") return;
    const old = lower(piece(n)!.name!);
    for (const d of dependents.values()) if (d.kind === "trigger" && d.on === old) d.on = lower(piece(n + 3)!.name!);
  }
}

/**
 * The text the core evaluates, the tables SQLite keeps for itself left out,
 * the statements it would refuse, each listed with its line, and the views
 * and triggers the script leaves, in the order it makes them.
 */
export function sqliteSchemaText(text: string): {
  sql: string;
  skipped: SkippedStatement[];
  dependents: ScriptDependent[];
} {
  const skipped: SkippedStatement[] = [];
  const left: SqliteStatement[] = [];
  const dependents = new Map<string, ScriptDependent>();
  // Lines counted once through the file, as statements come in order.
  let counted = 0;
  let line = 1;
  for (const statement of sqliteStatements(text)) {
    const head = sqliteLeadingPieces(text, statement.from, 6);
    const [first, second] = head.map(wordOf);
    if ((first === "CREATE" && (second === "VIEW" || second === "TRIGGER")) || first === "DROP" || first === "ALTER")
      follow(dependents, text, statement.from, statement.to);
    if (evaluated(head)) {
      if (makesEngineTable(head)) left.push(statement);
      continue;
    }
    for (; counted < statement.from; counted++) if (text.charCodeAt(counted) === 10) line++;
    skipped.push({ statement: text.slice(statement.from, statement.to).trim(), reason: OUTSIDE_SQLITE_DDL, line });
    left.push(statement);
  }
  return { sql: blanked(text, left), skipped, dependents: [...dependents.values()] };
}

const UTF8 = new TextEncoder();
/** SQLite's order of names (its BINARY collation): by their UTF-8 bytes. */
function byBytes(a: string, b: string): number {
  const x = UTF8.encode(a);
  const y = UTF8.encode(b);
  for (let i = 0; i < x.length && i < y.length; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

/**
 * The core's schema of a script's tables, with the views and triggers the script leaves among what
 * it does not carry, as a read of the database the script makes lists them: under each table, after
 * what the core lists of it, its triggers by name; then each view by name, with the triggers on it.
 */
export function withDependents(schema: Schema, dependents: readonly ScriptDependent[]): Schema {
  if (dependents.length === 0) return schema;
  const sorted = [...dependents].sort((a, b) => byBytes(a.name, b.name));
  const triggersOn = (name: string): NotCarried[] =>
    sorted
      .filter((d) => d.kind === "trigger" && d.on === lower(name))
      .map((d) => ({ table: name, kind: "table", name, what: `TRIGGER ${d.name}`, sql: d.sql }));
  const listed = schema.notCarried ?? [];
  const tables = new Set(schema.tables.map((t) => t.name));
  const notCarried = [
    ...schema.tables.flatMap((t) => [...listed.filter((n) => n.table === t.name), ...triggersOn(t.name)]),
    ...listed.filter((n) => !tables.has(n.table)),
    ...sorted
      .filter((d) => d.kind === "view")
      .flatMap((v): NotCarried[] => [
        { table: v.name, kind: "table", name: v.name, what: `VIEW ${v.name}`, sql: v.sql },
        ...triggersOn(v.name),
      ]),
  ];
  return notCarried.length === 0 ? schema : { ...schema, notCarried };
}
