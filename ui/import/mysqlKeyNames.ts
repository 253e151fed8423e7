// MariaDB names a key the statement leaves unnamed after its first column,
// numbered (_2, _3, …) when a key made before it in the table has that name,
// letters' case aside. A foreign key that no other key of its table starts
// with makes a key of its own where it stands, named after its constraint,
// its index name or its first column: that name counts too, and the key is
// the table's as a read of the database gives it, until a key added later (in
// the table, by ALTER TABLE or by CREATE INDEX) serves the foreign key
// instead. A later foreign key on the same columns, or on more that start
// with them, makes its own key and the earlier one goes. A read of the
// database gives every key its name, and the import keys what it mends (a
// key's kind, prefix lengths, IGNORED) by name: so each unnamed key is named
// in the statement's text before anything reads it.
// So is a table check (CONSTRAINT_N, the lowest N its table has free), and a
// foreign key InnoDB numbered after its table takes the table's new name.

import {
  commaParts,
  isColumnItem,
  isName,
  isOp,
  isWord as is,
  sqlTokens,
  tableAt,
  type SqlToken as Tok,
} from "./sqlTokens";
import type { Schema } from "../dbml";
import type { StatementRecord } from "./statementScanner";

/** Runs of tokens between commas outside parentheses, from `from` up to `to`. */
const items = (toks: readonly Tok[], from: number, to: number): Tok[][] => commaParts(toks.slice(from, to));

/** The keys one table has, as the server checks a new name against them. */
class TableKeys {
  private readonly taken = new Set<string>();
  /** Declared spelling of each column, by its name in lower case. */
  readonly columns = new Map<string, string>();
  /** The columns of each key a foreign key can use, in lower case. */
  readonly lists: string[][] = [];
  /** The keys foreign keys made for themselves: dropped when a key added later starts with their columns. */
  readonly made: Array<{ name: string; columns: string[]; statement: string }> = [];
  /** The statement being read. */
  statement = "";
  /** The table's name as written, and the names of its foreign keys. */
  name = "";
  readonly foreign = new Set<string>();
  /** Its checks' names, in lower case. */
  readonly checks = new Set<string>();

  /** The name MariaDB gives a check the statement leaves unnamed: CONSTRAINT_N, the lowest N free. */
  checkName(): string {
    let n = 1;
    while (this.checks.has(`constraint_${n}`)) n++;
    this.checks.add(`constraint_${n}`);
    return `CONSTRAINT_${n}`;
  }

  /** The keys of a table CREATE TABLE … LIKE makes of this one, in `statement`: all but its foreign keys, whose keys stay. */
  copy(name: string, statement: string): TableKeys {
    const keys = new TableKeys();
    for (const n of this.taken) keys.taken.add(n);
    for (const [k, v] of this.columns) keys.columns.set(k, v);
    keys.lists.push(...this.lists);
    keys.made.push(...this.made.map((m) => ({ ...m, statement })));
    for (const c of this.checks) keys.checks.add(c);
    keys.name = name;
    keys.statement = statement;
    return keys;
  }

  /** The table renamed: InnoDB renames the foreign keys it numbered after the old name. */
  rename(to: string): void {
    for (const name of [...this.foreign]) {
      const m = /^(.*)_ibfk_([0-9]+)$/.exec(name);
      if (!m || m[1] !== this.name) continue;
      this.foreign.delete(name);
      this.foreign.add(`${to}_ibfk_${m[2]}`);
    }
    this.name = to;
  }

  /** The highest N of the table's foreign keys named name_ibfk_N: the server numbers new ones after it. */
  foreignNumber(): number {
    let n = 0;
    for (const name of this.foreign) {
      const m = /^(.*)_ibfk_([0-9]+)$/.exec(name);
      if (m && m[1] === this.name) n = Math.max(n, Number(m[2]));
    }
    return n;
  }

  /** Whether a key starts with the columns. */
  covers(columns: readonly string[], lists: readonly string[][] = this.lists): boolean {
    return lists.some((l) => l.length >= columns.length && columns.every((c, i) => l[i] === c));
  }

