// Two PostgreSQL CREATE TABLE forms take their columns from elsewhere, and the
// importer, given one, makes no table and says nothing. A typed table (OF a
// composite type) has the type's attributes as its columns, and a read of the
// database gives it as a plain table: it is written out as one here, from the
// file's CREATE TYPE, its WITH OPTIONS on the columns they name. A partition
// (PARTITION OF) has its parent's columns, defaults, checks and references
// under their names, and keys and indexes named anew for it, before and after
// it is made, and a read lists what it is a partition of: it is written out as
// the table pg_dump writes, with the ATTACH PARTITION pg_dump writes after it,
// and its parent's later indexes and added checks and references made on it.
// Where its parent is made or changed in a way not copied here, it is listed
// as skipped with its reason, never made in part.
import { sqlDialects } from "../dbml";
import { ident, qualified } from "./postgresIdents";
import { commaParts, groupEnd, isColumnItem, isOp, isWord, sqlTokens, type SqlToken as Tok } from "./sqlTokens";
import type { StatementRecord } from "./statementScanner";

export const partitionNotMade = (why: string) =>
  `A partition (PARTITION OF) is not made by the import where ${why}; a pg_dump of the database writes each partition as a table of its own, which imports.`;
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

/** What of a parent's CREATE TABLE a partition does not take, by the word that opens it. */
const UNCOPIED = new Set(["GENERATED", "LIKE", "EXCLUDE", "INHERIT", "IDENTITY"]);

interface Parent {
  /** The parent's column and constraint items as a partition takes them, or why it cannot. */
  items: string[] | string;
  /** What each partition is given after it is made: its parent's indexes and changes, for the partition's name. */
  follows: { text: (table: string) => string; record: StatementRecord }[];
}

/** A table's items as a partition of it takes them: constraint names dropped from keys, which take its own. */
function partitionItems(text: string, toks: readonly Tok[], open: number, table: string): string[] | string {
  const close = groupEnd(toks, open);
  if (toks.slice(close).some((t) => isWord(t, "INHERITS"))) return "its parent inherits from another table";
  const items: string[] = [];
  for (const item of commaParts(toks.slice(open + 1, close - 1))) {
    const word = item.find((t) => UNCOPIED.has(t.value.toUpperCase()) && t.kind === "word");
    if (word) return `its parent has ${word.value.toUpperCase()}`;
    // A serial's partition draws from its parent's sequence, which the server names after the parent and column.
    const serial =
      isColumnItem(item) && item[1]?.kind === "word"
        ? sqlDialects.postgres.serialTypes?.get(item[1].value.toLowerCase())
        : undefined;
    if (serial !== undefined) {
      // Only where the read names it bare: in public, its name whole and needing no quotes.
      const sequence = `${table.slice(table.indexOf(".") + 1)}_${ident(item[0])}_seq`;
      if (!table.startsWith("public.") || !/^[a-z_][a-z0-9_]*$/.test(sequence) || sequence.length > 63)
        return "its parent has a serial column";
      items.push(
        `${textOf(text, [item[0]])} ${serial} NOT NULL DEFAULT nextval('${sequence}'::regclass) ${textOf(text, item.slice(2))}`.trimEnd(),
      );
      continue;
    }
    // A key's CONSTRAINT name is the parent's: the partition's key is named after the partition.
    const kept = item.filter(
      (t, k) =>
        !(isWord(t, "CONSTRAINT") && isWord(item[k + 2], "PRIMARY", "UNIQUE")) &&
        !(isWord(item[k - 1], "CONSTRAINT") && isWord(item[k + 1], "PRIMARY", "UNIQUE")),
    );
    items.push(
      kept.map((t, k) => (k === 0 ? "" : text.slice(kept[k - 1].end, t.start)) + text.slice(t.start, t.end)).join(""),
    );
  }
  return items;
}

/** A CREATE INDEX's parts: its opening words without its name, its table's key, and what follows the table. */
function indexOn(
  toks: readonly Tok[],
  text: string,
): { head: string; table: string; only: boolean; rest: string } | undefined {
  let k = 1;
  if (isWord(toks[k], "UNIQUE")) k++;
  if (!isWord(toks[0], "CREATE") || !isWord(toks[k], "INDEX")) return undefined;
  const head = isWord(toks[1], "UNIQUE") ? "CREATE UNIQUE INDEX" : "CREATE INDEX";
  const on = toks.findIndex((t, j) => j > k && isWord(t, "ON"));
  if (on < 0) return undefined;
  const only = isWord(toks[on + 1], "ONLY");
  const table = qualified(toks, only ? on + 2 : on + 1);
  if (!table || table.next >= toks.length) return undefined;
  return { head, table: `${table.schema}.${table.name}`, only, rest: text.slice(toks[table.next].start) };
}

