// A script that builds its schema step by step, as an ORM's migrations do,
// changes a table after its CREATE TABLE: ALTER TABLE adds, drops and
// retypes columns, sets and drops their NOT NULL and defaults, and MySQL's
// MODIFY writes a column anew. The importer reads none of these (an ADD
// COLUMN it drops without a word), so each such change is made here to the
// CREATE TABLE's text, in file order, and the ALTER TABLE is taken as read.
// An ALTER TABLE with a change that cannot be made so (a table the file does
// not create, a column something else names) is skipped whole with a reason,
// never handed to the importer in part.
import {
  commaParts,
  groupEnd,
  isColumnItem,
  isName,
  isOp,
  isWord as is,
  optionStart,
  sqlTokens,
  type SqlToken as Tok,
} from "./sqlTokens";
import { sqlDialects } from "../dbml";
import type { ImportDialect, StatementRecord } from "./statementScanner";

export const UNAPPLIED_TABLE_CHANGE =
  "The import could not make this change to the table its file creates, so the statement is skipped.";

/** The offset in a column item where its type ends. */
function typeEnd(item: readonly Tok[]): number {
  let j = 1;
  while (j < item.length) {
    const t = item[j];
    if (optionStart(item, j)) break;
    j = isOp(t, "(") ? groupEnd(item, j) : j + 1;
  }
  return j;
}

interface Action {
  kind: "add" | "drop" | "type" | "notNull" | "nullable" | "dropDefault" | "setDefault" | "modify";
  column: string;
  /** The tokens of a new column's whole definition, or of a new type. */
  def?: Tok[];
  /** MySQL's FIRST or AFTER column. */
  place?: { first: true } | { after: string };
}

/** A change the pass leaves to others: a constraint, a default set apart (pg_dump's serials), a comment. */
type Reading = { actions: Action[]; constraints: Tok[][] } | "leave" | "unknown";

class Tables {
  constructor(readonly dialect: ImportDialect) {}

  /** A name as the server compares it: MySQL's columns and tables in any case, PostgreSQL's as folded. */
  key(t: Tok): string {
    return this.dialect === "mysql" ? t.value.toLowerCase() : t.value;
  }

  /** A possibly qualified table name at `i`: its key without the default schema, and the offset after it. */
  table(toks: readonly Tok[], i: number): [string, number] | undefined {
    const parts: string[] = [];
    let j = i;
    while (isName(toks[j])) {
      parts.push(this.key(toks[j]));
      j++;
      if (!isOp(toks[j], ".")) break;
      j++;
    }
    if (parts.length === 0) return undefined;
    if (this.dialect === "postgres" && parts.length === 2 && parts[0] === "public") parts.shift();
    return [parts.join("."), j];
  }
}

const ifExists = (toks: readonly Tok[], i: number) => {
  while (is(toks[i], "IF", "NOT", "EXISTS")) i++;
  return i;
};

/** The actions of an ALTER TABLE from `from` (after the table's name). */
function readActions(toks: readonly Tok[], from: number, end: number, tables: Tables): Reading {
  const mysql = tables.dialect === "mysql";
  const actions: Action[] = [];
  /** Constraints added beside the columns: they stay in the statement, for the importer. */
  const constraints: Tok[][] = [];
  let leave = false;
  for (const part of commaParts(toks.slice(from, end))) {
    const a = part;
    if (is(a[0], "ADD")) {
      let k = is(a[1], "COLUMN") ? 2 : 1;
      k = ifExists(a, k);
      const item = a.slice(k);
      if (!isColumnItem(item) || (!is(a[1], "COLUMN") && isOp(item[0], "("))) {
        constraints.push(a);
        continue;
      }
      // MySQL's ADD COLUMN (a int, b int) adds several: not taken apart here.
      if (isOp(item[0], "(")) return "unknown";
      const { def, place } = placed(item, mysql);
      actions.push({ kind: "add", column: tables.key(item[0]), def, place });
    } else if (is(a[0], "DROP")) {
      if (is(a[1], "CONSTRAINT", "PRIMARY", "INDEX", "KEY", "FOREIGN", "CHECK")) return "unknown";
      const k = ifExists(a, is(a[1], "COLUMN") ? 2 : 1);
      if (!isName(a[k])) return "unknown";
      // CASCADE takes nothing more from a column nothing else names, which the drop checks.
      actions.push({ kind: "drop", column: tables.key(a[k]) });
    } else if (is(a[0], "ALTER") && mysql) {
      const k = is(a[1], "COLUMN") ? 2 : 1;
      if (!isName(a[k])) return "unknown";
      if (is(a[k + 1], "SET") && is(a[k + 2], "DEFAULT") && a.length > k + 3)
        actions.push({ kind: "setDefault", column: tables.key(a[k]), def: a.slice(k + 3) });
      else if (is(a[k + 1], "DROP") && is(a[k + 2], "DEFAULT") && a.length === k + 3)
        actions.push({ kind: "dropDefault", column: tables.key(a[k]) });
      else return "unknown";
    } else if (is(a[0], "ALTER")) {
      const k = is(a[1], "COLUMN") ? 2 : 1;
      const column = a[k];
      if (!isName(column)) return "unknown";
      const rest = a.slice(k + 1);
      if (is(rest[0], "SET") && is(rest[1], "DATA") && is(rest[2], "TYPE")) rest.splice(0, 2);
      if (is(rest[0], "TYPE")) {
        const using = rest.findIndex((t) => is(t, "USING"));
        const def = rest.slice(1, using < 0 ? rest.length : using);
        if (def.length === 0) return "unknown";
        actions.push({ kind: "type", column: tables.key(column), def });
      } else if (is(rest[0], "SET") && is(rest[1], "NOT") && is(rest[2], "NULL") && rest.length === 3)
        actions.push({ kind: "notNull", column: tables.key(column) });
      else if (is(rest[0], "DROP") && is(rest[1], "NOT") && is(rest[2], "NULL") && rest.length === 3)
        actions.push({ kind: "nullable", column: tables.key(column) });
      else if (is(rest[0], "DROP") && is(rest[1], "DEFAULT") && rest.length === 2)
        actions.push({ kind: "dropDefault", column: tables.key(column) });
      // A default or numbering set apart (pg_dump's serials and identities), storage and statistics: read
      // from the file elsewhere.
      else leave = true;
    } else if (is(a[0], "MODIFY") && mysql) {
      const item = a.slice(is(a[1], "COLUMN") ? 2 : 1);
      if (!isColumnItem(item)) return "unknown";
      const { def, place } = placed(item, mysql);
      actions.push({ kind: "modify", column: tables.key(item[0]), def, place });
    } else if (is(a[0], "CHANGE") && mysql) {
      const k = is(a[1], "COLUMN") ? 2 : 1;
      const item = a.slice(k + 1);
      // A rename moves every name of the column: left to a read.
      if (!isName(a[k]) || !isColumnItem(item) || tables.key(a[k]) !== tables.key(item[0])) return "unknown";
      const { def, place } = placed(item, mysql);
      actions.push({ kind: "modify", column: tables.key(item[0]), def, place });
    } else if (is(a[0], "RENAME", "ALTER", "MODIFY", "CHANGE")) return "unknown";
    // The next number of a MySQL table, which phpMyAdmin writes beside its MODIFY: nothing a schema holds.
    else if (mysql && is(a[0], "AUTO_INCREMENT")) continue;
    else leave = true;
  }
  if (actions.length === 0) return leave || constraints.length > 0 ? "leave" : "unknown";
  return leave ? "unknown" : { actions, constraints };
}

/** A MySQL column definition without its FIRST or AFTER, and the place they give. */
function placed(item: Tok[], mysql: boolean): { def: Tok[]; place?: Action["place"] } {
  const n = item.length;
  if (mysql && is(item[n - 1], "FIRST")) return { def: item.slice(0, n - 1), place: { first: true } };
  if (mysql && n > 2 && is(item[n - 2], "AFTER") && isName(item[n - 1]))
    return { def: item.slice(0, n - 2), place: { after: item[n - 1].value.toLowerCase() } };
  return { def: item };
}

const textOf = (text: string, toks: readonly Tok[]) =>
  toks.length === 0 ? "" : text.slice(toks[0].start, toks[toks.length - 1].end);

/** The CREATE TABLE's item list: its open and close tokens and items, or undefined. */
function itemList(toks: readonly Tok[], tables: Tables): { name: string; open: number; close: number } | undefined {
  let i = 1;
  while (is(toks[i], "GLOBAL", "LOCAL", "TEMPORARY", "TEMP", "UNLOGGED", "OR", "REPLACE")) i++;
  if (!is(toks[0], "CREATE") || !is(toks[i], "TABLE")) return undefined;
  const name = tables.table(toks, ifExists(toks, i + 1));
  if (!name || !isOp(toks[name[1]], "(")) return undefined;
  return { name: name[0], open: name[1], close: groupEnd(toks, name[1]) - 1 };
}

