// The kept statements through the DDL importer. Each round reads the
// statements still kept (keptReads.ts). A round that fails names where: the
// statement of its first complaint is skipped, as before, and the statements
// of its later complaints are each read again on their own and skipped in the
// same round when they fail alone with that same complaint; a complaint that
// only shows in context is left to the next round. With an importer that
// parses statements apart, every unreadable statement is found in the first
// round and a retry costs only a build of the model; with one that reads
// whole scripts, a file with many unreadable statements costs about two whole
// reads. A statement that needs a table whose CREATE TABLE was skipped, or
// that the script never creates, would fail the whole script without a line
// or be dropped without a word: it is skipped with its line.
import { lineOf } from "../dbml";
import type { SkippedStatement, SqlDdlImporter } from "./importTypes";
import { complaintsOf, keptReads, lineCount, scriptOf, type Complaint } from "./keptReads";
import { fileLineOf, type ImportDialect, type StatementRecord } from "./statementScanner";
import { statementNamesColumn } from "./tableChanges";
import { statementTables, tableKey, type StatementTables } from "./tableReferences";

export const UNREADABLE_STATEMENT = "SQL importer could not parse this statement.";

/** The statement holding a script line: the last start at or before it, or -1 beyond the script. */
function statementAt(starts: number[], line: number): number {
  if (line < 1 || line >= starts[starts.length - 1]) return -1;
  // Starts are ascending like a text's line starts: the same search.
  return lineOf(starts, line) - 1;
}

export interface RoundsOptions {
  /** Called before each whole read, with the statements it is given. */
  onRound?: (statements: number, skipped: SkippedStatement[]) => void;
  /**
   * Statements read from the file but never handed to the importer: skipped
   * like the others when they need a table that is not created.
   */
  alongside?: readonly StatementRecord[];
}

export interface RoundsResult {
  /** The importer's DBML, or null when no statement was left. */
  dbml: string | null;
  /** The statements skipped on the way, in the order they were found. */
  skipped: SkippedStatement[];
}

/** Reads the kept statements (see the module comment); throws the first complaint no statement explains. */
/** The table and column an importer's complaint says do not exist. */
function missingColumn(message: string): { table: string; column: string } | undefined {
  const inTable = /^Column "([^"]*)" do not exist in table (?:"[^"]*"\.)?"([^"]*)"$/.exec(message);
  if (inTable) return { table: inTable[2], column: inTable[1] };
  const field = /^Can't find field (?:"[^"]*"\.)?"([^"]*)"\."([^"]*)"$/.exec(message);
  return field ? { table: field[1], column: field[2] } : undefined;
}