/** A partition's bound as the server prints it: one blank after each comma, a hash's words in lower case. */
function boundText(text: string, toks: readonly Tok[]): string {
  // Literals are placeholders here: no comma or blank of theirs is touched.
  return toks
    .map((t) => (isWord(t, "MODULUS", "REMAINDER") ? t.value.toLowerCase() : text.slice(t.start, t.end)))
    .join(" ")
    .replace(/\( /g, "(")
    .replace(/ \)/g, ")")
    .replace(/ ,/g, ",");
}

/**
 * A change a partition takes from its parent as it stands: one ADD of a named
 * CHECK or FOREIGN KEY (an unnamed one is named by now), which the server
 * makes on each partition under the same name.
 */
function passedDown(toks: readonly Tok[]): { key: string; action: number } | undefined {
  const changed = alteredTable(toks);
  if (!changed || changed.only) return undefined;
  const k = changed.next;
  if (!isWord(toks[k], "ADD") || !isWord(toks[k + 1], "CONSTRAINT") || !isWord(toks[k + 3], "CHECK", "FOREIGN"))
    return undefined;
  return commaParts(toks.slice(k)).length === 1 ? { key: changed.key, action: k } : undefined;
}

/** An ALTER TABLE's table, whether it says ONLY, and the offset of its first action. */
function alteredTable(toks: readonly Tok[]): { key: string; only: boolean; next: number } | undefined {
  if (!isWord(toks[0], "ALTER") || !isWord(toks[1], "TABLE")) return undefined;
  let k = 2;
  if (isWord(toks[k], "IF") && isWord(toks[k + 1], "EXISTS")) k += 2;
  const only = isWord(toks[k], "ONLY");
  const name = qualified(toks, only ? k + 1 : k);
  return name && { key: `${name.schema}.${name.name}`, only, next: name.next };
}

/** The tables the file changes with ALTER TABLE in a way their partitions do not take here, by key. */
function alteredTables(records: readonly StatementRecord[]): Set<string> {
  const altered = new Set<string>();
  for (const record of records) {
    const toks = sqlTokens(record.text);
    const changed = alteredTable(toks);
    // Its owner, triggers and rules say nothing of its columns and keys.
    if (!changed || passedDown(toks) || isWord(toks[changed.next], "OWNER", "ENABLE", "DISABLE")) continue;
    altered.add(changed.key);
  }
  return altered;
}

/**
 * The records with each partition written out as pg_dump writes it: a table
 * of its parent's columns, checks and keys, its own items after them, the
 * ATTACH PARTITION that says what it is a partition of (its text in `attached`,
 * which the caller lists as no statement of the file), and each of its parent's
 * indexes (unnamed) and added checks and references made on it too, where both
 * are made. A partition whose
 * parent the file does not make as this copies it is skipped with its reason.
 */
