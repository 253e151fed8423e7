// Two PostgreSQL CREATE TABLE forms take their columns from elsewhere, and the
// importer, given one, makes no table and says nothing. A typed table (OF a
// composite type) has the type's attributes as its columns, and a read of the
// database gives it as a plain table: it is written out as one here, from the
// file's CREATE TYPE, its WITH OPTIONS on the columns they name. A partition
// (PARTITION OF) has its parent's columns, keys, indexes, checks, references
// and defaults, each named anew for it, as the parent has them when the
// partition is made and after: it is listed as skipped with its reason,
// never made in part.
import { ident, qualified } from "./postgresIdents";
import { commaParts, groupEnd, isColumnItem, isOp, isWord, sqlTokens, type SqlToken as Tok } from "./sqlTokens";
import type { StatementRecord } from "./statementScanner";

export const PARTITION_NOT_MADE =
  "A partition (PARTITION OF) is not made from its parent's columns, keys and indexes by the import; a pg_dump of the database writes each partition as a table of its own, which imports.";
export const typeNotMade = (type: string) =>
  `Takes its columns from the type ${type}, which the file does not make before it as a composite type.`;

const textOf = (text: string, toks: readonly Tok[]) =>
  toks.length === 0 ? "" : text.slice(toks[0].start, toks[toks.length - 1].end);

/** A CREATE TABLE's name and the offset after it, past UNLOGGED or TEMP and IF NOT EXISTS. */
function createdTable(toks: readonly Tok[]): { key: string; next: number } | undefined {
  if (!isWord(toks[0], "CREATE")) return undefined;
  let k = 1;
  while (isWord(toks[k], "UNLOGGED", "TEMP", "TEMPORARY", "GLOBAL", "LOCAL")) k++;
  if (!isWord(toks[k], "TABLE")) return undefined;
  k++;
  if (isWord(toks[k], "IF") && isWord(toks[k + 1], "NOT") && isWord(toks[k + 2], "EXISTS")) k += 3;
  const name = qualified(toks, k);
  return name && { key: `${name.schema}.${name.name}`, next: name.next };
}

/** A composite type's CREATE TYPE name AS (attributes): its key and its attributes' items. */
function compositeType(toks: readonly Tok[]): { key: string; items: Tok[][] } | undefined {
  if (!isWord(toks[0], "CREATE") || !isWord(toks[1], "TYPE")) return undefined;
  const name = qualified(toks, 2);
  if (!name || !isWord(toks[name.next], "AS") || !isOp(toks[name.next + 1], "(")) return undefined;
  const open = name.next + 1;
  return { key: `${name.schema}.${name.name}`, items: commaParts(toks.slice(open + 1, groupEnd(toks, open) - 1)) };
}

/**
 * The records with each typed table written out as a plain one, and the
 * partitions and typed tables of a type the file does not make before them
 * taken out, each with its reason.
 */
export function typedTables(records: readonly StatementRecord[]): {
  records: StatementRecord[];
  skipped: { record: StatementRecord; reason: string }[];
} {
  const types = new Map<string, { text: string; items: Tok[][] }>();
  const out: StatementRecord[] = [];
  const skipped: { record: StatementRecord; reason: string }[] = [];
  for (const record of records) {
    const toks = sqlTokens(record.text);
    const type = compositeType(toks);
    if (type) types.set(type.key, { text: record.text, items: type.items });
    const table = createdTable(toks);
    if (!table) {
      out.push(record);
      continue;
    }
    const k = table.next;
    if (isWord(toks[k], "PARTITION") && isWord(toks[k + 1], "OF")) {
      skipped.push({ record, reason: PARTITION_NOT_MADE });
      continue;
    }
    if (!isWord(toks[k], "OF")) {
      out.push(record);
      continue;
    }
    const of = qualified(toks, k + 1);
    const from = of && types.get(`${of.schema}.${of.name}`);
    if (!of || !from) {
      skipped.push({ record, reason: typeNotMade(textOf(record.text, toks.slice(k + 1, of?.next ?? k + 2))) });
      continue;
    }
    out.push({ ...record, text: writtenOut(record.text, toks, k, of.next, from) });
  }
  return { records: out, skipped };
}

/** The typed table's CREATE TABLE with the type's attributes as its columns, and its own items after them. */
function writtenOut(
  text: string,
  toks: readonly Tok[],
  of: number,
  after: number,
  type: { text: string; items: Tok[][] },
) {
  const own = isOp(toks[after], "(") ? groupEnd(toks, after) : after;
  const items = own === after ? [] : commaParts(toks.slice(after + 1, own - 1));
  const options = new Map<string, string>();
  const constraints: string[] = [];
  for (const item of items) {
    // A column's options, WITH OPTIONS or not; anything else is the table's constraint.
    if (isColumnItem(item)) {
      const rest = isWord(item[1], "WITH") && isWord(item[2], "OPTIONS") ? item.slice(3) : item.slice(1);
      options.set(ident(item[0]), textOf(text, rest));
    } else constraints.push(textOf(text, item));
  }
  const columns = type.items.map((attribute) => {
    const option = options.get(ident(attribute[0]));
    const column = textOf(type.text, attribute);
    return option ? `${column} ${option}` : column;
  });
  const end = own < toks.length ? text.slice(toks[own].start) : "";
  return `${text.slice(0, toks[of].start)}(${[...columns, ...constraints].join(", ")}) ${end}`.trimEnd();
}
