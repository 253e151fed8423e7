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
  sqlTokens,
  type SqlToken as Tok,
} from "./sqlTokens";
import type { ImportDialect, StatementRecord } from "./statementScanner";

export const UNAPPLIED_TABLE_CHANGE =
  "The import could not make this change to the table its file creates, so the statement is skipped.";

/** Words that end a column's type and open its options. */
const OPTION_WORDS = new Set([
  "CONSTRAINT",
  "NOT",
  "NULL",
  "DEFAULT",
  "PRIMARY",
  "UNIQUE",
  "CHECK",
  "REFERENCES",
  "GENERATED",
  "COLLATE",
  "AUTO_INCREMENT",
  "COMMENT",
  "ON",
  "CHARSET",
  "INVISIBLE",
  "KEY",
  "AS",
  "IDENTITY",
]);

/** The offset in a column item where its type ends. */
function typeEnd(item: readonly Tok[]): number {
  let j = 1;
  while (j < item.length) {
    const t = item[j];
    if (t.kind === "word" && OPTION_WORDS.has(t.value.toUpperCase())) break;
    if (is(t, "CHARACTER") && is(item[j + 1], "SET")) break;
    j = isOp(t, "(") ? groupEnd(item, j) : j + 1;
  }
  return j;
}

interface Action {
  kind: "add" | "drop" | "type" | "notNull" | "nullable" | "dropDefault" | "modify";
  column: string;
  /** The tokens of a new column's whole definition, or of a new type. */
  def?: Tok[];
  /** MySQL's FIRST or AFTER column. */
  place?: { first: true } | { after: string };
}

/** A change the pass leaves to others: a constraint, a default set apart (pg_dump's serials), a comment. */
type Reading = Action[] | "leave" | "unknown";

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
  let leave = false;
  for (const part of commaParts(toks.slice(from, end))) {
    const a = part;
    if (is(a[0], "ADD")) {
      let k = is(a[1], "COLUMN") ? 2 : 1;
      k = ifExists(a, k);
      const item = a.slice(k);
      if (!isColumnItem(item) || (!is(a[1], "COLUMN") && isOp(item[0], "("))) {
        leave = true;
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
      if (!isName(a[k]) || !is(a[k + 1], "DROP") || !is(a[k + 2], "DEFAULT") || a.length !== k + 3) return "unknown";
      actions.push({ kind: "dropDefault", column: tables.key(a[k]) });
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
  if (actions.length === 0) return leave ? "leave" : "unknown";
  return leave ? "unknown" : actions;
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

/** Whether a record other than the table's own CREATE TABLE names the column of that table. */
function namesColumn(toks: readonly Tok[], table: string, column: string, tables: Tables): boolean {
  const hits = (from: number, to: number) =>
    toks.some((t, k) => k >= from && k < to && isName(t) && tables.key(t) === column && !isOp(toks[k + 1], "("));
  // An index of the table, or an ALTER TABLE or COMMENT of it.
  const on = toks.findIndex(
    (t, k) => is(t, "ON") && tables.table(toks, k + (is(toks[k + 1], "ONLY") ? 2 : 1))?.[0] === table,
  );
  if (is(toks[0], "CREATE") && on > 0) return hits(on, toks.length);
  if (is(toks[0], "ALTER") && is(toks[1], "TABLE")) {
    let k = ifExists(toks, 2);
    if (is(toks[k], "ONLY")) k++;
    if (tables.table(toks, k)?.[0] === table) return hits(k, toks.length);
  }
  if (is(toks[0], "COMMENT") && is(toks[2], "COLUMN")) {
    const named = tables.table(toks, 3)?.[0];
    if (named === `${table}.${column}`) return true;
  }
  // A reference to the table's column from anywhere.
  for (let k = 0; k < toks.length; k++) {
    if (!is(toks[k], "REFERENCES")) continue;
    const target = tables.table(toks, k + 1);
    if (target?.[0] !== table) continue;
    const open = target[1];
    if (!isOp(toks[open], "(")) return true;
    if (hits(open, groupEnd(toks, open))) return true;
  }
  return false;
}

/**
 * The records with each ALTER TABLE the pass can make folded into its table's
 * CREATE TABLE and left out, and those it cannot listed (see the module comment).
 */
export function foldTableChanges(
  records: readonly StatementRecord[],
  dialect: ImportDialect,
): { records: StatementRecord[]; skipped: StatementRecord[] } {
  if (dialect === "mssql") return { records: [...records], skipped: [] };
  const tables = new Tables(dialect);
  const out: (StatementRecord | undefined)[] = [...records];
  const skipped: StatementRecord[] = [];
  /** Table key to the offset in `out` of its CREATE TABLE. */
  const created = new Map<string, number>();
  const tokens = (n: number) => sqlTokens(out[n]!.text, dialect === "mysql");
  for (let n = 0; n < out.length; n++) {
    const record = out[n]!;
    const toks = sqlTokens(record.text, dialect === "mysql");
    const list = itemList(toks, tables);
    if (list) {
      created.set(list.name, n);
      continue;
    }
    if (!is(toks[0], "ALTER") || !is(toks[1], "TABLE")) continue;
    let k = ifExists(toks, 2);
    if (is(toks[k], "ONLY")) k++;
    const name = tables.table(toks, k);
    if (!name) continue;
    const end = isOp(toks[toks.length - 1], ";") ? toks.length - 1 : toks.length;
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
    const later =
      at === undefined
        ? undefined
        : apply(out[at]!, tokens(at), reading, record, tables, (column) =>
            out.some(
              (r, m) =>
                m !== at && m !== n && r !== undefined && namesColumn(sqlTokens(r.text), name[0], column, tables),
            ),
          );
    if (at === undefined || later === undefined) {
      skipped.push(record);
    } else out[at] = later;
    out[n] = undefined;
  }
  return { records: out.filter((r): r is StatementRecord => r !== undefined), skipped };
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
      } else text = insertItem(text, toks, list, def, action.place, tables);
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
        splice(item[1].start, item[to - 1].end, def);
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
      } else if (action.kind === "dropDefault") {
        const d = item.findIndex((t) => is(t, "DEFAULT"));
        if (d < 0) return undefined;
        let e = d + 1;
        while (e < item.length && !(item[e].kind === "word" && OPTION_WORDS.has(item[e].value.toUpperCase())))
          e = isOp(item[e], "(") ? groupEnd(item, e) : e + 1;
        if (e === d + 1) return undefined;
        splice(item[d].start, item[e - 1].end, "");
      }
    }
    toks = sqlTokens(text, mysql);
  }
  return { ...create, text };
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