export function writtenOutPartitions(records: readonly StatementRecord[]): {
  records: StatementRecord[];
  attached: Set<string>;
  skipped: { record: StatementRecord; reason: string }[];
} {
  const altered = alteredTables(records);
  const parents = new Map<string, Parent>();
  /** Each table's partitions made so far, by the table's key. */
  const children = new Map<string, { key: string; name: string }[]>();
  const out: StatementRecord[] = [];
  const attached = new Set<string>();
  const skipped: { record: StatementRecord; reason: string }[] = [];
  /** What the table's partitions, and theirs, are given after `record`: an index or a change of their parent's. */
  const passDown = (table: string, follow: Parent["follows"][number]) => {
    parents.get(table)?.follows.push(follow);
    for (const child of children.get(table) ?? []) {
      out.push({ ...follow.record, text: follow.text(child.name) });
      passDown(child.key, follow);
    }
  };
  for (const record of records) {
    const toks = sqlTokens(record.text);
    const index = indexOn(toks, record.text);
    if (index) {
      out.push(record);
      if (!index.only) passDown(index.table, { text: (name) => `${index.head} ON ${name} ${index.rest}`, record });
      continue;
    }
    const change = passedDown(toks);
    if (change) {
      out.push(record);
      const action = record.text.slice(toks[change.action].start);
      passDown(change.key, { text: (name) => `ALTER TABLE ${name} ${action}`, record });
      continue;
    }
    const table = createdTable(toks);
    if (!table) {
      out.push(record);
      continue;
    }
    const k = table.next;
    if (!(isWord(toks[k], "PARTITION") && isWord(toks[k + 1], "OF"))) {
      out.push(record);
      if (isOp(toks[k], "("))
        parents.set(table.key, {
          items: partitionItems(record.text, toks, k, table.key),
          follows: [],
        });
      continue;
    }
    const of = qualified(toks, k + 2);
    const parent = of && parents.get(`${of.schema}.${of.name}`);
    const parentKey = of && `${of.schema}.${of.name}`;
    const why = !of
      ? "its parent is not named"
      : !parent
        ? "the file does not make its parent before it"
        : typeof parent.items === "string"
          ? parent.items
          : altered.has(parentKey!)
            ? "the file changes its parent with ALTER TABLE in a way not copied to it"
            : undefined;
    if (why !== undefined || !parent || typeof parent.items === "string") {
      skipped.push({ record, reason: partitionNotMade(why ?? "") });
      continue;
    }
    // Its own items: options of a parent's column, or constraints of its own.
    let j = of!.next;
    const own = isOp(toks[j], "(") ? commaParts(toks.slice(j + 1, groupEnd(toks, j) - 1)) : [];
    if (isOp(toks[j], "(")) j = groupEnd(toks, j);
    const bound = j;
    if (isWord(toks[j], "DEFAULT")) j++;
    else if (isWord(toks[j], "FOR") && isWord(toks[j + 1], "VALUES")) {
      j += 2;
      while (j < toks.length && !isOp(toks[j], "(")) j++;
      j = groupEnd(toks, j);
      // FROM (…) TO (…)
      if (isWord(toks[j], "TO") && isOp(toks[j + 1], "(")) j = groupEnd(toks, j + 1);
    } else {
      skipped.push({ record, reason: partitionNotMade("its bound is not read") });
      continue;
    }
    const items = [...parent.items];
    const columnOf = (name: string) =>
      items.findIndex((i) => {
        const first = sqlTokens(i)[0];
        return first !== undefined && ident(first) === name;
      });
    let refused: string | undefined;
    for (const item of own) {
      if (!isColumnItem(item)) {
        items.push(textOf(record.text, item));
        continue;
      }
      const at = columnOf(ident(item[0]));
      const rest = isWord(item[1], "WITH") && isWord(item[2], "OPTIONS") ? item.slice(3) : item.slice(1);
      if (at < 0 || (rest.some((t) => isWord(t, "DEFAULT")) && sqlTokens(items[at]).some((t) => isWord(t, "DEFAULT"))))
        refused = "it sets again a default its parent's column has, or names a column its parent lacks";
      else items[at] = `${items[at]} ${textOf(record.text, rest)}`;
    }
    if (refused) {
      skipped.push({ record, reason: partitionNotMade(refused) });
      continue;
    }
    const name = textOf(record.text, toks.slice(k - (isOp(toks[k - 2], ".") ? 3 : 1), k));
    const after = j < toks.length ? ` ${record.text.slice(toks[j].start)}` : "";
    out.push({ ...record, text: `${record.text.slice(0, toks[k].start)}(${items.join(", ")})${after}` });
    const parentName = textOf(record.text, toks.slice(k + 2, of!.next));
    const attach = {
      ...record,
      text: `ALTER TABLE ONLY ${parentName} ATTACH PARTITION ${name} ${boundText(record.text, toks.slice(bound, j))}`,
    };
    out.push(attach);
    attached.add(attach.text);
    parents.set(table.key, { items, follows: [] });
    if (!children.has(parentKey!)) children.set(parentKey!, []);
    children.get(parentKey!)!.push({ key: table.key, name });
    for (const follow of parent.follows) {
      out.push({ ...record, text: follow.text(name) });
      parents.get(table.key)!.follows.push(follow);
    }
  }
  return { records: out, attached, skipped };
}
