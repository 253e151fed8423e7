// PostgreSQL names a key or index it is not told a name for after its table
// and columns, and where its schema already has that name it takes the first
// of name1, name2, … that is free: a key's index shuns the schema's tables,
// indexes and constraints, a plain index only its tables and indexes. The
// import would give such a key the unnumbered name and merge it into the key
// that has it, so each key the server numbers is named here, in file order,
// and so is the key that has the unnumbered name; a foreign key always, as
// the import would leave it unnamed. A column's own key is named
// as well where a named unique key or index has that column alone: the import
// would take the two for one. A column's UNIQUE, named or not, moves to a
// key of its table: the server makes it a constraint like any other, which a
// read lists as a key of its own beside the column's flag.
import { sqlDialects } from "../dbml";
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
import { ident, qualified, quoted } from "./postgresIdents";
import type { StatementRecord } from "./statementScanner";

/**
 * The name the server takes for an index key that is an expression: a
 * call's function, a column's own (cast or not), CASE and the like by their
 * word, else "expr".
 */
function expressionName(e: readonly Tok[]): string {
  while (isOp(e[0], "(") && groupEnd(e, 0) === e.length) e = e.slice(1, -1);
  if (is(e[0], "CASE", "ARRAY")) return e[0].value.toLowerCase();
  let i = 0;
  while (isName(e[i]) && isOp(e[i + 1], ".") && isName(e[i + 2])) i += 2;
  if (isName(e[i]) && (i + 1 === e.length || isOp(e[i + 1], "(") || isOp(e[i + 1], "::"))) return ident(e[i]);
  return "expr";
}

/** The server's names for an index's columns: a repeated one numbered, as two columns of one index cannot share a name. */
function columnNames(elements: readonly Tok[][]): string[] {
  const out: string[] = [];
  for (const e of elements) {
    const base = isOp(e[0], "(") ? expressionName(e.slice(1, groupEnd(e, 0) - 1)) : isName(e[0]) ? ident(e[0]) : "expr";
    let name = base;
    for (let n = 1; out.includes(name); n++) name = `${base}${n}`;
    out.push(name);
  }
  return out;
}

/** The names of a parenthesised list at `i` (a "("), and the offset after it. */
function listAt(toks: readonly Tok[], i: number): [Tok[][], number] {
  const close = groupEnd(toks, i);
  return [commaParts(toks.slice(i + 1, close - 1)), close];
}

/** A key or index the server names itself, and where the import would name it in the text. */
interface Taken {
  record: number;
  schema: string;
  table: string;
  /** The name without a number. */
  base: string;
  name: string;
  key: boolean;
  /** The token the name goes before: the key's word, or an index's ON. */
  at: Tok;
  /** A column's own key: the importer drops its name, so it moves to an item of its table. */
  column?: { name: string; to: Tok; sink: number; sinkWord: string };
  /** A column's key named by its CONSTRAINT word, where the move starts. */
  named?: Tok;
  /** A foreign key: the importer leaves one unnamed, where the server names it. */
  reference?: boolean;
}

/** The offset after a column key's words from `k` (its PRIMARY or UNIQUE) that go with it: NULLS, deferral, WITH, USING INDEX. */
function columnKeyEnd(item: readonly Tok[], k: number): { head: number; last: number } {
  let j = is(item[k], "PRIMARY") ? k + 2 : k + 1;
  if (is(item[j], "NULLS") && is(item[j + 1], "NOT") && is(item[j + 2], "DISTINCT")) j += 3;
  else if (is(item[j], "NULLS") && is(item[j + 1], "DISTINCT")) j += 2;
  const head = j;
  for (;;) {
    if (is(item[j], "DEFERRABLE")) j++;
    else if (is(item[j], "NOT") && is(item[j + 1], "DEFERRABLE")) j += 2;
    else if (is(item[j], "INITIALLY") && isName(item[j + 1])) j += 2;
    else if (is(item[j], "WITH") && isOp(item[j + 1], "(")) j = groupEnd(item, j + 1);
    else if (is(item[j], "USING") && is(item[j + 1], "INDEX") && is(item[j + 2], "TABLESPACE") && isName(item[j + 3]))
      j += 4;
    else break;
  }
  return { head, last: j - 1 };
}