  /** A key added with the columns: a key a foreign key made and it serves as well goes. */
  add(columns: string[]): void {
    this.lists.push(columns);
    for (const made of this.made.filter((m) => this.covers(m.columns, [columns]))) {
      this.drop(made.name);
      this.made.splice(this.made.indexOf(made), 1);
    }
  }

  take(name: string): void {
    this.taken.add(name.toLowerCase());
  }

  drop(name: string): void {
    this.taken.delete(name.toLowerCase());
  }

  /** The name the server gives an unnamed key whose first column is `column`. */
  nameFor(column: string): string {
    const base = this.columns.get(column.toLowerCase()) ?? column;
    const free = (n: string) => !this.taken.has(n.toLowerCase()) && n.toLowerCase() !== "primary";
    let name = base;
    for (let n = 2; !free(name); n++) name = `${base}_${n}`;
    this.take(name);
    return name;
  }
}

/** Text from `from` up to `to` of a statement put as `text`. */
interface Edit {
  from: number;
  to: number;
  text: string;
}

const quoted = (name: string) => `\`${name.replace(/`/g, "``")}\``;

/** The whole columns, in lower case, that lead the list opening at or after `from`; undefined without a list. */
function listColumns(item: readonly Tok[], from: number): string[] | undefined {
  const open = item.findIndex((t, k) => k >= from && isOp(t, "("));
  if (open < 0) return undefined;
  let depth = 0;
  let close = open;
  for (; close < item.length; close++) {
    if (isOp(item[close], "(")) depth++;
    else if (isOp(item[close], ")") && --depth === 0) break;
  }
  const parts = commaParts(item.slice(open + 1, close));
  // A key serves a foreign key with the whole columns that lead it: a prefix of a column, and what follows it, serve none.
  const whole = parts.findIndex((p) => !isName(p[0]) || isOp(p[1], "("));
  return (whole < 0 ? parts : parts.slice(0, whole)).map((p) => p[0].value.toLowerCase());
}

/** The columns of a key a foreign key can use (primary, unique or plain), or undefined for any other item. */
function keyColumns(item: readonly Tok[]): string[] | undefined {
  let i = 0;
  if (is(item[0], "CONSTRAINT")) i = isName(item[1]) && !is(item[1], "PRIMARY", "UNIQUE", "FOREIGN", "CHECK") ? 2 : 1;
  if (!is(item[i], "PRIMARY", "UNIQUE", "KEY", "INDEX")) return undefined;
  return listColumns(item, i);
}

/**
 * A foreign key item: the key it makes for itself, named and taken in `keys`,
 * unless a key in `lists` starts with its columns.
 */
function foreignKeyItem(item: readonly Tok[], keys: TableKeys, lists: readonly string[][]): void {
  let i = 0;
  let symbol: string | undefined;
  if (is(item[0], "CONSTRAINT")) {
    if (isName(item[1]) && !is(item[1], "FOREIGN")) symbol = item[1].value;
    i = symbol !== undefined ? 2 : 1;
  }
  if (!is(item[i], "FOREIGN") || !is(item[i + 1], "KEY")) return;
  i += 2;
  const index = isName(item[i]) && !isOp(item[i], "(") ? item[i].value : undefined;
  const columns = listColumns(item, i);
  if (!columns || columns.length === 0 || keys.covers(columns, lists)) return;
  // Of the keys foreign keys made, a longer one that starts with these columns serves this one too;
  // one this key starts with, or one on the same columns (a foreign key declared twice), goes.
  const made = keys.made.map((m) => m.columns);
  if (made.some((m) => m.length > columns.length && keys.covers(columns, [m]))) return;
  for (const gone of keys.made.filter((m) => keys.covers(m.columns, [columns]))) {
    keys.drop(gone.name);
    keys.made.splice(keys.made.indexOf(gone), 1);
  }
  const given = symbol ?? index;
  let name: string;
  if (given !== undefined) {
    keys.take(given);
    name = given;
  } else name = keys.nameFor(columns[0]);
  keys.made.push({ name, columns, statement: keys.statement });
}

/**
 * A foreign key item's own name: its CONSTRAINT symbol, else its index name,
 * which the server takes for both; null for none, undefined for no foreign key.
 */
