// The views and triggers of an SQLite database that read a table a script
// rebuilds or drops. SQLite checks every view and trigger of the file when a
// table is renamed, so the rebuild's last step (the new table renamed to the
// old name) fails on any of them that reads the table it replaces: they are
// dropped before the script's changes and made again after them, their texts
// following the script's renames of tables and columns.
import type { NotCarried } from "../dbml";
import { sqlitePieces, type SqliteTok } from "../dbml/sqliteText";

export { sqlitePieces, type SqliteTok };

/** A view or trigger of the live database, as its read lists it. */
export interface Dependent {
  kind: "view" | "trigger";
  name: string;
  /** The table or view a trigger is on, as the read names it; a view's own name. */
  on: string;
  sql: string;
}

/** The views and triggers a read lists with their texts, in its order. */
export function dependentsOf(live: readonly NotCarried[]): Dependent[] {
  const out: Dependent[] = [];
  for (const item of live) {
    if (item.kind !== "table" || item.sql === undefined) continue;
    const m = /^(VIEW|TRIGGER) (.*)$/s.exec(item.what);
    if (!m) continue;
    out.push({ kind: m[1] === "VIEW" ? "view" : "trigger", name: m[2], on: item.table, sql: item.sql });
  }
  return out;
}

/** What the script does to the live tables, by their names in lower case. */
export interface ScriptRenames {
  /** Every table and view of the live database. */
  relations: ReadonlySet<string>;
  /** Tables the script renames, to their new names. */
  tables: ReadonlyMap<string, string>;
  /** A table's columns the script renames (to their new names) or drops (null), by their old names. */
  columns: ReadonlyMap<string, ReadonlyMap<string, string | null>>;
  /** Whether a live table has a column of that name (both in lower case). */
  hasColumn(table: string, column: string): boolean;
}

export interface Rewritten {
  text: string;
  /** The relations it reads, in lower case. */
  reads: Set<string>;
  /** Columns it reads that their table no longer has, as "table.column". */
  lost: string[];
  /** Columns the script renames or drops that it names without saying whose, among other tables'. */
  unclear: string[];
}

/** Words after a table's name that are no alias of it. */
const NOT_ALIAS = new Set(
  (
    "ON USING WHERE JOIN INNER LEFT RIGHT FULL CROSS NATURAL OUTER GROUP ORDER LIMIT UNION EXCEPT INTERSECT " +
    "WINDOW HAVING SET VALUES SELECT DEFAULT INDEXED NOT BEGIN FOR WHEN AS RETURNING DO OFFSET END"
  ).split(" "),
);

/**
 * A view's or trigger's text with the script's renames of tables and columns written into it, its
 * line comments left out (the migration checker takes none). Each statement of a trigger is read
 * on its own: a column it names bare is the one table's it reads, the header's the trigger's
 * table's; new.c and old.c are the trigger's table's, t.c and a.c the table's or alias's.
 */