/** The records with the keys and indexes the server numbers given their names (see the module comment). */
export function numberUnnamedKeys(records: readonly StatementRecord[]): StatementRecord[] {
  const relations = new Map<string, Set<string>>();
  const constraints = new Map<string, Set<string>>();
  const set = (map: Map<string, Set<string>>, schema: string) => {
    let names = map.get(schema);
    if (!names) map.set(schema, (names = new Set()));
    return names;
  };
  const serverName = (table: string, columns: readonly string[], label: string) =>
    sqlDialects.postgres.serverObjectName!(table, columns, label);
  const takens: Taken[] = [];
  const toksOf: Tok[][] = [];
  /** Columns that a named unique key or index has to itself: a column's own key beside it is a key of its own. */
  const namedSole = new Set<string>();
  const sole = (schema: string, table: string, list: Tok[][]) => {
    if (list.length === 1 && list[0].length === 1 && isName(list[0][0]))
      namedSole.add(`${schema}\0${table}\0${ident(list[0][0])}`);
  };

  records.forEach((record, r) => {
    const toks = sqlTokens(record.text);
    toksOf.push(toks);
    /** Takes the server's name for an unnamed key or index. */
    const take = (
      schema: string,
      table: string,
      columns: readonly string[],
      label: string,
      at: Tok,
      key: boolean,
      column?: Taken["column"],
      relation = true,
    ) => {
      const rels = set(relations, schema);
      const cons = set(constraints, schema);
      const base = serverName(table, columns, label);
      let name = base;
      for (let n = 1; (relation && rels.has(name)) || (key && cons.has(name)); n++)
        name = serverName(table, columns, `${label}${n}`);
      if (relation) rels.add(name);
      if (key) cons.add(name);
      takens.push({ record: r, schema, table, base, name, key, at, column, reference: label === "fkey" });
    };
    /** A table's item or ADD action: its unnamed keys are taken, up to `sink` where a column's key would move. */
    const keysOf = (
      schema: string,
      table: string,
      item: readonly Tok[],
      withPk: boolean,
      sink: number,
      sinkWord: string,
    ) => {
      const column = isColumnItem(item) && !is(item[0], "COLUMN") ? item[0] : isWord0Column(item) ? item[1] : undefined;
      for (let k = 0, depth = 0; k < item.length; k++) {
        if (isOp(item[k], "(")) depth++;
        else if (isOp(item[k], ")")) depth--;
        if (depth !== 0) continue;
        if (is(item[k], "CONSTRAINT") && isName(item[k + 1])) {
          const name = ident(item[k + 1]);
          set(constraints, schema).add(name);
          if (is(item[k + 2], "UNIQUE") && isOp(item[k + 3], "(")) sole(schema, table, listAt(item, k + 3)[0]);
          // A named key's index is a relation too.
          if (is(item[k + 2], "PRIMARY", "UNIQUE", "EXCLUDE")) set(relations, schema).add(name);
          continue;
        }
        const pk = is(item[k], "PRIMARY") && is(item[k + 1], "KEY");
        if (!pk && !is(item[k], "UNIQUE")) continue;
        if (pk && !withPk) continue;
        if (is(item[k - 2], "CONSTRAINT")) {
          // A column's named key: the importer drops the name, so it moves to an item of its table.
          if (column && isName(item[k - 1]) && (!pk || withPk)) {
            const name = ident(item[k - 1]);
            const to = item[columnKeyEnd(item, k).last];
            const moved = { name: ident(column), to, sink, sinkWord };
            takens.push({
              record: r,
              schema,
              table,
              base: name,
              name,
              key: true,
              at: item[k],
              column: moved,
              named: item[k - 2],
            });
          }
          continue;
        }
        let columns: string[];
        let moved: Taken["column"];
        if (column) {
          columns = [ident(column)];
          moved = { name: ident(column), to: item[columnKeyEnd(item, k).last], sink, sinkWord };
        } else {
          let j = pk ? k + 2 : k + 1;
          while (is(item[j], "NULLS", "NOT", "DISTINCT")) j++;
          if (!isOp(item[j], "(")) continue;
          const [keys, after] = listAt(item, j);
          const include = is(item[after], "INCLUDE") && isOp(item[after + 1], "(") ? listAt(item, after + 1)[0] : [];
          columns = columnNames([...keys, ...include]);
        }
        if (pk) take(schema, table, [], "pkey", item[k], true, moved);
        else take(schema, table, columns, "key", item[k], true, moved);
      }
    };
    const isWord0Column = (item: readonly Tok[]) => is(item[0], "COLUMN") && isColumnItem(item.slice(1));
    /** A table's item or ADD action: its unnamed references, a constraint each and no relation. */
    const refsOf = (schema: string, table: string, item: readonly Tok[]) => {
      const column = isColumnItem(item) && !is(item[0], "COLUMN") ? item[0] : isWord0Column(item) ? item[1] : undefined;
      for (let k = 0, depth = 0; k < item.length; k++) {
        if (isOp(item[k], "(")) depth++;
        else if (isOp(item[k], ")")) depth--;
        if (depth !== 0 || is(item[k - 2], "CONSTRAINT")) continue;
        if (column && is(item[k], "REFERENCES"))
          take(schema, table, [ident(column)], "fkey", item[k], true, undefined, false);
        else if (!column && is(item[k], "FOREIGN") && is(item[k + 1], "KEY") && isOp(item[k + 2], "(")) {
          const [keys] = listAt(item, k + 2);
          take(schema, table, columnNames(keys), "fkey", item[k], true, undefined, false);
        }
      }
    };

    if (is(toks[0], "CREATE") && toks.some((t, k) => k < 6 && is(t, "TABLE"))) {
      const at = toks.findIndex((t) => is(t, "TABLE"));
      let i = at + 1;
      if (is(toks[i], "IF") && is(toks[i + 1], "NOT") && is(toks[i + 2], "EXISTS")) i += 3;
      const table = qualified(toks, i);
      if (!table || !isOp(toks[table.next], "(")) return;
      set(relations, table.schema).add(table.name);
      const [items, after] = listAt(toks, table.next);
      const sink = toks[after - 1].start;
      // Checks and named constraints are in the catalog before any key's index is made, and the
      // primary key's index is made before the others'.
      for (const item of items)
        for (let k = 0; k < item.length; k++)
          if (is(item[k], "CONSTRAINT") && isName(item[k + 1])) set(constraints, table.schema).add(ident(item[k + 1]));
      for (const item of items)
        if (
          item.some(
            (t, k) =>
              is(t, "PRIMARY") && is(item[k + 1], "KEY") && (!is(item[k - 2], "CONSTRAINT") || isColumnItem(item)),
          )
        ) {
          keysOf(
            table.schema,
            table.name,
            item.filter((t, k) => !is(t, "UNIQUE") || k === 0),
            true,
            sink,
            ", ",
          );
          break;
        }
      for (const item of items) keysOf(table.schema, table.name, item, false, sink, ", ");
      // References are made once the table and its keys are.
      for (const item of items) refsOf(table.schema, table.name, item);
    } else if (is(toks[0], "ALTER") && is(toks[1], "TABLE")) {
      let i = 2;
      if (is(toks[i], "IF") && is(toks[i + 1], "EXISTS")) i += 2;
      if (is(toks[i], "ONLY")) i++;
      const table = qualified(toks, i);
      if (!table) return;
      const last = toks[toks.length - 1];
      const sink = isOp(last, ";") ? last.start : record.text.length;
      for (const action of commaParts(toks.slice(table.next))) {
        if (is(action[0], "ADD")) {
          keysOf(table.schema, table.name, action.slice(1), true, sink, ", ADD ");
          refsOf(table.schema, table.name, action.slice(1));
        }
        // A renamed table's name is taken from here on, its old one free; its keys keep theirs.
        else if (is(action[0], "RENAME") && is(action[1], "TO") && isName(action[2])) {
          set(relations, table.schema).delete(table.name);
          set(relations, table.schema).add(ident(action[2]));
        } else if (is(action[0], "DROP") && is(action[1], "CONSTRAINT")) {
          const at = is(action[2], "IF") && is(action[3], "EXISTS") ? 4 : 2;
          if (isName(action[at])) {
            set(relations, table.schema).delete(ident(action[at]));
            set(constraints, table.schema).delete(ident(action[at]));
          }
        }
      }
    } else if (is(toks[0], "CREATE") && toks.some((t, k) => k < 3 && is(t, "INDEX"))) {
      let i = toks.findIndex((t) => is(t, "INDEX")) + 1;
      if (is(toks[i], "CONCURRENTLY")) i++;
      if (is(toks[i], "IF") && is(toks[i + 1], "NOT") && is(toks[i + 2], "EXISTS")) i += 3;
      if (!is(toks[i], "ON")) {
        // Named: the name is in the table's schema.
        const on = toks.findIndex((t, k) => k > i && is(t, "ON"));
        const table = on >= 0 ? qualified(toks, is(toks[on + 1], "ONLY") ? on + 2 : on + 1) : undefined;
        if (isName(toks[i]) && table) set(relations, table.schema).add(ident(toks[i]));
        let j = table ? table.next : -1;
        if (is(toks[j], "USING") && isName(toks[j + 1])) j += 2;
        const partial = toks.some((t) => is(t, "WHERE"));
        if (table && is(toks[0], "CREATE") && is(toks[1], "UNIQUE") && isOp(toks[j], "(") && !partial)
          sole(table.schema, table.name, listAt(toks, j)[0]);
        return;
      }
      const on = toks[i];
      let j = i + 1;
      if (is(toks[j], "ONLY")) j++;
      const table = qualified(toks, j);
      if (!table) return;
      j = table.next;
      if (is(toks[j], "USING") && isName(toks[j + 1])) j += 2;
      if (!isOp(toks[j], "(")) return;
      const [elements] = listAt(toks, j);
      take(table.schema, table.name, columnNames(elements), "idx", on, false);
    }
  });

  // A key the server numbers is named, and so is the key that has its unnumbered name: the
  // document would otherwise take the two for one.
  const numbered = new Set(takens.filter((t) => t.key && t.name !== t.base).map((t) => `${t.schema}\0${t.base}`));
  const edits = new Map<number, Array<{ from: number; to: number; text: string }>>();
  for (const t of takens) {
    const beside = t.column !== undefined && namedSole.has(`${t.schema}\0${t.table}\0${t.column.name}`);
    const ownUnique = t.column !== undefined && is(t.at, "UNIQUE");
    // A plain index and a foreign key are named always: the importer leaves them nameless.
    if (
      t.key &&
      !t.reference &&
      t.name === t.base &&
      !numbered.has(`${t.schema}\0${t.name}`) &&
      !beside &&
      !ownUnique &&
      t.named === undefined
    )
      continue;
    const list = edits.get(t.record) ?? [];
    edits.set(t.record, list);
    if (!t.key) list.push({ from: t.at.start, to: t.at.start, text: `${quoted(t.name)} ` });
    else if (!t.column) list.push({ from: t.at.start, to: t.at.start, text: `CONSTRAINT ${quoted(t.name)} ` });
    else {
      const text = records[t.record].text;
      const toks = toksOf[t.record];
      const k = toks.indexOf(t.at);
      const { head } = columnKeyEnd(toks, k);
      const words = text.slice(t.at.start, toks[head - 1].end);
      const rest = text.slice(toks[head - 1].end, t.column.to.end).trim();
      const clause = `${t.column.sinkWord}CONSTRAINT ${quoted(t.name)} ${words} (${quoted(t.column.name)})${rest ? ` ${rest}` : ""}`;
      const from = (t.named ?? t.at).start;
      list.push({
        from,
        to: t.column.to.end,
        text: text.slice(from, t.column.to.end).replace(/[^\n]/g, " "),
      });
      list.push({ from: t.column.sink, to: t.column.sink, text: clause });
    }
  }
  return records.map((record, r) => {
    const list = edits.get(r);
    if (!list) return record;
    let text = record.text;
    // From the end, so that each edit's offsets still hold; moved keys at one place keep their order.
    const order = list.map((e, i) => ({ e, i })).sort((x, y) => y.e.from - x.e.from || y.i - x.i);
    for (const { e } of order) text = text.slice(0, e.from) + e.text + text.slice(e.to);
    return { ...record, text };
  });
}