/** Whether a statement other than the table's own CREATE TABLE names a column of the table (its key, as the server compares names). */
export function statementNamesColumn(text: string, dialect: ImportDialect, table: string, column: string): boolean {
  const tables = new Tables(dialect);
  return namesColumn(sqlTokens(text, dialect === "mysql"), table, column, tables);
}

function namesColumn(toks: readonly Tok[], table: string, column: string, tables: Tables): boolean {
  return columnTokens(toks, table, column, tables, false).length > 0;
}

/** Where the statement's text names a column of the table (a reference without a list names its key). */
function columnTokens(toks: readonly Tok[], table: string, column: string, tables: Tables, own: boolean): Tok[] {
  const out: Tok[] = [];
  /** The column's names from `from` to `to`, past a reference to another table's columns and a constraint's name. */
  const hits = (from: number, to: number) => {
    for (let k = from; k < to; k++) {
      const t = toks[k];
      if (is(t, "REFERENCES")) {
        const target = tables.table(toks, k + 1);
        if (target && isOp(toks[target[1]], "(")) k = groupEnd(toks, target[1]) - 1;
        else if (target) k = target[1] - 1;
      } else if (is(t, "CONSTRAINT")) k++;
      else if (isName(t) && tables.key(t) === column && !isOp(toks[k + 1], "(") && !isOp(toks[k + 1], ".")) out.push(t);
    }
  };
  // The table's own CREATE TABLE, an index of it, or an ALTER TABLE or COMMENT of it.
  const list = itemList(toks, tables);
  if (list?.name === table) {
    if (own) hits(list.open + 1, list.close);
  } else if (is(toks[0], "CREATE")) {
    const on = toks.findIndex(
      (t, k) => is(t, "ON") && tables.table(toks, k + (is(toks[k + 1], "ONLY") ? 2 : 1))?.[0] === table,
    );
    if (on > 0 && !list) hits(on + 1, toks.length);
  } else if (is(toks[0], "ALTER") && is(toks[1], "TABLE")) {
    let k = ifExists(toks, 2);
    if (is(toks[k], "ONLY")) k++;
    const named = tables.table(toks, k);
    if (named?.[0] === table) hits(named[1], toks.length);
  } else if (is(toks[0], "COMMENT") && is(toks[2], "COLUMN")) {
    const named = tables.table(toks, 3);
    if (named?.[0] === `${table}.${column}`) out.push(toks[named[1] - 1]);
  }
  // A reference to the table's columns from anywhere.
  for (let k = 0; k < toks.length; k++) {
    if (!is(toks[k], "REFERENCES")) continue;
    const target = tables.table(toks, k + 1);
    if (target?.[0] !== table) continue;
    const open = target[1];
    if (!isOp(toks[open], "(")) {
      // The referenced key: renaming stays right, dropping does not.
      if (!own) out.push(toks[k]);
      continue;
    }
    for (let j = open + 1; j < groupEnd(toks, open) - 1; j++)
      if (isName(toks[j]) && tables.key(toks[j]) === column) out.push(toks[j]);
  }
  return out;
}

/** Where the statement's text names the table: the last part of each of its names. */
function tableTokens(toks: readonly Tok[], table: string, tables: Tables): Tok[] {
  const out: Tok[] = [];
  const at = (k: number) => {
    const named = tables.table(toks, k);
    if (named?.[0] === table) out.push(toks[named[1] - 1]);
  };
  const list = itemList(toks, tables);
  if (list?.name === table) out.push(toks[list.open - 1]);
  for (let k = 0; k < toks.length; k++) {
    if (is(toks[k], "REFERENCES")) at(k + 1);
    else if (is(toks[k], "ON") && is(toks[0], "CREATE") && !list) at(is(toks[k + 1], "ONLY") ? k + 2 : k + 1);
  }
  if (is(toks[0], "ALTER") && is(toks[1], "TABLE")) {
    let k = ifExists(toks, 2);
    if (is(toks[k], "ONLY")) k++;
    at(k);
  }
  if (is(toks[0], "COMMENT") && is(toks[1], "ON") && is(toks[2], "TABLE")) at(3);
  if (is(toks[0], "COMMENT") && is(toks[1], "ON") && is(toks[2], "COLUMN")) {
    const named = tables.table(toks, 3);
    if (named && named[0].slice(0, named[0].lastIndexOf(".")) === table) out.push(toks[named[1] - 3]);
  }
  return out;
}

/** The text with each token's span given the new text, from the last. */
function renamed(text: string, toks: readonly Tok[], to: string): string {
  let out = text;
  for (const t of [...toks].sort((a, b) => b.start - a.start)) out = out.slice(0, t.start) + to + out.slice(t.end);
  return out;
}

/**
 * The records with each ALTER TABLE the pass can make folded into its table's
 * CREATE TABLE and left out, and those it cannot listed (see the module comment).
 */
