// An SQLite schema as its own shell writes it (.schema, .dump) lists the
// tables SQLite keeps for itself, such as sqlite_sequence, which no database
// may create: those statements are left out before the text is evaluated.
// A project's own script also fills tables, sets pragmas and makes triggers,
// which the core's evaluation refuses: those statements are listed as skipped
// and the tables and indexes evaluated without them. The statements are split
// as SQLite's shell splits them (dbml/sqliteText).
import { sqliteLeadingPieces, sqliteStatements, type SqliteStatement, type SqliteTok } from "../dbml/sqliteText";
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

/**
 * The text the core evaluates, the tables SQLite keeps for itself left out,
 * and the statements it would refuse, each listed with its line.
 */
export function sqliteSchemaText(text: string): { sql: string; skipped: SkippedStatement[] } {
  const skipped: SkippedStatement[] = [];
  const left: SqliteStatement[] = [];
  // Lines counted once through the file, as statements come in order.
  let counted = 0;
  let line = 1;
  for (const statement of sqliteStatements(text)) {
    const head = sqliteLeadingPieces(text, statement.from, 6);
    if (evaluated(head)) {
      if (makesEngineTable(head)) left.push(statement);
      continue;
    }
    for (; counted < statement.from; counted++) if (text.charCodeAt(counted) === 10) line++;
    skipped.push({ statement: text.slice(statement.from, statement.to).trim(), reason: OUTSIDE_SQLITE_DDL, line });
    left.push(statement);
  }
  return { sql: blanked(text, left), skipped };
}