function foreignSymbol(item: readonly Tok[]): Tok | null | undefined {
  const named = is(item[0], "CONSTRAINT") && isName(item[1]) && !is(item[1], "FOREIGN");
  const at = is(item[0], "CONSTRAINT") ? (named ? 2 : 1) : 0;
  if (!is(item[at], "FOREIGN") || !is(item[at + 1], "KEY")) return undefined;
  if (named) return item[1];
  return isName(item[at + 2]) ? item[at + 2] : null;
}

/**
 * Names each foreign key of one statement's items that has no name of its
 * own, as InnoDB numbers them: after its table's name, from the highest
 * number its foreign keys had before the statement.
 */
function foreignNames(items: readonly Tok[][], keys: TableKeys): Edit[] {
  let n = keys.foreignNumber();
  const edits: Edit[] = [];
  for (const item of items) {
    const symbol = foreignSymbol(item);
    if (symbol) keys.foreign.add(symbol.value);
    if (symbol !== null) continue;
    const name = `${keys.name}_ibfk_${++n}`;
    keys.foreign.add(name);
    edits.push(
      is(item[0], "CONSTRAINT")
        ? { from: item[0].end, to: item[0].end, text: ` ${quoted(name)}` }
        : { from: item[0].start, to: item[0].start, text: `CONSTRAINT ${quoted(name)} ` },
    );
  }
  return edits;
}

/**
 * A key item (CREATE TABLE's, or ADD's without its ADD): where its name goes
 * and what it is named, once it is taken in `keys`; undefined for what is no
 * key, a primary key, or a key that names itself (its name is taken).
 */
function keyItem(item: readonly Tok[], keys: TableKeys): Edit | undefined {
  let i = 0;
  let symbol: string | undefined;
  if (is(item[0], "CONSTRAINT")) {
    if (isName(item[1]) && !is(item[1], "PRIMARY", "UNIQUE", "FOREIGN", "CHECK")) symbol = item[1].value;
    i = symbol !== undefined ? 2 : 1;
  }
  if (is(item[i], "UNIQUE", "FULLTEXT", "SPATIAL")) i++;
  else if (!is(item[i], "KEY", "INDEX")) return undefined;
  const keyWord = is(item[i], "KEY", "INDEX");
  if (keyWord) i++;
  if (isName(item[i]) && !is(item[i], "USING")) {
    keys.take(item[i].value);
    return undefined;
  }
  if (symbol !== undefined) {
    keys.take(symbol);
    return undefined;
  }
  const open = item.findIndex((t, k) => k >= i && isOp(t, "("));
  if (open < 0 || !isName(item[open + 1])) return undefined; // an expression's key stays as it is
  const name = quoted(keys.nameFor(item[open + 1].value));
  const after = item[i - 1];
  return { from: after.end, to: after.end, text: keyWord ? ` ${name}` : ` KEY ${name}` };
}

/**
 * Names each table check of one statement's items (CREATE TABLE's, or ADD's
 * without their ADD) that has no name, as MariaDB does, past the names the
 * table's checks have, those of the statement's own included.
 */
function checkNames(items: readonly Tok[][], keys: TableKeys): Edit[] {
  for (const item of items)
    if (is(item[0], "CONSTRAINT") && isName(item[1]) && !is(item[1], "CHECK") && is(item[2], "CHECK"))
      keys.checks.add(item[1].value.toLowerCase());
  const edits: Edit[] = [];
  for (const item of items) {
    if (!isOp(item[1], "(") && !isOp(item[2], "(")) continue;
    if (is(item[0], "CHECK") && isOp(item[1], "("))
      edits.push({ from: item[0].start, to: item[0].start, text: `CONSTRAINT ${quoted(keys.checkName())} ` });
    else if (is(item[0], "CONSTRAINT") && is(item[1], "CHECK") && isOp(item[2], "("))
      edits.push({ from: item[0].end, to: item[0].end, text: ` ${quoted(keys.checkName())}` });
  }
  return edits;
}