export function foldTableChanges(
  records: readonly StatementRecord[],
  dialect: ImportDialect,
): {
  records: StatementRecord[];
  skipped: { record: StatementRecord; reason: string }[];
  /** Table key to what of a table it copies the import does not carry over. */
  notCarried: { table: string; what: string }[];
} {
  if (dialect === "mssql") return { records: [...records], skipped: [], notCarried: [] };
  const tables = new Tables(dialect);
  const out: (StatementRecord | undefined)[] = [...records];
  const skipped: StatementRecord[] = [];
  /** Table key to the offset in `out` of its CREATE TABLE. */
  const created = new Map<string, number>();
  const tokens = (n: number) => sqlTokens(out[n]!.text, dialect === "mysql");
  const missing: { record: StatementRecord; reason: string }[] = [];
  const notCarried: { table: string; what: string }[] = [];
  for (let n = 0; n < out.length; n++) {
    const record = out[n]!;
    const toks = sqlTokens(record.text, dialect === "mysql");
    // MySQL's CREATE TABLE … LIKE makes the table it copies anew, foreign keys aside.
    const like = dialect === "mysql" ? mysqlLike(toks, tables) : undefined;
    if (like) {
      const at = created.get(like.source);
      const from = at === undefined ? undefined : out[at];
      if (!from)
        missing.push({ record, reason: `Copies the table ${like.written}, which the file does not make before it.` });
      else created.set(like.name, n);
      out[n] = from ? { ...record, text: tableCopy(from.text, textOf(record.text, like.nameToks), tables) } : undefined;
      continue;
    }
    const list = itemList(toks, tables);
    if (list) {
      // PostgreSQL's LIKE copies the columns its table has now: written out here, since the importer drops it.
      const copy = dialect === "postgres" ? copiedColumns(record.text, toks, list, out, created, tables) : undefined;
      if (typeof copy === "string") {
        missing.push({ record, reason: copy });
        out[n] = undefined;
        continue;
      }
      if (copy) {
        out[n] = { ...record, text: copy.text };
        notCarried.push(...copy.lost.map((what) => ({ table: list.name, what })));
      }
      created.set(list.name, n);
      continue;
    }
    // An index made and dropped again leaves none.
    const index = droppedIndex(toks, tables);
    if (index !== undefined) {
      const made = out.findIndex((r, m) => m < n && r !== undefined && indexMade(r, tables) === index);
      if (made >= 0) {
        out[made] = undefined;
        out[n] = undefined;
      }
      continue;
    }
    // An index renamed is made under its new name: by its CREATE INDEX, or its constraint's.
    const indexRename = renamedIndex(toks, tables);
    if (indexRename !== undefined) {
      const to = record.text.slice(indexRename.to.start, indexRename.to.end);
      if (renameIndexIn(out, n, indexRename.from, to, tables)) out[n] = undefined;
      continue;
    }
    // MySQL's RENAME TABLE a TO b, one table at a time.
    if (dialect === "mysql" && is(toks[0], "RENAME") && is(toks[1], "TABLE")) {
      const from = tables.table(toks, 2);
      const to = from && is(toks[from[1]], "TO") ? tables.table(toks, from[1] + 1) : undefined;
      const last = to && isOp(toks[to[1]], ";") ? to[1] + 1 : to?.[1];
      if (from && to && last === toks.length && to[1] === from[1] + 2) {
        const at = created.get(from[0]);
        const rename: Rename = { kind: "table", to: toks[from[1] + 1] };
        if (at === undefined || !renameIn(out, n, at, from[0], rename, tables, created)) skipped.push(record);
        out[n] = undefined;
      }
      continue;
    }
    if (!is(toks[0], "ALTER") || !is(toks[1], "TABLE")) continue;
    let k = ifExists(toks, 2);
    if (is(toks[k], "ONLY")) k++;
    const name = tables.table(toks, k);
    if (!name) continue;
    const end = isOp(toks[toks.length - 1], ";") ? toks.length - 1 : toks.length;
    // A statement that drops constraints beside other changes drops them first, as the server
    // does, and goes on with the rest.
    const several = commaParts(toks.slice(name[1], end));
    const creates = created.get(name[0]);
    if (several.length > 1 && creates !== undefined) {
      const kept = several.filter((a) => {
        const gone = droppedConstraint(a, tables);
        return gone === undefined || !dropIn(out, n, creates, name[0], gone, tables);
      });
      if (kept.length === 0) {
        out[n] = undefined;
        continue;
      }
      if (kept.length < several.length) {
        const head = record.text.slice(0, toks[name[1] - 1].end);
        out[n] = { ...record, text: `${head} ${kept.map((a) => textOf(record.text, a)).join(", ")};` };
        n--;
        continue;
      }
    }
    // So does a constraint or key.
    const dropped = droppedConstraint(toks.slice(name[1], end), tables);
    if (dropped !== undefined) {
      const at = created.get(name[0]);
      if (at !== undefined && dropIn(out, n, at, name[0], dropped, tables)) out[n] = undefined;
      continue;
    }
    // A constraint renamed is made under its new name: PostgreSQL's RENAME CONSTRAINT.
    const a = toks.slice(name[1], end);
    if (dialect === "postgres" && a.length === 5 && is(a[0], "RENAME") && is(a[1], "CONSTRAINT") && is(a[3], "TO")) {
      const [from, to] = [a[2], a[4]];
      const own = (table: string) => table === name[0];
      const done =
        isName(from) &&
        isName(to) &&
        renameConstraintIn(out, n, own, tables.key(from), record.text.slice(to.start, to.end), tables);
      if (!done) skipped.push(record);
      out[n] = undefined;
      continue;
    }
    // MySQL's RENAME INDEX or KEY, by the name the key was made with or given by the server.
    if (dialect === "mysql" && a.length === 5 && is(a[0], "RENAME") && is(a[1], "INDEX", "KEY") && is(a[3], "TO")) {
      const at = created.get(name[0]);
      const to = record.text.slice(a[4].start, a[4].end);
      const done =
        at !== undefined && isName(a[2]) && renameMysqlKey(out, n, at, name[0], tables.key(a[2]), to, tables);
      if (!done) skipped.push(record);
      out[n] = undefined;
      continue;
    }
    const rename = readRename(a, tables);
    if (rename) {
      const at = created.get(name[0]);
      const done = at !== undefined && renameIn(out, n, at, name[0], rename, tables, created);
      if (!done) skipped.push(record);
      out[n] = undefined;
      continue;
    }
    const reading = readActions(toks, name[1], end, tables);
    if (reading === "leave") continue;
    // Only statements that change columns are this pass's to skip; others go on as before.
    if (reading === "unknown") {
      if (changesColumns(toks, name[1], end, dialect)) {
        skipped.push(record);
        out[n] = undefined;
      }
      continue;
    }
    const at = created.get(name[0]);
    // A default set apart and dropped again (as Django fills a column it makes required) leaves none.
    const actions = reading.actions.filter((action) => {
      if (action.kind !== "dropDefault" || at === undefined) return true;
      const set = defaultSetApart(out, n, name[0], action.column, tables);
      if (set === undefined || hasDefault(out[at]!, action.column, tables)) return true;
      out[set] = undefined;
      return false;
    });
    const later =
      at === undefined
        ? undefined
        : apply(out[at]!, tokens(at), actions, record, tables, (column) =>
            out.some(
              (r, m) =>
                m !== at && m !== n && r !== undefined && namesColumn(sqlTokens(r.text), name[0], column, tables),
            ),
          );
    if (at === undefined || later === undefined) {
      skipped.push(record);
      out[n] = undefined;
      continue;
    }
    out[at] = later;
    // The constraints added beside the columns stay, as a statement of their own.
    const table = record.text.slice(toks[k].start, toks[name[1] - 1].end);
    const rest = reading.constraints.map((c) => textOf(record.text, c));
    out[n] = rest.length === 0 ? undefined : { ...record, text: `ALTER TABLE ${table} ${rest.join(", ")};` };
  }
  // An index of a column its table does not have: the server refuses it, and the importer would keep it.
  // A table left without columns is one DBML cannot hold: the server keeps it, the import lists it.
  out.forEach((r, n) => {
    if (r === undefined) return;
    if (columnless(r, tables)) {
      missing.push({ record: r, reason: NO_COLUMNS });
      out[n] = undefined;
      return;
    }
    const lacking = indexOfMissingColumn(r, out, created, tables);
    if (lacking === undefined) return;
    missing.push({ record: r, reason: `Needs column ${lacking}, which no statement the import takes makes.` });
    out[n] = undefined;
  });
  return {
    records: out.filter((r): r is StatementRecord => r !== undefined),
    skipped: [...skipped.map((record) => ({ record, reason: UNAPPLIED_TABLE_CHANGE })), ...missing],
    notCarried,
  };
}

export const NO_COLUMNS = "The table has no columns, which DBML cannot hold, so the statement is skipped.";

/** A CREATE TABLE that gives its table no column, nor a parent to take them from. */
function columnless(record: StatementRecord, tables: Tables): boolean {
  const toks = sqlTokens(record.text, tables.dialect === "mysql");
  const list = itemList(toks, tables);
  if (!list || !isOp(toks[list.close], ")") || is(toks[list.close + 1], "INHERITS")) return false;
  return !commaParts(toks.slice(list.open + 1, list.close)).some((i) => isColumnItem(i) || is(i[0], "LIKE"));
}

/** A MySQL CREATE TABLE t LIKE s (or (LIKE s)): its name's tokens and key, and the key of the table it copies. */
function mysqlLike(
  toks: readonly Tok[],
  tables: Tables,
): { name: string; nameToks: Tok[]; source: string; written: string } | undefined {
  let i = 1;
  while (is(toks[i], "OR", "REPLACE", "TEMPORARY")) i++;
  if (!is(toks[0], "CREATE") || !is(toks[i], "TABLE")) return undefined;
  const start = ifExists(toks, i + 1);
  const name = tables.table(toks, start);
  if (!name) return undefined;
  const paren = isOp(toks[name[1]], "(");
  const at = paren ? name[1] + 1 : name[1];
  if (!is(toks[at], "LIKE")) return undefined;
  const source = tables.table(toks, at + 1);
  if (!source) return undefined;
  return {
    name: name[0],
    nameToks: toks.slice(start, name[1]),
    source: source[0],
    written: toks
      .slice(at + 1, source[1])
      .map((t) => t.value)
      .join(""),
  };
}

/** A MySQL table's CREATE TABLE made under another name, without its foreign keys. */
function tableCopy(text: string, name: string, tables: Tables): string {
  const toks = sqlTokens(text, true);
  const list = itemList(toks, tables)!;
  const items = commaParts(toks.slice(list.open + 1, list.close));
  const foreign = items.filter((item) => {
    const k = is(item[0], "CONSTRAINT") ? (is(item[1], "FOREIGN") ? 1 : 2) : 0;
    return is(item[k], "FOREIGN") && is(item[k + 1], "KEY");
  });
  let copy = text;
  for (const item of [...foreign].reverse()) {
    const span = removal(toks, items, item);
    copy = copy.slice(0, span.start) + copy.slice(span.end);
  }
  let i = 1;
  while (is(toks[i], "OR", "REPLACE", "TEMPORARY")) i++;
  const start = ifExists(toks, i + 1);
  return copy.slice(0, toks[start].start) + name + copy.slice(toks[list.open - 1].end);
}

/** What PostgreSQL's LIKE may copy besides the columns, their types, collations and NOT NULL. */
const LIKE_OPTIONS = [
  "COMMENTS",
  "COMPRESSION",
  "CONSTRAINTS",
  "DEFAULTS",
  "GENERATED",
  "IDENTITY",
  "INDEXES",
  "STATISTICS",
  "STORAGE",
];
/** The options this copy takes; the others are listed as not carried. */
const LIKE_TAKEN = new Set(["CONSTRAINTS", "DEFAULTS"]);

/**
 * A CREATE TABLE's LIKE items written out as the columns of the table each
 * copies, in the form that table has at this point of the file: its NOT NULL
 * (a key's columns too), collation, and as INCLUDING asks its defaults and
 * checks under their names. Undefined without LIKE; a reason to skip the
 * statement when the table it copies is not made before it.
 */
