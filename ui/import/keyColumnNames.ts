// The DDL importer finds a key's columns, and a reference's, by their exact
// spelling, and a column it cannot find fails the whole file without a line.
// MariaDB does not: it takes a column's name in any letter case and keeps the
// column's own spelling. So each column a key, an index or a reference names
// is spelled as the server reads it before anything reads the statement: the
// importer, the key names and the file's facts then all see the column's one
// name. PostgreSQL folds its bare names instead (postgresNames.ts).
import {
  commaParts,
  groupEnd,
  isColumnItem,
  isName,
  isOp,
  isWord as is,
  sqlTokens,
  tableAt,
  type SqlToken as Tok,
} from "./sqlTokens";
import type { StatementRecord } from "./statementScanner";

interface Shape {
  /** The table a CREATE TABLE or ALTER TABLE is about, and the offset after its name. */
  table?: [string, number];
  /** CREATE TABLE's items, or ALTER TABLE's actions after their ADD [COLUMN] [IF NOT EXISTS]. */
  items: Tok[][];
  /** CREATE INDEX: its table, and the offset of its key list's "(". */
  index?: [string, number];
}

function shapeOf(toks: readonly Tok[]): Shape {
  let i = 1;
  if (is(toks[0], "CREATE")) {
    while (is(toks[i], "OR", "REPLACE", "TEMPORARY", "TEMP", "GLOBAL", "LOCAL", "UNLOGGED")) i++;
    if (is(toks[i], "TABLE")) {
      i++;
      if (is(toks[i], "IF") && is(toks[i + 1], "NOT") && is(toks[i + 2], "EXISTS")) i += 3;
      const table = tableAt(toks, i);
      if (!table || !isOp(toks[table[1]], "(")) return { items: [] };
      const close = groupEnd(toks, table[1]);
      return { table, items: commaParts(toks.slice(table[1] + 1, close - 1)) };
    }
    const on = toks.findIndex((t, k) => k > i && is(t, "ON"));
    if (on < 0 || !toks.slice(i, on).some((t) => is(t, "INDEX"))) return { items: [] };
    let at = on + 1;
    if (is(toks[at], "ONLY")) at++;
    const table = tableAt(toks, at);
    if (!table) return { items: [] };
    const open = toks.findIndex((t, k) => k >= table[1] && isOp(t, "("));
    return { items: [], index: open < 0 ? undefined : [table[0], open] };
  }
  if (!is(toks[0], "ALTER")) return { items: [] };
  if (is(toks[i], "ONLINE", "IGNORE")) i++;
  if (!is(toks[i], "TABLE")) return { items: [] };
  i++;
  if (is(toks[i], "IF") && is(toks[i + 1], "EXISTS")) i += 2;
  if (is(toks[i], "ONLY")) i++;
  const table = tableAt(toks, i);
  if (!table) return { items: [] };
  const end = isOp(toks[toks.length - 1], ";") ? toks.length - 1 : toks.length;
  const items: Tok[][] = [];
  for (const action of commaParts(toks.slice(table[1], end))) {
    if (!is(action[0], "ADD")) continue;
    let from = 1;
    if (is(action[1], "COLUMN")) from = 2;
    if (is(action[from], "IF") && is(action[from + 1], "NOT") && is(action[from + 2], "EXISTS")) from += 3;
    items.push(action.slice(from));
  }
  return { table, items };
}

type Spell = (table: string, name: Tok) => string | undefined;

/** The names of a key list's plain column keys, each as `spell` has it, as edits. */
function spellList(toks: readonly Tok[], open: number, table: string, spell: Spell, edits: Map<Tok, string>) {
  const close = groupEnd(toks, open);
  for (const part of commaParts(toks.slice(open + 1, close - 1))) {
    // A call or a qualified name is an expression: its names are the server's business.
    // MariaDB's prefix length, name(N), keeps the key on the column.
    const prefix = isOp(part[1], "(") && part[2]?.kind === "number" && isOp(part[3], ")");
    if (!isName(part[0]) || isOp(part[1], ".") || (isOp(part[1], "(") && !prefix)) continue;
    const put = spell(table, part[0]);
    if (put !== undefined) edits.set(part[0], put);
  }
}

/** A table item's or ADD action's key lists: its own columns, and what it references. */
function spellItem(item: readonly Tok[], table: string, spell: Spell, edits: Map<Tok, string>) {
  const column = isColumnItem(item);
  let k = column ? 1 : 0;
  if (!column) {
    if (is(item[0], "CONSTRAINT") && !is(item[1], "PRIMARY", "UNIQUE", "FOREIGN", "CHECK", "EXCLUDE")) k = 2;
    if (is(item[k], "CONSTRAINT")) k++;
    if (!is(item[k], "PRIMARY", "UNIQUE", "KEY", "INDEX", "FULLTEXT", "SPATIAL", "FOREIGN")) return;
    const open = item.findIndex((t, j) => j > k && isOp(t, "("));
    if (open < 0) return;
    spellList(item, open, table, spell, edits);
    k = groupEnd(item, open);
  }
  for (let depth = 0; k < item.length; k++) {
    if (isOp(item[k], "(")) depth++;
    else if (isOp(item[k], ")")) depth--;
    else if (depth === 0 && is(item[k], "REFERENCES")) {
      const target = tableAt(item, k + 1);
      if (target && isOp(item[target[1]], "(")) spellList(item, target[1], target[0], spell, edits);
      return;
    }
  }
}

/** A MySQL file's records with every column a key or a reference names spelled as the server reads it. */
export function spellKeyColumns(records: readonly StatementRecord[]): StatementRecord[] {
  const parsed = records.map((record) => {
    const toks = sqlTokens(record.text, true);
    return { record, toks, shape: shapeOf(toks) };
  });

  // Each table's columns, their own spelling by the name in lower case, from wherever they are made.
  const columns = new Map<string, Map<string, string>>();
  for (const { shape } of parsed) {
    if (!shape.table) continue;
    const own = columns.get(shape.table[0]) ?? new Map<string, string>();
    columns.set(shape.table[0], own);
    for (const item of shape.items) if (isColumnItem(item)) own.set(item[0].value.toLowerCase(), item[0].value);
  }
  const spell: Spell = (table, t) => {
    const own = columns.get(table)?.get(t.value.toLowerCase());
    return own !== undefined && own !== t.value && own.length === t.value.length ? own : undefined;
  };

  return parsed.map(({ record, toks, shape }) => {
    const edits = new Map<Tok, string>();
    if (shape.table) for (const item of shape.items) spellItem(item, shape.table[0], spell, edits);
    if (shape.index) spellList(toks, shape.index[1], shape.index[0], spell, edits);
    if (edits.size === 0) return record;
    let text = record.text;
    // Each edit keeps the name's length: where a multi-line literal stands does not move.
    for (const [t, name] of [...edits].sort((a, b) => b[0].start - a[0].start)) {
      const q = text[t.start];
      const put = t.kind === "word" ? name : q + name.split(q).join(q + q) + q;
      text = text.slice(0, t.start) + put + text.slice(t.end);
    }
    return { ...record, text };
  });
}