export function importRounds(
  importer: SqlDdlImporter,
  records: readonly StatementRecord[],
  dialect: ImportDialect,
  { onRound, alongside = [] }: RoundsOptions = {},
): RoundsResult {
  const skipped: SkippedStatement[] = [];
  let kept = [...records];
  let beside = [...alongside];
  const tables = new Map<StatementRecord, StatementTables>();
  const tablesOf = (record: StatementRecord) => {
    let found = tables.get(record);
    if (!found) tables.set(record, (found = statementTables(record.text, dialect)));
    return found;
  };
  /** Skipped CREATE TABLE statements' tables, by key. */
  const lostTables = new Map<string, string>();

  const skip = (drop: ReadonlyMap<StatementRecord, SkippedStatement>) => {
    kept = kept.filter((r) => !drop.has(r));
    beside = beside.filter((r) => !drop.has(r));
    for (const [record, entry] of drop) {
      skipped.push(entry);
      const created = tablesOf(record).creates;
      if (created) lostTables.set(created.key, created.parts.join("."));
    }
  };

  const lostTableReason = (key: string) => {
    const name = lostTables.get(key);
    return name === undefined ? undefined : `Needs table ${name}, whose CREATE TABLE statement was skipped.`;
  };
  /** Skips, until none is left, the statements that need a table no kept statement creates. */
  const skipDependents = (missing: (key: string) => string | undefined) => {
    if (lostTables.size === 0 && missing === lostTableReason) return;
    for (;;) {
      const created = new Set<string>();
      for (const r of kept) {
        const c = tablesOf(r).creates;
        if (c) created.add(c.key);
      }
      const drop = new Map<StatementRecord, SkippedStatement>();
      for (const r of [...kept, ...beside]) {
        const need = tablesOf(r).needs.find((n) => !created.has(n.key) && missing(n.key) !== undefined);
        if (!need) continue;
        const textLine = lineCount(r.text.slice(0, need.at));
        drop.set(r, { statement: r.statement, reason: missing(need.key)!, line: fileLineOf(r, textLine) });
      }
      if (drop.size === 0) return;
      skip(drop);
    }
  };

  const { readKept, readAlone } = keptReads(importer, dialect);

  while (kept.length > 0) {
    const { script, starts } = scriptOf(kept);
    onRound?.(kept.length, skipped);
    const read = readKept(kept, script, starts);
    if ("dbml" in read) return { dbml: read.dbml, skipped };
    const { failure } = read;
    const complaints = complaintsOf(failure);
    const [first] = complaints;
    const at = first.line === null ? -1 : statementAt(starts, first.line);
    if (at < 0) {
      // A table the script names but never creates fails the whole read without a line.
      const absent = /^Can't find table (?:"([^"]*)"\.)?"([^"]*)"$/.exec(first.message);
      if (first.line === null && absent) {
        // A name without a schema comes as the schema "undefined".
        const schema = absent[1] === "undefined" ? undefined : absent[1];
        // Compared without regard to case: the message does not say how the name was quoted.
        const key = tableKey(schema ? [schema, absent[2]] : [absent[2]], [false, false], dialect);
        const name = schema ? `${schema}.${absent[2]}` : absent[2];
        const before = skipped.length;
        skipDependents((k) =>
          k.toLowerCase() === key ? `Needs table ${name}, which the file does not create.` : lostTableReason(k),
        );
        if (skipped.length > before) continue;
      }
      // So does a column no kept statement makes (its ALTER TABLE skipped): what names it is skipped.
      const missing = first.line === null ? missingColumn(first.message) : undefined;
      if (missing) {
        const fold = (name: string) => (dialect === "mysql" ? name.toLowerCase() : name);
        const own = tableKey([missing.table], [dialect !== "mysql"], dialect);
        const drop = new Map<StatementRecord, SkippedStatement>();
        for (const r of [...kept, ...beside])
          if (
            tablesOf(r).creates?.key !== own &&
            statementNamesColumn(r.text, dialect, fold(missing.table), fold(missing.column))
          )
            drop.set(r, {
              statement: r.statement,
              reason: `Needs column ${missing.table}.${missing.column}, which no statement the import takes makes.`,
              line: r.line,
            });
        if (drop.size > 0) {
          skip(drop);
          skipDependents(lostTableReason);
          continue;
        }
      }
      throw new Error(first.message || UNREADABLE_STATEMENT, { cause: failure });
    }

    const drop = new Map<StatementRecord, SkippedStatement>();
    const entry = (i: number, c: Complaint): SkippedStatement => ({
      statement: kept[i].statement,
      reason: c.message || UNREADABLE_STATEMENT,
      line: fileLineOf(kept[i], c.line! - starts[i] + 1),
    });
    drop.set(kept[at], entry(at, first));
    // The first later complaint of each later statement: read alone, does it fail the same way?
    const seen = new Set([at]);
    for (const c of complaints.slice(1)) {
      const i = c.line === null ? -1 : statementAt(starts, c.line);
      if (i < 0 || seen.has(i)) continue;
      seen.add(i);
      const alone = readAlone(kept[i]);
      const same = alone !== null && alone.line === c.line! - starts[i] + 1 && alone.message === c.message;
      // A complaint that does not show alone may stem from an earlier statement: the next round tells.
      if (!same) break;
      drop.set(kept[i], entry(i, c));
    }
    skip(drop);
    skipDependents(lostTableReason);
  }
  return { dbml: null, skipped };
}