/** A primary key's CONSTRAINT name, which MariaDB drops: its primary key is always PRIMARY. */
function primaryNames(items: readonly Tok[][]): Edit[] {
  return items.flatMap((item) =>
    is(item[0], "CONSTRAINT") && isName(item[1]) && is(item[2], "PRIMARY") && is(item[3], "KEY")
      ? [{ from: item[0].start, to: item[2].start, text: "" }]
      : [],
  );
}

/** The table a RENAME TABLE's pair or an ALTER TABLE's RENAME gives a table's keys to, under its new key. */
function renameKeys(tables: Map<string, TableKeys>, from: string, to: readonly Tok[]): void {
  const target = tableAt(to, 0);
  const keys = tables.get(from);
  if (!target || !keys || target[1] !== to.length) return;
  tables.delete(from);
  keys.rename(to[to.length - 1].value);
  tables.set(target[0], keys);
}

/** The table a MySQL CREATE TABLE copies (LIKE t, or (LIKE t)) from `at`, after its name, as a key. */
function likeSource(toks: readonly Tok[], at: number): string | undefined {
  const paren = isOp(toks[at], "(");
  if (!is(toks[paren ? at + 1 : at], "LIKE")) return undefined;
  return tableAt(toks, paren ? at + 2 : at + 1)?.[0];
}

/** Whether a column definition makes a key on the column: PRIMARY KEY, UNIQUE [KEY], or KEY alone. */
function columnKey(item: readonly Tok[]): boolean {
  let depth = 0;
  for (let k = 1; k < item.length; k++) {
    if (isOp(item[k], "(")) depth++;
    else if (isOp(item[k], ")")) depth--;
    else if (depth === 0 && (is(item[k], "UNIQUE", "PRIMARY") || (is(item[k], "KEY") && !is(item[k - 1], "UNIQUE"))))
      return true;
  }
  return false;
}

/**
 * A column definition's UNIQUE [KEY], which makes a key named after the
 * column: where the server names it otherwise (a key before it has the
 * column's name), the edits that make it a key of the table under that name.
 */
function columnItem(item: readonly Tok[], keys: TableKeys, listEnd: Tok | undefined): Edit[] {
  let depth = 0;
  for (let k = 1; k < item.length; k++) {
    if (isOp(item[k], "(")) depth++;
    else if (isOp(item[k], ")")) depth--;
    else if (depth === 0 && is(item[k], "UNIQUE")) {
      const name = keys.nameFor(item[0].value);
      if (name.toLowerCase() === item[0].value.toLowerCase() || !listEnd) return [];
      const last = is(item[k + 1], "KEY") ? item[k + 1] : item[k];
      return [
        { from: item[k].start, to: last.end, text: "" },
        { from: listEnd.start, to: listEnd.start, text: `, UNIQUE KEY ${quoted(name)} (${quoted(item[0].value)})` },
      ];
    }
  }
  return [];
}

/** A key a foreign key made for itself and still has at the file's end. */
export interface ForeignKeyKey {
  /** The table's key in lower case. */
  table: string;
  name: string;
  /** As their table spells them. */
  columns: string[];
  /** The statement that made it: no key where it is skipped. */
  statement: string;
}

/**
 * The records with every key MariaDB would name named in their texts (see the module comment),
 * and the keys foreign keys made for themselves.
 */
export function nameMysqlKeys(records: readonly StatementRecord[]): {
  records: StatementRecord[];
  foreignKeyKeys: ForeignKeyKey[];
} {
  const tables = new Map<string, TableKeys>();
  const keysOf = (id: string) => {
    let keys = tables.get(id);
    if (!keys) tables.set(id, (keys = new TableKeys()));
    return keys;
  };
  const named = records.map((record) => nameRecord(record, tables, keysOf));
  const foreignKeyKeys: ForeignKeyKey[] = [];
  for (const [table, keys] of tables)
    for (const { name, columns, statement } of keys.made)
      foreignKeyKeys.push({
        table,
        name,
        columns: columns.map((c) => keys.columns.get(c) ?? c),
        statement,
      });
  return { records: named, foreignKeyKeys };
}