function copiedColumns(
  text: string,
  toks: readonly Tok[],
  list: { open: number; close: number },
  out: readonly (StatementRecord | undefined)[],
  created: ReadonlyMap<string, number>,
  tables: Tables,
): { text: string; lost: string[] } | string | undefined {
  const likes = commaParts(toks.slice(list.open + 1, list.close)).filter((i) => is(i[0], "LIKE"));
  if (likes.length === 0) return undefined;
  let result = text;
  const lost: string[] = [];
  for (const item of [...likes].reverse()) {
    const source = tables.table(item, 1);
    const at = source ? created.get(source[0]) : undefined;
    const from = at === undefined ? undefined : out[at];
    if (!source || !from)
      return `Copies the columns of ${textOf(text, item.slice(1, source?.[1] ?? 2))}, which the file does not make before it.`;
    const include = new Set<string>();
    for (let k = source[1]; k + 1 < item.length; k += 2) {
      const option = item[k + 1].value.toUpperCase();
      for (const o of option === "ALL" ? LIKE_OPTIONS : [option])
        if (is(item[k], "INCLUDING")) include.add(o);
        else include.delete(o);
    }
    const sourceName = textOf(text, item.slice(1, source[1]));
    const left = LIKE_OPTIONS.filter((o) => include.has(o) && !LIKE_TAKEN.has(o));
    if (left.length > 0) lost.unshift(`LIKE ${sourceName} ${left.map((o) => `INCLUDING ${o}`).join(" ")}`);
    const fromToks = sqlTokens(from.text);
    const fromList = itemList(fromToks, tables)!;
    const items = commaParts(fromToks.slice(fromList.open + 1, fromList.close));
    const keyed = new Set<string>();
    for (const i of items) {
      const k = is(i[0], "CONSTRAINT") ? 2 : 0;
      if (is(i[k], "PRIMARY") && is(i[k + 1], "KEY") && isOp(i[k + 2], "("))
        for (const c of commaParts(i.slice(k + 3, groupEnd(i, k + 2) - 1))) keyed.add(tables.key(c[0]));
    }
    const defs = items.flatMap((i) => {
      if (isColumnItem(i))
        return [columnCopy(from.text, i, keyed.has(tables.key(i[0])), include, `${source[0]}_${tables.key(i[0])}_seq`)];
      const k = is(i[0], "CONSTRAINT") ? 2 : 0;
      return include.has("CONSTRAINTS") && is(i[k], "CHECK") ? [textOf(from.text, i)] : [];
    });
    const span = { start: item[0].start, end: item[item.length - 1].end };
    result = result.slice(0, span.start) + defs.join(",\n    ") + result.slice(span.end);
  }
  return { text: result, lost };
}

/** One column of a table LIKE copies, as the copy has it. */
function columnCopy(
  text: string,
  item: readonly Tok[],
  keyed: boolean,
  include: ReadonlySet<string>,
  sequence: string,
): string {
  const end = typeEnd(item);
  const type = textOf(text, item.slice(1, end)).replace(/\s+/g, " ");
  const serial = sqlDialects.postgres.serialTypes?.get(type.toLowerCase());
  const parts = [textOf(text, [item[0]]), serial ?? type];
  // A serial's default draws from the sequence made with the table it copies.
  if (serial !== undefined && include.has("DEFAULTS")) parts.push(`DEFAULT nextval('${sequence}'::regclass)`);
  let notNull = keyed;
  for (let j = end; j < item.length;) {
    // A named constraint runs from its CONSTRAINT word to the option after the one it names.
    const named = is(item[j], "CONSTRAINT") ? 2 : 0;
    const head = item[j + named];
    const next = nextOption(item, j + named);
    if (is(head, "NOT") && is(item[j + named + 1], "NULL")) notNull = true;
    else if (is(head, "PRIMARY") || (is(head, "GENERATED") && item.slice(j).some((t) => is(t, "IDENTITY"))))
      notNull = true;
    else if (is(head, "COLLATE")) parts.push(textOf(text, item.slice(j, next)));
    else if (is(head, "DEFAULT") && include.has("DEFAULTS")) parts.push(textOf(text, item.slice(j, next)));
    else if (is(head, "CHECK") && include.has("CONSTRAINTS")) parts.push(textOf(text, item.slice(j, next)));
    j = next;
  }
  if (notNull) parts.splice(2, 0, "NOT NULL");
  return parts.join(" ");
}

/** The start of the option after the one opening at `j` (past its own words and groups). */
function nextOption(item: readonly Tok[], j: number): number {
  let next = j + 1;
  while (next < item.length && !optionStart(item, next)) next = isOp(item[next], "(") ? groupEnd(item, next) : next + 1;
  return next;
}

/** The table.column a CREATE INDEX names as a key that the file's CREATE TABLE does not make, if any. */
function indexOfMissingColumn(
  record: StatementRecord,
  out: readonly (StatementRecord | undefined)[],
  created: ReadonlyMap<string, number>,
  tables: Tables,
): string | undefined {
  const mysql = tables.dialect === "mysql";
  const toks = sqlTokens(record.text, mysql);
  let k = 1;
  while (is(toks[k], "UNIQUE", "FULLTEXT", "SPATIAL")) k++;
  if (!is(toks[0], "CREATE") || !is(toks[k], "INDEX")) return undefined;
  const on = toks.findIndex((t) => is(t, "ON"));
  if (on < 0) return undefined;
  const table = tables.table(toks, is(toks[on + 1], "ONLY") ? on + 2 : on + 1);
  const at = table ? created.get(table[0]) : undefined;
  if (!table || at === undefined || out[at] === undefined) return undefined;
  let open = table[1];
  if (is(toks[open], "USING")) open += 2;
  if (!isOp(toks[open], "(")) return undefined;
  const createToks = sqlTokens(out[at]!.text, mysql);
  const list = itemList(createToks, tables);
  if (!list) return undefined;
  // Columns it inherits or copies are not in its list.
  const items = commaParts(createToks.slice(list.open + 1, list.close));
  if (is(createToks[list.close + 1], "INHERITS") || items.some((i) => is(i[0], "LIKE"))) return undefined;
  const columns = new Set(items.filter((i) => isColumnItem(i)).map((i) => tables.key(i[0])));
  for (const part of commaParts(toks.slice(open + 1, groupEnd(toks, open) - 1))) {
    // A plain column, or MySQL's prefix of one; a call or a parenthesised expression is left to the importer.
    const prefix = mysql && isOp(part[1], "(") && part[2]?.kind === "number";
    if (!isName(part[0]) || (isOp(part[1], "(") && !prefix) || isOp(part[1], ".")) continue;
    if (!columns.has(tables.key(part[0]))) return `${table[0]}.${part[0].value}`;
  }
  return undefined;
}

/** The name a DROP INDEX statement (MySQL's with ON its table) drops, when it drops one. */
function droppedIndex(toks: readonly Tok[], tables: Tables): string | undefined {
  if (!is(toks[0], "DROP") || !is(toks[1], "INDEX")) return undefined;
  let k = ifExists(toks, is(toks[2], "CONCURRENTLY") ? 3 : 2);
  const named = tables.table(toks, k);
  if (!named) return undefined;
  k = named[1];
  if (is(toks[k], "ON") && tables.dialect === "mysql") k = tables.table(toks, k + 1)?.[1] ?? k;
  if (is(toks[k], "CASCADE", "RESTRICT")) k++;
  if (isOp(toks[k], ";")) k++;
  return k === toks.length ? named[0] : undefined;
}

/** PostgreSQL's ALTER INDEX [IF EXISTS] name RENAME TO new: the index, with its schema as a drop names it, and the new name. */
function renamedIndex(toks: readonly Tok[], tables: Tables): { from: string; to: Tok } | undefined {
  if (tables.dialect !== "postgres" || !is(toks[0], "ALTER") || !is(toks[1], "INDEX")) return undefined;
  const named = tables.table(toks, ifExists(toks, 2));
  if (!named || !is(toks[named[1]], "RENAME") || !is(toks[named[1] + 1], "TO") || !isName(toks[named[1] + 2]))
    return undefined;
  const end = named[1] + 3;
  return end === toks.length || (end === toks.length - 1 && isOp(toks[end], ";"))
    ? { from: named[0], to: toks[named[1] + 2] }
    : undefined;
}

/**
 * Gives the index `from` the name `to` (as written) in the statement before
 * `before` that made it: a CREATE INDEX, or a named key of its schema, which
 * the server renames with its index. False when no statement names it.
 */
function renameIndexIn(
  out: (StatementRecord | undefined)[],
  before: number,
  from: string,
  to: string,
  tables: Tables,
): boolean {
  const dot = from.lastIndexOf(".");
  const [schema, name] = [from.slice(0, dot + 1), from.slice(dot + 1)];
  const made = out.findLastIndex((r, m) => m < before && r !== undefined && indexMade(r, tables) === from);
  if (made >= 0) {
    const r = out[made]!;
    const toks = sqlTokens(r.text);
    let k = is(toks[1], "UNIQUE") ? 3 : 2;
    k = ifExists(toks, is(toks[k], "CONCURRENTLY") ? k + 1 : k);
    out[made] = { ...r, text: r.text.slice(0, toks[k].start) + to + r.text.slice(toks[k].end) };
    return true;
  }
  const inSchema = (table: string) => table.slice(0, table.lastIndexOf(".") + 1) === schema;
  return renameConstraintIn(out, before, inSchema, name, to, tables, ["PRIMARY", "UNIQUE", "EXCLUDE"]);
}