export function rewriteDependent(
  dependent: Dependent,
  renames: ScriptRenames,
  ident: (name: string) => string,
): Rewritten {
  const toks = sqlitePieces(dependent.sql);
  const lower = (t: SqliteTok) => t.name!.toLowerCase();
  const word = (t: SqliteTok | undefined) => (t?.kind === "name" && t.bare ? t.name!.toUpperCase() : "");
  const out = toks.map((t) => (t.kind === "comment" && t.text.startsWith("--") ? "" : t.text));
  const reads = new Set<string>();
  const lost: string[] = [];
  const unclear: string[] = [];
  const solid = toks.flatMap((t, i) => (t.kind === "space" || t.kind === "comment" ? [] : [i]));
  const trigger = dependent.kind === "trigger" ? dependent.on.toLowerCase() : undefined;

  // The header: CREATE [TEMP] VIEW|TRIGGER [IF NOT EXISTS] name; a view's up to its AS, with its
  // own column names; a trigger's up to BEGIN, whose columns are its table's.
  let k = 0;
  while (k < solid.length && !["VIEW", "TRIGGER"].includes(word(toks[solid[k]]))) k++;
  k++;
  if (word(toks[solid[k]]) === "IF") k += 3;
  if (toks[solid[k + 1]]?.text === ".") k += 2;
  const ownName = k;
  let headerEnd = ownName + 1;
  const stop = dependent.kind === "view" ? "AS" : "BEGIN";
  while (headerEnd < solid.length && word(toks[solid[headerEnd]]) !== stop) headerEnd++;

  // Units: the trigger's header, then each of its statements; a view's query.
  const units: [from: number, to: number, header: boolean][] = [];
  if (dependent.kind === "trigger") units.push([ownName + 1, headerEnd, true]);
  let from = headerEnd + 1;
  for (let j = from; j <= solid.length; j++) {
    if (j === solid.length || toks[solid[j]].text === ";") {
      if (j > from) units.push([from, j, false]);
      from = j + 1;
    }
  }

  const renamedName = (t: SqliteTok, to: string | undefined) =>
    to !== undefined && to.toLowerCase() !== lower(t) ? ident(to) : t.text;
  for (const [start, end, header] of units) {
    const at = (j: number) => (j >= start && j < end ? toks[solid[j]] : undefined);
    // A name after a qualifier, other than the database's own (main.t is the table t).
    const qualified = (j: number) =>
      at(j - 1)?.text === "." && !(at(j - 2)?.kind === "name" && lower(at(j - 2)!) === "main");
    const relations = new Set<string>();
    const aliases = new Map<string, string>();
    const aliasAt = new Set<number>();
    for (let j = start; j < end; j++) {
      const t = at(j)!;
      if (t.kind !== "name" || qualified(j) || at(j + 1)?.text === ".") continue;
      if (!renames.relations.has(lower(t))) continue;
      relations.add(lower(t));
      let a = j + 1;
      if (word(at(a)) === "AS") a++;
      const alias = at(a);
      if (alias?.kind === "name" && !NOT_ALIAS.has(word(alias)) && at(a + 1)?.text !== "(" && at(a + 1)?.text !== ".") {
        aliases.set(alias.name!.toLowerCase(), lower(t));
        aliasAt.add(a);
      }
    }
    for (const r of relations) reads.add(r);
    const owners = header && trigger ? [trigger] : [...relations];
    // Where a select list's result stands alone: a renamed column there keeps the name it gave the
    // result, which a reader of the view asks for.
    const alone = new Set<number>();
    const listing: boolean[] = [];
    let depth = 0;
    let first = start;
    for (let j = start; j < end; j++) {
      const t = at(j)!;
      if (t.text === "(") listing[++depth] = false;
      else if (t.text === ")") depth--;
      else if (["SELECT", "DISTINCT", "ALL"].includes(word(t))) {
        listing[depth] = true;
        first = j + 1;
      } else if (word(t) === "FROM") listing[depth] = false;
      if (!listing[depth]) continue;
      const closes = at(j + 1) === undefined || at(j + 1)!.text === "," || word(at(j + 1)) === "FROM";
      let head = j;
      while (at(head - 1)?.text === "." && at(head - 2)?.kind === "name") head -= 2;
      if (t.text === ",") first = j + 1;
      else if (closes && head === first) alone.add(j);
    }
    const column = (table: string, t: SqliteTok, j: number) => {
      const to = renames.columns.get(table)?.get(lower(t));
      if (to === null) lost.push(`${table}.${t.name}`);
      else {
        out[solid[j]] = renamedName(t, to);
        if (out[solid[j]] !== t.text && alone.has(j)) out[solid[j]] += ` AS ${ident(t.name!)}`;
      }
    };
    for (let j = start; j < end; j++) {
      const t = at(j)!;
      if (t.kind !== "name" || aliasAt.has(j)) continue;
      const next = at(j + 1)?.text;
      const name = lower(t);
      const row = trigger !== undefined && (name === "new" || name === "old");
      if (next === ".") {
        // A qualifier: a table's name follows its rename; a trigger's new and old are its rows.
        if (!row && renames.relations.has(name) && !aliases.has(name) && !qualified(j))
          out[solid[j]] = renamedName(t, renames.tables.get(name));
        continue;
      }
      if (qualified(j)) {
        const q = at(j - 2);
        if (q?.kind !== "name") continue;
        const qualifier = lower(q);
        const table =
          trigger !== undefined && (qualifier === "new" || qualifier === "old")
            ? trigger
            : (aliases.get(qualifier) ?? (relations.has(qualifier) ? qualifier : undefined));
        if (table !== undefined) column(table, t, j);
        continue;
      }
      if (relations.has(name)) {
        out[solid[j]] = renamedName(t, renames.tables.get(name));
        continue;
      }
      if ((t.bare && next === "(") || ["AS", "COLLATE"].includes(word(at(j - 1)))) continue;
      const changed = owners.filter((o) => renames.columns.get(o)?.has(name));
      if (changed.length === 0) continue;
      const holders = owners.filter((o) => renames.columns.get(o)?.has(name) || renames.hasColumn(o, name));
      if (holders.length === 1) column(holders[0], t, j);
      else unclear.push(t.name!);
    }
  }
  return { text: out.join(""), reads, lost: [...new Set(lost)], unclear: [...new Set(unclear)] };
}

/** A text cut at its semicolons outside quotes and comments: a trigger's pieces, each screened alone. */
export function piecesOf(text: string): string[] {
  const pieces: string[] = [""];
  for (const t of sqlitePieces(text)) {
    if (t.kind === "other" && t.text === ";") pieces.push("");
    else pieces[pieces.length - 1] += t.text;
  }
  return pieces;
}
