// PostgreSQL names a CHECK it is not told a name for when it makes it: after
// the table as it is called then and the one column the expression uses
// (else the table alone), numbered past the constraint names its schema
// already has. A later rename of the table or column leaves the name as it
// is, while the import's readers see the file with its renames made, so each
// unnamed CHECK of a CREATE TABLE or ALTER TABLE is named here, in file
// order, before anything renames.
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

const skipIf = (toks: readonly Tok[], i: number) => {
  while (is(toks[i], "IF", "NOT", "EXISTS")) i++;
  return i;
};

/** The records with each unnamed CHECK of a table named as the server names it (see the module comment). */
export function nameUnnamedChecks(records: readonly StatementRecord[]): StatementRecord[] {
  /** Constraint names taken in each schema. */
  const taken = new Map<string, Set<string>>();
  const takenIn = (schema: string) => {
    let names = taken.get(schema);
    if (!names) taken.set(schema, (names = new Set()));
    return names;
  };
  /** "schema.table" to its columns as the server keeps their names. */
  const columns = new Map<string, Set<string>>();
  const serverName = sqlDialects.postgres.serverObjectName!;

  return records.map((record) => {
    const toks = sqlTokens(record.text);
    const end = isOp(toks[toks.length - 1], ";") ? toks.length - 1 : toks.length;
    const inserts: Array<{ at: number; name: string }> = [];
    /** Names the unnamed checks among the items, in order, after taking the names the items give. */
    const nameChecks = (schema: string, table: string, items: readonly Tok[][]) => {
      const names = takenIn(schema);
      const own = columns.get(`${schema}.${table}`) ?? new Set<string>();
      for (const item of items)
        item.forEach((t, k) => {
          if (is(t, "CONSTRAINT") && isName(item[k + 1])) names.add(ident(item[k + 1]));
        });
      for (const item of items)
        for (let k = 0; k < item.length; k++) {
          if (isOp(item[k], "(")) {
            k = groupEnd(item, k) - 1;
            continue;
          }
          if (!is(item[k], "CHECK") || !isOp(item[k + 1], "(") || is(item[k - 2], "CONSTRAINT")) continue;
          const close = groupEnd(item, k + 1);
          const used = new Set<string>();
          for (let j = k + 2; j < close - 1; j++) {
            const tok = item[j];
            if (!isName(tok) || isOp(item[j + 1], "(") || isOp(item[j + 1], ".") || isOp(item[j - 1], "::")) continue;
            if (own.has(ident(tok))) used.add(ident(tok));
          }
          for (let n = 0; ; n++) {
            const name = serverName(table, used.size === 1 ? [...used] : [], n === 0 ? "check" : `check${n}`);
            if (names.has(name)) continue;
            names.add(name);
            inserts.push({ at: item[k].start, name });
            break;
          }
          k = close - 1;
        }
    };

    if (is(toks[0], "CREATE")) {
      let i = 1;
      while (is(toks[i], "GLOBAL", "LOCAL", "TEMPORARY", "TEMP", "UNLOGGED")) i++;
      if (!is(toks[i], "TABLE")) return record;
      const table = qualified(toks, skipIf(toks, i + 1));
      if (!table || !isOp(toks[table.next], "(")) return record;
      const items = commaParts(toks.slice(table.next + 1, groupEnd(toks, table.next) - 1));
      columns.set(
        `${table.schema}.${table.name}`,
        new Set(items.filter((item) => isColumnItem(item)).map((item) => ident(item[0]))),
      );
      nameChecks(table.schema, table.name, items);
    } else if (is(toks[0], "ALTER") && is(toks[1], "TABLE")) {
      let i = skipIf(toks, 2);
      if (is(toks[i], "ONLY")) i++;
      const table = qualified(toks, i);
      if (!table) return record;
      const key = `${table.schema}.${table.name}`;
      const own = columns.get(key);
      const actions = commaParts(toks.slice(table.next, end));
      const added: Tok[][] = [];
      for (const a of actions) {
        if (is(a[0], "ADD")) {
          const item = a.slice(skipIf(a, is(a[1], "COLUMN") ? 2 : 1));
          if (isColumnItem(item)) own?.add(ident(item[0]));
          added.push(item);
        } else if (is(a[0], "RENAME") && is(a[a.length - 2], "TO") && isName(a[a.length - 1])) {
          const to = ident(a[a.length - 1]);
          if (a.length === 3) {
            if (own) columns.set(`${table.schema}.${to}`, own);
            columns.delete(key);
          } else if (own && !is(a[1], "CONSTRAINT") && isName(a[a.length - 3])) {
            own.delete(ident(a[a.length - 3]));
            own.add(to);
          }
        } else if (is(a[0], "DROP") && is(a[1], "CONSTRAINT")) {
          const k = skipIf(a, 2);
          if (isName(a[k])) takenIn(table.schema).delete(ident(a[k]));
        } else if (is(a[0], "DROP") && own) {
          const k = skipIf(a, is(a[1], "COLUMN") ? 2 : 1);
          if (isName(a[k])) own.delete(ident(a[k]));
        }
      }
      nameChecks(table.schema, table.name, added);
    }
    if (inserts.length === 0) return record;
    let { text } = record;
    for (const { at, name } of inserts.sort((a, b) => b.at - a.at))
      text = `${text.slice(0, at)}CONSTRAINT ${quoted(name)} ${text.slice(at)}`;
    return { ...record, text };
  });
}