/**
 * Gives the constraint `name` of a table that `ofTable` takes (by its key) the
 * name `to` (as written), in the last statement before `before` that names it
 * so: its CREATE TABLE or an ALTER TABLE that adds it. Only keys of `kinds`,
 * when given. False when no statement names it.
 */
function renameConstraintIn(
  out: (StatementRecord | undefined)[],
  before: number,
  ofTable: (table: string) => boolean,
  name: string,
  to: string,
  tables: Tables,
  kinds?: string[],
): boolean {
  for (let m = before - 1; m >= 0; m--) {
    const r = out[m];
    if (r === undefined) continue;
    const toks = sqlTokens(r.text);
    let table = itemList(toks, tables)?.name;
    if (table === undefined && is(toks[0], "ALTER") && is(toks[1], "TABLE")) {
      const k = ifExists(toks, 2);
      table = tables.table(toks, is(toks[k], "ONLY") ? k + 1 : k)?.[0];
    }
    if (table === undefined || !ofTable(table)) continue;
    const k = toks.findIndex(
      (t, j) =>
        is(t, "CONSTRAINT") &&
        isName(toks[j + 1]) &&
        tables.key(toks[j + 1]) === name &&
        (kinds === undefined || is(toks[j + 2], ...kinds)),
    );
    if (k < 0) continue;
    const t = toks[k + 1];
    out[m] = { ...r, text: r.text.slice(0, t.start) + to + r.text.slice(t.end) };
    return true;
  }
  return false;
}

/** The name of the index a CREATE INDEX makes, with its schema as a drop names it. */
function indexMade(record: StatementRecord, tables: Tables): string | undefined {
  const toks = sqlTokens(record.text, tables.dialect === "mysql");
  if (!is(toks[0], "CREATE")) return undefined;
  let k = 1;
  while (is(toks[k], "UNIQUE", "FULLTEXT", "SPATIAL")) k++;
  if (!is(toks[k], "INDEX")) return undefined;
  k = ifExists(toks, is(toks[k + 1], "CONCURRENTLY") ? k + 2 : k + 1);
  if (is(toks[k], "ON") || !isName(toks[k])) return undefined;
  const on = toks.findIndex((t, j) => j > k && is(t, "ON"));
  // PostgreSQL makes an index in its table's schema; a drop names it so.
  const table = on > 0 ? tables.table(toks, is(toks[on + 1], "ONLY") ? on + 2 : on + 1)?.[0] : undefined;
  const dot = table?.lastIndexOf(".") ?? -1;
  const schema = tables.dialect === "postgres" && table && dot >= 0 ? table.slice(0, dot + 1) : "";
  return schema + tables.key(toks[k]);
}

/**
 * Gives MySQL's key `from` of the table the name `to` (as written) where it
 * was made before `before`: its CREATE INDEX, an ALTER TABLE that adds it, or
 * its CREATE TABLE at `at`. False when none names it so.
 */
function renameMysqlKey(
  out: (StatementRecord | undefined)[],
  before: number,
  at: number,
  table: string,
  from: string,
  to: string,
  tables: Tables,
): boolean {
  for (let m = before - 1; m >= at; m--) {
    const r = out[m];
    if (r === undefined) continue;
    const toks = sqlTokens(r.text, true);
    let items: Tok[][];
    if (m === at) {
      const list = itemList(toks, tables)!;
      items = commaParts(toks.slice(list.open + 1, list.close));
    } else if (is(toks[0], "CREATE")) {
      if (indexMade(r, tables) !== from) continue;
      const on = toks.findIndex((t) => is(t, "ON"));
      if (tables.table(toks, on + 1)?.[0] !== table) continue;
      const t = toks[on - 1];
      out[m] = { ...r, text: r.text.slice(0, t.start) + to + r.text.slice(t.end) };
      return true;
    } else if (is(toks[0], "ALTER") && is(toks[1], "TABLE") && tables.table(toks, ifExists(toks, 2))?.[0] === table) {
      const named = tables.table(toks, ifExists(toks, 2))!;
      items = commaParts(toks.slice(named[1])).flatMap((a) => (is(a[0], "ADD") ? [a.slice(1)] : []));
    } else continue;
    for (const item of items) {
      let w = is(item[0], "CONSTRAINT") ? 2 : 0;
      const symbol = w === 2 && isName(item[1]) && !is(item[1], "UNIQUE", "PRIMARY") ? item[1] : undefined;
      if (w === 2 && !symbol) w = 1;
      while (is(item[w], "UNIQUE", "FULLTEXT", "SPATIAL")) w++;
      if (is(item[w], "KEY", "INDEX")) w++;
      const t = isName(item[w]) && !isOp(item[w + 1], ".") && !is(item[w], "USING") ? item[w] : symbol;
      if (w === 0 || t === undefined || tables.key(t) !== from || is(item[0], "PRIMARY", "FOREIGN")) continue;
      out[m] = { ...r, text: r.text.slice(0, t.start) + to + r.text.slice(t.end) };
      return true;
    }
  }
  return false;
}

/** What an ALTER TABLE's one action drops by name: a constraint, a key or an index. */
function droppedConstraint(a: readonly Tok[], tables: Tables): string | undefined {
  if (commaParts(a).length !== 1 || !is(a[0], "DROP")) return undefined;
  let k: number;
  if (is(a[1], "CONSTRAINT")) k = ifExists(a, 2);
  else if (tables.dialect === "mysql" && is(a[1], "INDEX", "KEY", "CHECK")) k = ifExists(a, 2);
  else if (tables.dialect === "mysql" && is(a[1], "FOREIGN") && is(a[2], "KEY")) k = ifExists(a, 3);
  else return undefined;
  if (!isName(a[k])) return undefined;
  const end = is(a[k + 1], "CASCADE", "RESTRICT") ? k + 2 : k + 1;
  return end === a.length ? tables.key(a[k]) : undefined;
}

/** The offset after a column's constraint that opens at `k` (its CONSTRAINT word). */
function constraintEnd(item: readonly Tok[], k: number): number {
  let j = k + 2;
  for (; j < item.length; j = isOp(item[j], "(") ? groupEnd(item, j) : j + 1) {
    const t = item[j];
    if (j > k + 2 && is(t, "CONSTRAINT", "NULL", "DEFAULT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES", "GENERATED"))
      break;
    if (j > k + 2 && is(t, "NOT") && is(item[j + 1], "NULL")) break;
    if (j > k + 2 && is(t, "COLLATE")) break;
  }
  return j;
}

/** Takes the named constraint, key or index out of the statements that made it; false when none did. */
function dropIn(
  out: (StatementRecord | undefined)[],
  alter: number,
  at: number,
  table: string,
  name: string,
  tables: Tables,
): boolean {
  const mysql = tables.dialect === "mysql";
  // Added by an ALTER TABLE of its own, or made by CREATE INDEX.
  for (let m = alter - 1; m > at; m--) {
    const r = out[m];
    if (r === undefined) continue;
    if (indexMade(r, tables) === name || indexMade(r, tables)?.endsWith(`.${name}`)) {
      out[m] = undefined;
      return true;
    }
    const toks = sqlTokens(r.text, mysql);
    if (!is(toks[0], "ALTER") || !is(toks[1], "TABLE")) continue;
    let k = ifExists(toks, 2);
    if (is(toks[k], "ONLY")) k++;
    const named = tables.table(toks, k);
    if (named?.[0] !== table) continue;
    const actions = commaParts(toks.slice(named[1], isOp(toks[toks.length - 1], ";") ? toks.length - 1 : toks.length));
    for (const a of actions) {
      if (!is(a[0], "ADD")) continue;
      const nameAt = itemNameAt(a, 1, mysql);
      if (nameAt < 0 || !isName(a[nameAt]) || tables.key(a[nameAt]) !== name) continue;
      // One of several things the statement adds goes, the others stay.
      const span = removal(toks, actions, a);
      out[m] = actions.length === 1 ? undefined : { ...r, text: r.text.slice(0, span.start) + r.text.slice(span.end) };
      keepNotNull(out, at, keyListAt(a, nameAt + 1, tables), tables);
      return true;
    }
  }
  // Or in the CREATE TABLE: an item of its own, or a column's constraint; or a key, reference or
  // check it leaves the server to name, by that name.
  if (dropInCreate(out, at, name, tables)) return true;
  if (tables.dialect === "mysql") return dropNumberedForeignKey(out, at, table, name, tables);
  if (tables.dialect !== "postgres") return false;
  const written = out[at]!;
  out[at] = keysNamed(written, table.slice(table.lastIndexOf(".") + 1), tables);
  if (dropInCreate(out, at, name, tables)) return true;
  out[at] = written;
  return false;
}

