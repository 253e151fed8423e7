// An SQLite schema as its own shell writes it (.schema, .dump) lists the
// tables SQLite keeps for itself, such as sqlite_sequence, which no database
// may create: those statements are left out before the text is evaluated.
// A project's own script also fills tables, sets pragmas and makes triggers,
// which the core's evaluation refuses: those statements are listed as skipped
// and the tables and indexes evaluated without them.
import type { SkippedStatement } from "./importTypes";

const ENGINE_TABLE =
  /CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?(?:"sqlite_[^"]*"|`sqlite_[^`]*`|\[sqlite_[^\]]*\]|sqlite_\w*)\s*\([^;]*\)\s*;?/gi;

/** The text without the CREATE TABLE statements of SQLite's own tables. */
export function withoutEngineTables(text: string): string {
  return text.replace(ENGINE_TABLE, "");
}

export const OUTSIDE_SQLITE_DDL = "Statement is outside the table and index DDL that an SQLite import evaluates.";

/** What the core evaluates: CREATE TABLE, CREATE [UNIQUE] INDEX and ALTER TABLE. */
const EVALUATED = /^(?:CREATE\s+(?:TABLE|(?:UNIQUE\s+)?INDEX)|ALTER\s+TABLE)(?![A-Za-z0-9_])/i;
const TRIGGER = /^CREATE\s+(?:TEMP\s+|TEMPORARY\s+)?TRIGGER(?![A-Za-z0-9_])/i;

interface Statement {
  text: string;
  line: number;
  /** Where it starts in the file, and where its semicolon ends. */
  from: number;
  to: number;
}

/** Where a quoted name, a string or a comment that opens at `i` ends, or `i` where none opens. */
function skipQuoted(text: string, i: number): number {
  const c = text[i];
  const close = c === "'" || c === '"' || c === "`" ? c : c === "[" ? "]" : undefined;
  if (close !== undefined) {
    const end = text.indexOf(close, i + 1);
    if (end < 0) return text.length;
    // A doubled quote stands for itself.
    return close !== "]" && text[end + 1] === close ? skipQuoted(text, end + 1) : end + 1;
  }
  if (c === "-" && text[i + 1] === "-") {
    const end = text.indexOf("\n", i);
    return end < 0 ? text.length : end;
  }
  if (c === "/" && text[i + 1] === "*") {
    const end = text.indexOf("*/", i + 2);
    return end < 0 ? text.length : end + 2;
  }
  return i;
}

/**
 * The file's statements, as SQLite's shell splits them: at a semicolon outside
 * strings, names and comments, and in a trigger only at one after its END
 * (not a CASE's).
 */
function sqliteStatements(text: string): Statement[] {
  const statements: Statement[] = [];
  let start = 0;
  let lastWord = "";
  let cases = 0;
  // Lines counted once through the file, as statements come in order.
  let counted = 0;
  let line = 1;
  const lineOf = (at: number) => {
    for (; counted < at; counted++) if (text.charCodeAt(counted) === 10) line++;
    return line;
  };
  const push = (end: number) => {
    const raw = text.slice(start, end);
    const body = raw.replace(LEADING_BLANKS, "");
    if (body.trim() === "") return;
    const at = start + raw.length - body.length;
    const to = Math.min(end + 1, text.length);
    statements.push({ text: text.slice(at, to).trim(), line: lineOf(at), from: at, to });
  };
  let i = 0;
  while (i < text.length) {
    const next = skipQuoted(text, i);
    if (next !== i) {
      i = next;
      lastWord = "";
      continue;
    }
    const c = text[i];
    if (WORD_START.test(c)) {
      WORD.lastIndex = i;
      const word = WORD.exec(text)![0];
      lastWord = word.toUpperCase();
      // A CASE in a trigger's body has an END of its own, which ends no statement.
      if (lastWord === "CASE") cases++;
      else if (lastWord === "END" && cases > 0) {
        cases--;
        lastWord = "";
      }
      i += word.length;
      continue;
    }
    if (c === ";" && (lastWord === "END" || !TRIGGER.test(text.slice(start, i).replace(LEADING_BLANKS, "")))) {
      push(i);
      start = i + 1;
      cases = 0;
    } else if (c !== ";" && !BLANK.test(c)) lastWord = "";
    i++;
  }
  push(text.length);
  return statements;
}

const LEADING_BLANKS = /^(?:\s+|--[^\n]*\n?|\/\*[\s\S]*?\*\/)*/;
const WORD_START = /[A-Za-z_]/;
const WORD = /[A-Za-z0-9_$]+/y;
const BLANK = /\s/;

/**
 * The text the core evaluates, the tables SQLite keeps for itself left out,
 * and the statements it would refuse, each listed with its line.
 */
export function sqliteSchemaText(text: string): { sql: string; skipped: SkippedStatement[] } {
  const skipped: SkippedStatement[] = [];
  let sql = "";
  let from = 0;
  for (const statement of sqliteStatements(text)) {
    if (EVALUATED.test(statement.text)) continue;
    skipped.push({ statement: statement.text, reason: OUTSIDE_SQLITE_DDL, line: statement.line });
    // Blanked out with its lines kept, so that what the core says of a line is the file's.
    sql += text.slice(from, statement.from) + text.slice(statement.from, statement.to).replace(/[^\n]/g, " ");
    from = statement.to;
  }
  return { sql: withoutEngineTables(sql + text.slice(from)), skipped };
}