/** Gives each table the keys its foreign keys made for themselves, where the import holds the table. */
export function addForeignKeyKeys(schema: Schema, keys: readonly ForeignKeyKey[]): void {
  for (const key of keys) {
    const table = schema.tables.find((t) => t.id.toLowerCase() === key.table);
    if (!table || table.indexes.some((i) => i.name?.toLowerCase() === key.name.toLowerCase())) continue;
    table.indexes.push({ parts: key.columns.map((column) => ({ column })), unique: false, pk: false, name: key.name });
  }
}

function nameRecord(
  record: StatementRecord,
  tables: Map<string, TableKeys>,
  keysOf: (id: string) => TableKeys,
): StatementRecord {
  const toks = sqlTokens(record.text, true);
  const edits: Edit[] = [];
  if (is(toks[0], "CREATE")) {
    let i = 1;
    while (is(toks[i], "OR", "REPLACE", "TEMPORARY")) i++;
    if (is(toks[i], "TABLE")) {
      i++;
      if (is(toks[i], "IF") && is(toks[i + 1], "NOT") && is(toks[i + 2], "EXISTS")) i += 3;
      const table = tableAt(toks, i);
      const like = table ? likeSource(toks, table[1]) : undefined;
      if (table && like !== undefined) {
        tables.set(table[0], tables.get(like)?.copy(toks[table[1] - 1].value, record.statement) ?? new TableKeys());
        return record;
      }
      if (!table || !isOp(toks[table[1]], "(")) return record;
      // A table made again starts without keys.
      const keys = new TableKeys();
      keys.statement = record.statement;
      keys.name = toks[table[1] - 1].value;
      tables.set(table[0], keys);
      let depth = 0;
      let close = table[1];
      for (; close < toks.length; close++) {
        if (isOp(toks[close], "(")) depth++;
        else if (isOp(toks[close], ")") && --depth === 0) break;
      }
      const list = items(toks, table[1] + 1, close);
      for (const item of list) {
        if (isColumnItem(item)) {
          keys.columns.set(item[0].value.toLowerCase(), item[0].value);
          if (columnKey(item)) keys.lists.push([item[0].value.toLowerCase()]);
        } else {
          const columns = keyColumns(item);
          if (columns) keys.lists.push(columns);
        }
      }
      edits.push(...foreignNames(list, keys), ...checkNames(list, keys), ...primaryNames(list));
      // A foreign key's own key is left out when any key of the table, before it or after, serves it.
      const lists = [...keys.lists];
      for (const item of list) {
        if (isColumnItem(item)) edits.push(...columnItem(item, keys, toks[close]));
        else {
          foreignKeyItem(item, keys, lists);
          const key = keyItem(item, keys);
          if (key) edits.push(key);
        }
      }
    } else {
      // CREATE [UNIQUE|FULLTEXT|SPATIAL] INDEX name ON table: always named.
      let searchable = false;
      for (; is(toks[i], "UNIQUE", "FULLTEXT", "SPATIAL", "ONLINE", "OFFLINE"); i++)
        searchable ||= is(toks[i], "FULLTEXT", "SPATIAL");
      if (!is(toks[i], "INDEX")) return record;
      i++;
      if (is(toks[i], "IF") && is(toks[i + 1], "NOT") && is(toks[i + 2], "EXISTS")) i += 3;
      const on = toks.findIndex((t, k) => k > i && is(t, "ON"));
      const table = on > 0 ? tableAt(toks, on + 1) : undefined;
      if (!table || !isName(toks[i])) return record;
      const keys = keysOf(table[0]);
      keys.take(toks[i].value);
      // A B-tree index serves a foreign key as a key in the table does, and a key one made for itself goes.
      const columns = searchable ? undefined : listColumns(toks, table[1]);
      if (columns) keys.add(columns);
      return record;
    }
  } else if (is(toks[0], "RENAME") && is(toks[1], "TABLE")) {
    // RENAME TABLE a TO b, c TO d: in order.
    const end = isOp(toks[toks.length - 1], ";") ? toks.length - 1 : toks.length;
    for (const pair of items(toks, 2, end)) {
      const from = tableAt(pair, 0);
      if (from && is(pair[from[1]], "TO")) renameKeys(tables, from[0], pair.slice(from[1] + 1));
    }
    return record;
  } else if (is(toks[0], "ALTER")) {
    let i = 1;
    if (is(toks[i], "ONLINE", "IGNORE")) i++;
    if (!is(toks[i], "TABLE")) return record;
    i++;
    if (is(toks[i], "IF") && is(toks[i + 1], "EXISTS")) i += 2;
    const table = tableAt(toks, i);
    if (!table) return record;
    const keys = keysOf(table[0]);
    keys.statement = record.statement;
    keys.name ||= toks[table[1] - 1].value;
    const end = isOp(toks[toks.length - 1], ";") ? toks.length - 1 : toks.length;
    const added = items(toks, table[1], end).flatMap((a) => {
      if (!is(a[0], "ADD")) return [];
      const from = is(a[1], "IF") && is(a[2], "NOT") && is(a[3], "EXISTS") ? 4 : 1;
      return [a.slice(from)];
    });
    edits.push(...foreignNames(added, keys), ...checkNames(added, keys), ...primaryNames(added));
    let renamed: Tok[] | undefined;
    for (const action of items(toks, table[1], end)) {
      if (is(action[0], "RENAME") && is(action[1], "INDEX", "KEY") && is(action[3], "TO") && isName(action[4])) {
        keys.drop(action[2].value);
        keys.take(action[4].value);
        continue;
      }
      if (is(action[0], "RENAME") && !is(action[1], "COLUMN", "INDEX", "KEY") && action.length >= 2) {
        const at = is(action[1], "TO", "AS") ? 2 : 1;
        if (tableAt(action, at)?.[1] === action.length) renamed = action.slice(at);
        continue;
      }
      if (is(action[0], "DROP") && is(action[1], "CONSTRAINT", "CHECK")) {
        const at = is(action[2], "IF") && is(action[3], "EXISTS") ? 4 : 2;
        if (isName(action[at])) {
          keys.checks.delete(action[at].value.toLowerCase());
          if (is(action[1], "CONSTRAINT")) keys.foreign.delete(action[at].value);
        }
        continue;
      }
      if (is(action[0], "DROP") && is(action[1], "FOREIGN") && is(action[2], "KEY")) {
        const at = is(action[3], "IF") && is(action[4], "EXISTS") ? 5 : 3;
        if (isName(action[at])) keys.foreign.delete(action[at].value);
        continue;
      }
      if (is(action[0], "DROP") && is(action[1], "INDEX", "KEY") && isName(action[2])) {
        keys.drop(is(action[2], "IF") && is(action[3], "EXISTS") ? (action[4]?.value ?? "") : action[2].value);
        continue;
      }
      if (!is(action[0], "ADD")) continue;
      let from = 1;
      if (is(action[1], "COLUMN")) from = 2;
      if (is(action[from], "IF") && is(action[from + 1], "NOT") && is(action[from + 2], "EXISTS")) from += 3;
      const rest = action.slice(from);
      if (isColumnItem(rest)) {
        keys.columns.set(rest[0].value.toLowerCase(), rest[0].value);
        if (columnKey(rest)) keys.add([rest[0].value.toLowerCase()]);
        columnItem(rest, keys, undefined);
      } else {
        const columns = keyColumns(rest);
        if (columns) keys.add(columns);
        foreignKeyItem(rest, keys, keys.lists);
        const key = keyItem(rest, keys);
        if (key) edits.push(key);
      }
    }
    if (renamed) renameKeys(tables, table[0], renamed);
  }
  if (edits.length === 0) return record;
  let text = record.text;
  for (const { from, to, text: put } of [...edits].sort((a, b) => b.from - a.from))
    text = text.slice(0, from) + put + text.slice(to);
  // Where a multi-line literal stands moves with the text before it.
  const shift = (offset: number) =>
    edits.reduce((sum, e) => (e.to <= offset ? sum + e.text.length - (e.to - e.from) : sum), 0);
  return { ...record, text, folded: record.folded.map((f) => ({ at: f.at + shift(f.at), lines: f.lines })) };
}