/**
 * Takes out of MySQL's CREATE TABLE at `at` the foreign key InnoDB named
 * table_ibfk_N: the Nth it leaves unnamed, as the server numbers them when
 * it makes the table.
 */
function dropNumberedForeignKey(
  out: (StatementRecord | undefined)[],
  at: number,
  table: string,
  name: string,
  tables: Tables,
): boolean {
  const m = /^(.*)_ibfk_([0-9]+)$/.exec(name);
  if (!m || m[1].toLowerCase() !== table.slice(table.lastIndexOf(".") + 1)) return false;
  const create = out[at]!;
  const toks = sqlTokens(create.text, true);
  const list = itemList(toks, tables);
  if (!list) return false;
  const items = commaParts(toks.slice(list.open + 1, list.close));
  const unnamed = items.filter(
    (item) =>
      (is(item[0], "FOREIGN") && is(item[1], "KEY") && !isName(item[2])) ||
      (is(item[0], "CONSTRAINT") && is(item[1], "FOREIGN") && is(item[2], "KEY") && !isName(item[3])),
  );
  const item = unnamed[Number(m[2]) - 1];
  if (item === undefined) return false;
  const span = removal(toks, items, item);
  out[at] = { ...create, text: create.text.slice(0, span.start) + create.text.slice(span.end) };
  return true;
}

/**
 * Where a table item's own name stands, its words starting at `from`: after
 * CONSTRAINT, or on MySQL after [UNIQUE|FULLTEXT|SPATIAL] KEY|INDEX; -1 when
 * it gives none.
 */
function itemNameAt(item: Tok[], from: number, mysql: boolean): number {
  if (is(item[from], "CONSTRAINT")) return from + 1;
  if (!mysql) return -1;
  let w = from;
  while (is(item[w], "UNIQUE", "FULLTEXT", "SPATIAL")) w++;
  return is(item[w], "KEY", "INDEX") ? w + 1 : -1;
}

/** Takes the named constraint or key out of the CREATE TABLE at `at`; false when it has none of that name. */
function dropInCreate(out: (StatementRecord | undefined)[], at: number, name: string, tables: Tables): boolean {
  const mysql = tables.dialect === "mysql";
  const create = out[at]!;
  const toks = sqlTokens(create.text, mysql);
  const list = itemList(toks, tables);
  if (!list) return false;
  const items = commaParts(toks.slice(list.open + 1, list.close));
  for (const item of items) {
    if (isColumnItem(item)) {
      const k = item.findIndex(
        (t, j) => is(t, "CONSTRAINT") && isName(item[j + 1]) && tables.key(item[j + 1]) === name,
      );
      if (k < 0) continue;
      const end = constraintEnd(item, k);
      // A primary key leaves its column NOT NULL.
      const rest = is(item[k + 2], "PRIMARY") ? " NOT NULL" : "";
      out[at] = {
        ...create,
        text: create.text.slice(0, item[k].start) + rest + create.text.slice(item[end - 1].end),
      };
      return true;
    }
    const j = itemNameAt(item, 0, mysql);
    if (j < 0 || !isName(item[j]) || tables.key(item[j]) !== name) continue;
    const span = removal(toks, items, item);
    out[at] = { ...create, text: create.text.slice(0, span.start) + create.text.slice(span.end) };
    keepNotNull(out, at, keyListAt(item, j + 1, tables), tables);
    return true;
  }
  return false;
}

/** The columns of the PRIMARY KEY (…) at `k` of the tokens, or none when it is no primary key. */
function keyListAt(toks: readonly Tok[], k: number, tables: Tables): string[] {
  if (!is(toks[k], "PRIMARY") || !is(toks[k + 1], "KEY") || !isOp(toks[k + 2], "(")) return [];
  return commaParts(toks.slice(k + 3, groupEnd(toks, k + 2) - 1)).map((c) => tables.key(c[0]));
}

/** Makes the columns NOT NULL in the CREATE TABLE at `at`: a primary key dropped leaves its columns so. */
function keepNotNull(out: (StatementRecord | undefined)[], at: number, columns: readonly string[], tables: Tables) {
  if (columns.length === 0) return;
  const create = out[at]!;
  const toks = sqlTokens(create.text, tables.dialect === "mysql");
  const list = itemList(toks, tables);
  if (!list) return;
  let text = create.text;
  for (const item of commaParts(toks.slice(list.open + 1, list.close)).reverse()) {
    if (!isColumnItem(item) || !columns.includes(tables.key(item[0]))) continue;
    if (item.some((t, j) => is(t, "NOT") && is(item[j + 1], "NULL"))) continue;
    const end = item[item.length - 1].end;
    text = `${text.slice(0, end)} NOT NULL${text.slice(end)}`;
  }
  out[at] = { ...create, text };
}

/** The last statement before `before` that only sets the column's default apart, or undefined. */
function defaultSetApart(
  out: readonly (StatementRecord | undefined)[],
  before: number,
  table: string,
  column: string,
  tables: Tables,
): number | undefined {
  for (let m = before - 1; m >= 0; m--) {
    const r = out[m];
    if (r === undefined) continue;
    const toks = sqlTokens(r.text, tables.dialect === "mysql");
    if (!is(toks[0], "ALTER") || !is(toks[1], "TABLE")) continue;
    let k = ifExists(toks, 2);
    if (is(toks[k], "ONLY")) k++;
    const named = tables.table(toks, k);
    if (named?.[0] !== table) continue;
    const a = toks.slice(named[1], isOp(toks[toks.length - 1], ";") ? toks.length - 1 : toks.length);
    const c = is(a[1], "COLUMN") ? 2 : 1;
    if (commaParts(a).length !== 1 || !is(a[0], "ALTER") || !isName(a[c]) || tables.key(a[c]) !== column) continue;
    return is(a[c + 1], "SET") && is(a[c + 2], "DEFAULT") ? m : undefined;
  }
  return undefined;
}

/** Whether the CREATE TABLE's item of the column says DEFAULT. */
function hasDefault(create: StatementRecord, column: string, tables: Tables): boolean {
  const toks = sqlTokens(create.text, tables.dialect === "mysql");
  const list = itemList(toks, tables);
  if (!list) return false;
  const item = commaParts(toks.slice(list.open + 1, list.close)).find(
    (i) => isColumnItem(i) && tables.key(i[0]) === column,
  );
  return item?.some((t) => is(t, "DEFAULT")) ?? false;
}

/**
 * The CREATE TABLE with its unnamed primary key, unique keys and references
 * named as PostgreSQL names them, each a table's item.
 */
function keysNamed(create: StatementRecord, table: string, tables: Tables): StatementRecord {
  const toks = sqlTokens(create.text);
  const list = itemList(toks, tables);
  if (!list) return create;
  const named = (columns: string[], label: string) =>
    `"${sqlDialects.postgres.serverObjectName!(table, columns, label).replace(/"/g, '""')}"`;
  const edits: { from: number; to: number; text: string }[] = [];
  const added: string[] = [];
  for (const item of commaParts(toks.slice(list.open + 1, list.close))) {
    if (isColumnItem(item)) {
      const column = create.text.slice(item[0].start, item[0].end);
      for (let k = 1; k < item.length; k++) {
        if (isOp(item[k], "(")) {
          k = groupEnd(item, k) - 1;
          continue;
        }
        if (is(item[k - 2], "CONSTRAINT")) continue;
        // So is its reference.
        if (is(item[k], "REFERENCES")) {
          edits.push({
            from: item[k].start,
            to: item[k].start,
            text: `CONSTRAINT ${named([tables.key(item[0])], "fkey")} `,
          });
          continue;
        }
        // A column's check is named after the column and stays where it is.
        if (is(item[k], "CHECK") && isOp(item[k + 1], "(")) {
          edits.push({
            from: item[k].start,
            to: item[k].start,
            text: `CONSTRAINT ${named([tables.key(item[0])], "check")} `,
          });
          continue;
        }
        const pk = is(item[k], "PRIMARY") && is(item[k + 1], "KEY");
        if (!pk && !is(item[k], "UNIQUE")) continue;
        const end = pk ? k + 2 : k + 1;
        edits.push({ from: item[k].start, to: item[end - 1].end, text: "" });
        const words = pk ? "PRIMARY KEY" : "UNIQUE";
        added.push(`CONSTRAINT ${named(pk ? [] : [tables.key(item[0])], pk ? "pkey" : "key")} ${words} (${column})`);
      }
      continue;
    }
    const pk = is(item[0], "PRIMARY") && is(item[1], "KEY");
    const fk = is(item[0], "FOREIGN") && is(item[1], "KEY");
    if (!pk && !fk && !is(item[0], "UNIQUE")) continue;
    const open = item.findIndex((t) => isOp(t, "("));
    if (open < 0) continue;
    const columns = commaParts(item.slice(open + 1, groupEnd(item, open) - 1)).map((c) => tables.key(c[0]));
    const name = named(pk ? [] : columns, pk ? "pkey" : fk ? "fkey" : "key");
    edits.push({ from: item[0].start, to: item[0].start, text: `CONSTRAINT ${name} ` });
  }
  let text = create.text;
  if (added.length > 0) {
    const at = toks[list.close].start;
    edits.push({ from: at, to: at, text: `,\n  ${added.join(",\n  ")}\n` });
  }
  for (const e of edits.sort((a, b) => b.from - a.from)) text = text.slice(0, e.from) + e.text + text.slice(e.to);
  return { ...create, text };
}

/** An ALTER TABLE of the table with the unnamed keys and references it adds named as PostgreSQL names them. */
function addedKeysNamed(record: StatementRecord, table: string, tables: Tables): StatementRecord {
  const toks = sqlTokens(record.text);
  if (!is(toks[0], "ALTER") || !is(toks[1], "TABLE")) return record;
  let k = ifExists(toks, 2);
  if (is(toks[k], "ONLY")) k++;
  const named = tables.table(toks, k);
  if (named?.[0] !== table) return record;
  const bare = table.slice(table.lastIndexOf(".") + 1);
  const end = isOp(toks[toks.length - 1], ";") ? toks.length - 1 : toks.length;
  const edits: { at: number; text: string }[] = [];
  for (const a of commaParts(toks.slice(named[1], end))) {
    if (!is(a[0], "ADD")) continue;
    const pk = is(a[1], "PRIMARY") && is(a[2], "KEY");
    const fk = is(a[1], "FOREIGN") && is(a[2], "KEY");
    if (!pk && !fk && !is(a[1], "UNIQUE")) continue;
    const open = a.findIndex((t) => isOp(t, "("));
    if (open < 0) continue;
    const columns = commaParts(a.slice(open + 1, groupEnd(a, open) - 1)).map((c) => tables.key(c[0]));
    const name = sqlDialects.postgres.serverObjectName!(bare, pk ? [] : columns, pk ? "pkey" : fk ? "fkey" : "key");
    edits.push({ at: a[1].start, text: `CONSTRAINT "${name.replace(/"/g, '""')}" ` });
  }
  let text = record.text;
  for (const e of edits.sort((x, y) => y.at - x.at)) text = text.slice(0, e.at) + e.text + text.slice(e.at);
  return text === record.text ? record : { ...record, text };
}

/** A rename: of a column (MySQL's CHANGE with its new definition), or of the table. */
type Rename = { kind: "column"; from: string; to: Tok; change?: Action } | { kind: "table"; to: Tok };

/** The one action of an ALTER TABLE (after its name) when it renames, or undefined. */
function readRename(a: readonly Tok[], tables: Tables): Rename | undefined {
  const mysql = tables.dialect === "mysql";
  if (commaParts(a).length !== 1) return undefined;
  const n = a.length;
  if (is(a[0], "RENAME") && is(a[n - 2], "TO") && isName(a[n - 1])) {
    if (n === 3) return { kind: "table", to: a[2] };
    const k = is(a[1], "COLUMN") ? 2 : 1;
    if (k + 3 === n && isName(a[k]) && !is(a[k], "CONSTRAINT", "INDEX", "KEY"))
      return { kind: "column", from: tables.key(a[k]), to: a[n - 1] };
  }
  if (mysql && is(a[0], "RENAME") && is(a[1], "AS") && n === 3 && isName(a[2])) return { kind: "table", to: a[2] };
  if (mysql && is(a[0], "CHANGE")) {
    const k = is(a[1], "COLUMN") ? 2 : 1;
    const item = a.slice(k + 1);
    if (!isName(a[k]) || !isColumnItem(item) || tables.key(a[k]) === tables.key(item[0])) return undefined;
    const { def, place } = placed(item, mysql);
    const change: Action = { kind: "modify", column: tables.key(item[0]), def, place };
    return { kind: "column", from: tables.key(a[k]), to: item[0], change };
  }
  return undefined;
}

/** A new name as the statements that name it are written: PostgreSQL folds a bare one. */
function nameText(to: Tok, source: string, tables: Tables): string {
  const text = source.slice(to.start, to.end);
  return tables.dialect === "postgres" && to.kind === "word" ? text.replace(/[A-Z]+/g, (c) => c.toLowerCase()) : text;
}

/** Renames the column or table in every statement kept so far that names it; false when it cannot. */
function renameIn(
  out: (StatementRecord | undefined)[],
  alter: number,
  at: number,
  table: string,
  rename: Rename,
  tables: Tables,
  created: Map<string, number>,
): boolean {
  const source = out[alter]!.text;
  const to = nameText(rename.to, source, tables);
  const mysql = tables.dialect === "mysql";
  const retext = (find: (toks: Tok[]) => Tok[]) => {
    // Statements after the rename that name the old name mean another object (a table made anew).
    out.forEach((r, m) => {
      if (r === undefined || m >= alter) return;
      const hits = find(sqlTokens(r.text, mysql));
      if (hits.length > 0) out[m] = { ...r, text: renamed(r.text, hits, to) };
    });
  };
  if (rename.kind === "table") {
    const dot = table.lastIndexOf(".");
    const key = (dot < 0 ? "" : table.slice(0, dot + 1)) + tables.key(rename.to);
    if (created.has(key)) return false;
    // PostgreSQL named the table's keys when it made them: they keep the old name.
    if (tables.dialect === "postgres") {
      out[at] = keysNamed(out[at]!, table.slice(dot + 1), tables);
      out.forEach((r, m) => {
        if (r !== undefined && m < alter && m !== at) out[m] = addedKeysNamed(r, table, tables);
      });
    }
    if (mysql) numberedForeignKeysRenamed(out, alter, table, rename.to.value, tables);
    retext((toks) => tableTokens(toks, table, tables));
    created.delete(table);
    created.set(key, at);
    return true;
  }
  const columns = () => {
    const toks = sqlTokens(out[at]!.text, mysql);
    const list = itemList(toks, tables)!;
    return commaParts(toks.slice(list.open + 1, list.close)).filter((i) => isColumnItem(i));
  };
  const key = tables.key(rename.to);
  if (!columns().some((i) => tables.key(i[0]) === rename.from)) return false;
  // Keys named after the column keep the names they were made with.
  if (tables.dialect === "postgres") out[at] = keysNamed(out[at]!, table.slice(table.lastIndexOf(".") + 1), tables);
  if (key !== rename.from && columns().some((i) => tables.key(i[0]) === key)) return false;
  const before = [...out];
  retext((toks) => columnTokens(toks, table, rename.from, tables, true));
  if (!rename.change) return true;
  const changed = apply(out[at]!, sqlTokens(out[at]!.text, mysql), [rename.change], out[alter]!, tables, () => true);
  if (changed === undefined) {
    before.forEach((r, m) => (out[m] = r));
    return false;
  }
  out[at] = changed;
  return true;
}

/**
 * MariaDB renames a table's foreign keys named table_ibfk_N with the table:
 * so are they in its CREATE TABLE and the ALTER TABLEs before `alter`.
 */
function numberedForeignKeysRenamed(
  out: (StatementRecord | undefined)[],
  alter: number,
  table: string,
  to: string,
  tables: Tables,
): void {
  const old = table.slice(table.lastIndexOf(".") + 1);
  out.forEach((r, m) => {
    if (r === undefined || m >= alter) return;
    const toks = sqlTokens(r.text, true);
    let own = itemList(toks, tables)?.name === table;
    if (!own && is(toks[0], "ALTER") && is(toks[1], "TABLE"))
      own = tables.table(toks, ifExists(toks, 2))?.[0] === table;
    if (!own) return;
    const hits = toks.filter((t, j) => {
      const n = /^(.*)_ibfk_([0-9]+)$/.exec(t.value);
      return is(toks[j - 1], "CONSTRAINT") && isName(t) && n !== null && n[1].toLowerCase() === old;
    });
    let text = r.text;
    for (const t of hits.reverse()) {
      const n = /_ibfk_([0-9]+)$/.exec(t.value)![1];
      text = `${text.slice(0, t.start)}\`${to.replace(/`/g, "``")}_ibfk_${n}\`${text.slice(t.end)}`;
    }
    if (hits.length > 0) out[m] = { ...r, text };
  });
}

/** Whether an ALTER TABLE's actions touch columns (rather than constraints, ownership or storage). */
function changesColumns(toks: readonly Tok[], from: number, end: number, dialect: ImportDialect): boolean {
  return commaParts(toks.slice(from, end)).some((a) => {
    if (is(a[0], "ADD")) return is(a[1], "COLUMN") || isColumnItem(a.slice(ifExists(a, 1)));
    if (is(a[0], "DROP")) return !is(a[1], "CONSTRAINT", "PRIMARY", "INDEX", "KEY", "FOREIGN", "CHECK");
    if (is(a[0], "RENAME")) return true;
    if (dialect === "mysql") return is(a[0], "MODIFY", "CHANGE", "ALTER");
    return is(a[0], "ALTER");
  });
}

/** The CREATE TABLE record with the actions made, or undefined when one cannot be. */
function apply(
  create: StatementRecord,
  initial: Tok[],
  actions: readonly Action[],
  alter: StatementRecord,
  tables: Tables,
  namedElsewhere: (column: string) => boolean,
): StatementRecord | undefined {
  let text = create.text;
  let toks = initial;
  const mysql = tables.dialect === "mysql";
  for (const action of actions) {
    const list = itemList(toks, tables);
    if (!list) return undefined;
    const items = commaParts(toks.slice(list.open + 1, list.close));
    const columns = items.filter((item) => isColumnItem(item));
    const index = columns.findIndex((item) => tables.key(item[0]) === action.column);
    const item = index < 0 ? undefined : columns[index];
    const splice = (from: number, to: number, insert: string) => {
      text = text.slice(0, from) + insert + text.slice(to);
    };
    const def = action.def ? textOf(alter.text, action.def) : "";
    if (action.kind === "add" || (action.kind === "modify" && action.place)) {
      if (action.kind === "add" && item) return undefined;
      if (action.kind === "modify") {
        if (!item) return undefined;
        // Moved: the column's old item goes and its new one is placed as an added one is.
        const keys = keptKeys(item);
        const from = removal(toks, items, item);
        splice(from.start, from.end, "");
        toks = sqlTokens(text, mysql);
        const again = itemList(toks, tables)!;
        const placedDef = keys ? `${def} ${keys}` : def;
        text = insertItem(text, toks, again, placedDef, action.place, tables);
      } else {
        const { column, reference } = namedReferenceApart(alter.text, action.def!);
        text = insertItem(text, toks, list, column, action.place, tables);
        // A named reference goes at the end of the list, where the importer keeps its name.
        if (reference) {
          toks = sqlTokens(text, mysql);
          const close = itemList(toks, tables)!.close;
          text = `${text.slice(0, toks[close].start).trimEnd()},\n  ${reference}${text.slice(toks[close].start)}`;
        }
      }
    } else {
      if (!item) return undefined;
      const start = item[0].start;
      const end = item[item.length - 1].end;
      if (action.kind === "drop") {
        if (namedElsewhere(action.column)) return undefined;
        // Its own constraints go with it; a table constraint that names it would need a read.
        const others = items.filter((i) => i !== item && !isColumnItem(i));
        if (others.some((o) => o.some((t) => isName(t) && tables.key(t) === action.column))) return undefined;
        const from = removal(toks, items, item);
        splice(from.start, from.end, "");
      } else if (action.kind === "type") {
        const to = typeEnd(item);
        splice(item[1].start, item[to - 1].end, retyped(text.slice(item[1].start, item[to - 1].end), def));
      } else if (action.kind === "modify") {
        const keys = keptKeys(item);
        splice(start, end, keys ? `${def} ${keys}` : def);
      } else if (action.kind === "notNull" || action.kind === "nullable") {
        let body = text.slice(start, end);
        const own = sqlTokens(body);
        // NOT NULL and a lone NULL (not a default's) go; SET NOT NULL writes NOT NULL again.
        for (let j = own.length - 1; j >= 0; j--) {
          if (!is(own[j], "NULL") || is(own[j - 1], "DEFAULT")) continue;
          const from = is(own[j - 1], "NOT") ? own[j - 1].start : own[j].start;
          body = body.slice(0, from).trimEnd() + body.slice(own[j].end);
        }
        splice(start, end, action.kind === "notNull" ? `${body} NOT NULL` : body);
      } else if (action.kind === "setDefault") {
        const d = item.findIndex((t) => is(t, "DEFAULT"));
        let e = d + 1;
        while (d >= 0 && e < item.length && !optionStart(item, e)) e = isOp(item[e], "(") ? groupEnd(item, e) : e + 1;
        if (d >= 0) splice(item[d].start, item[e - 1].end, `DEFAULT ${def}`);
        else splice(end, end, ` DEFAULT ${def}`);
      } else if (action.kind === "dropDefault") {
        const d = item.findIndex((t) => is(t, "DEFAULT"));
        // A column without a default keeps none: the server takes the drop as it is.
        if (d < 0) continue;
        let e = d + 1;
        while (e < item.length && !optionStart(item, e)) e = isOp(item[e], "(") ? groupEnd(item, e) : e + 1;
        if (e === d + 1) return undefined;
        splice(item[d].start, item[e - 1].end, "");
      }
    }
    toks = sqlTokens(text, mysql);
  }
  return { ...create, text };
}

/**
 * A new column's definition without its named REFERENCES, and that reference
 * as a table's item: the importer drops the name of a column's own.
 */
function namedReferenceApart(source: string, def: readonly Tok[]): { column: string; reference?: string } {
  const whole = textOf(source, def);
  const k = def.findIndex((t, j) => is(t, "CONSTRAINT") && isName(def[j + 1]) && is(def[j + 2], "REFERENCES"));
  if (k < 0) return { column: whole };
  const end = constraintEnd(def, k);
  const clause = textOf(source, def.slice(k, end));
  const name = textOf(source, [def[k + 1]]);
  const rest = clause.slice(clause.indexOf(name) + name.length).trim();
  const column = (
    source.slice(def[0].start, def[k].start) +
    (end < def.length ? source.slice(def[end].start, def[def.length - 1].end) : "")
  ).trim();
  return { column, reference: `CONSTRAINT ${name} FOREIGN KEY (${textOf(source, [def[0]])}) ${rest}` };
}

/** PostgreSQL's integer types by the serial type of their size. */
const SERIALS: Record<string, string> = {
  smallint: "smallserial",
  int2: "smallserial",
  integer: "serial",
  int: "serial",
  int4: "serial",
  bigint: "bigserial",
  int8: "bigserial",
};

/** A serial column retyped to another integer keeps drawing from its sequence: the serial of that size. */
function retyped(old: string, type: string): string {
  if (!/^(?:small|big)?serial[248]?$/i.test(old.trim())) return type;
  return SERIALS[type.trim().toLowerCase()] ?? type;
}

/** A MySQL column's own PRIMARY KEY and UNIQUE, which stay keys of the table when MODIFY writes it anew. */
function keptKeys(item: readonly Tok[]): string {
  const out: string[] = [];
  for (let j = 0; j < item.length; j++) {
    if (is(item[j], "PRIMARY") && is(item[j + 1], "KEY")) out.push("PRIMARY KEY");
    else if (is(item[j], "UNIQUE")) out.push("UNIQUE");
    else if (isOp(item[j], "(")) j = groupEnd(item, j) - 1;
  }
  return out.join(" ");
}

/** The text span that removes an item with one of the commas beside it. */
function removal(toks: readonly Tok[], items: readonly Tok[][], item: readonly Tok[]): { start: number; end: number } {
  const k = items.indexOf(item as Tok[]);
  const first = toks.indexOf(item[0]);
  const last = toks.indexOf(item[item.length - 1]);
  if (k > 0) return { start: toks[first - 1].start, end: item[item.length - 1].end };
  if (items.length > 1) return { start: item[0].start, end: toks[last + 1].end };
  return { start: item[0].start, end: item[item.length - 1].end };
}

/** The text with a new item placed: at the end of the columns, or FIRST or AFTER one. */
function insertItem(
  text: string,
  toks: readonly Tok[],
  list: { open: number; close: number },
  def: string,
  place: Action["place"],
  tables: Tables,
): string {
  const items = commaParts(toks.slice(list.open + 1, list.close));
  if (place && "first" in place) {
    const at = toks[list.open].end;
    return `${text.slice(0, at)}${def}${items.length > 0 ? "," : ""} ${text.slice(at)}`;
  }
  let after: Tok[] | undefined;
  if (place && "after" in place) {
    after = items.find((i) => isColumnItem(i) && tables.key(i[0]) === place.after);
    if (!after) after = undefined;
  }
  // At the end of the columns: before the first table constraint, as a read lists them.
  if (!after) {
    const columns = items.filter((i) => isColumnItem(i));
    after = columns[columns.length - 1];
  }
  if (!after) {
    const at = toks[list.open].end;
    return `${text.slice(0, at)}${def}${items.length > 0 ? "," : ""}${text.slice(at)}`;
  }
  const at = after[after.length - 1].end;
  return `${text.slice(0, at)},\n  ${def}${text.slice(at)}`;
}
