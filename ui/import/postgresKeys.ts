// PostgreSQL makes one key of a CREATE TABLE's primary and unique keys that
// say the same (the same key list, INCLUDE list, NULLS NOT DISTINCT and
// deferral): the primary key, else the first, which takes the name of a later
// one when it has none, the primary key too. A key declared twice in one CREATE TABLE is one key
// of the table, so the repeat is blanked out of the statement before anything
// reads it; keys added by ALTER TABLE are each a key of their own.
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
import type { StatementRecord } from "./statementScanner";

interface Key {
  pk: boolean;
  named: boolean;
  /** What the server compares, as one text. */
  shape: string;
  /** Whether words follow its key list (INCLUDE, deferral). */
  options: boolean;
  /** The tokens to blank out when this key goes: its clause, or its whole item with the comma before it. */
  from: Tok;
  to: Tok;
}

const words = (toks: readonly Tok[]) =>
  toks.map((t) => (t.kind === "word" ? t.value.toLowerCase() : t.value)).join(" ");

/** What of a key's words from `k` on (after its list) the server compares, up to the next constraint. */
function options(item: readonly Tok[], k: number): string {
  const out: string[] = [];
  for (; k < item.length && !is(item[k], "CONSTRAINT", "CHECK", "REFERENCES", "PRIMARY", "UNIQUE", "DEFAULT"); k++) {
    if (is(item[k], "INCLUDE") && isOp(item[k + 1], "(")) {
      const close = groupEnd(item, k + 1);
      out.push(`include ${words(item.slice(k + 2, close - 1))}`);
      k = close - 1;
    } else if (is(item[k], "DEFERRABLE") && !is(item[k - 1], "NOT")) out.push("deferrable");
    else if (is(item[k], "INITIALLY") && is(item[k + 1], "DEFERRED")) out.push("deferred");
    else if (isOp(item[k], "(")) k = groupEnd(item, k) - 1;
  }
  return out.join(" ");
}

/** The key a constraint at `k` of an item makes (CONSTRAINT name is at `named`), or undefined. */
function keyAt(item: readonly Tok[], k: number, column: Tok | undefined, start: number): Key | undefined {
  const pk = is(item[k], "PRIMARY") && is(item[k + 1], "KEY");
  if (!pk && !is(item[k], "UNIQUE")) return undefined;
  const named = start < k && is(item[start], "CONSTRAINT");
  let j = pk ? k + 2 : k + 1;
  let nulls = "";
  if (is(item[j], "NULLS") && is(item[j + 1], "NOT") && is(item[j + 2], "DISTINCT")) {
    nulls = "nulls not distinct";
    j += 3;
  } else if (is(item[j], "NULLS") && is(item[j + 1], "DISTINCT")) j += 2;
  let list: string;
  let after: number;
  if (column) {
    list = column.kind === "word" ? column.value.toLowerCase() : column.value;
    after = j;
  } else {
    if (!isOp(item[j], "(")) return undefined;
    const close = groupEnd(item, j);
    list = words(item.slice(j + 1, close - 1));
    after = close;
  }
  const rest = options(item, after);
  return {
    pk,
    named,
    shape: [list, nulls, rest].join("|"),
    options: rest !== "",
    from: item[start],
    to: item[Math.max(after - 1, k)],
  };
}

/** The keys of a CREATE TABLE's items, in the order the server takes them. */
function keysOf(items: readonly Tok[][]): Array<Key & { item: readonly Tok[]; whole: boolean }> {
  const keys: Array<Key & { item: readonly Tok[]; whole: boolean }> = [];
  for (const item of items) {
    if (isColumnItem(item)) {
      for (let k = 1, depth = 0; k < item.length; k++) {
        if (isOp(item[k], "(")) depth++;
        else if (isOp(item[k], ")")) depth--;
        if (depth !== 0) continue;
        const start = is(item[k - 2], "CONSTRAINT") && isName(item[k - 1]) ? k - 2 : k;
        const key = keyAt(item, k, item[0], start);
        if (key) keys.push({ ...key, item, whole: false });
      }
    } else {
      const k = is(item[0], "CONSTRAINT") && isName(item[1]) ? 2 : 0;
      const key = keyAt(item, k, undefined, 0);
      if (key) keys.push({ ...key, to: item[item.length - 1], item, whole: true });
    }
  }
  return keys;
}

/** The records with each CREATE TABLE's repeated keys blanked out (see the module comment). */
export function withoutRepeatedConstraints(records: readonly StatementRecord[]): StatementRecord[] {
  return records.map((record) => {
    if (!/^CREATE\s+(?:(?:GLOBAL|LOCAL|TEMPORARY|TEMP|UNLOGGED)\s+)*TABLE\b/i.test(record.text)) return record;
    const toks = sqlTokens(record.text);
    const open = toks.findIndex((t) => isOp(t, "("));
    if (open < 0) return record;
    const close = groupEnd(toks, open);
    const items = commaParts(toks.slice(open + 1, close - 1));
    const keys = keysOf(items);
    const pk = keys.find((k) => k.pk);
    const kept = pk ? [pk] : [];
    const gone: typeof keys = [];
    /** The named key that repeats an unnamed primary key: the one key is the primary key, under its name. */
    let pkNamed: Key | undefined;
    for (const key of keys) {
      if (key === pk) continue;
      // A column's deferred key would leave its deferral behind: it stays, as written.
      if (!key.whole && key.options) {
        kept.push(key);
        continue;
      }
      const prior = kept.find((k) => k.shape === key.shape);
      if (!prior) kept.push(key);
      else if (!prior.named && key.named && !prior.pk) {
        // The first takes the later one's name: the named one stands in its place.
        kept.splice(kept.indexOf(prior), 1, key);
        gone.push(prior);
      } else if (prior.pk && !prior.named && key.named && !pkNamed) {
        // So does the primary key, which stays the primary key: the named one is written as it.
        kept.splice(kept.indexOf(prior), 1, key);
        gone.push(prior);
        pkNamed = key;
      } else gone.push(key);
    }
    if (gone.length === 0) return record;
    let text = record.text;
    for (const key of gone) {
      let from = key.from.start;
      // A whole item goes with the comma before it, or the one after it when it comes first.
      if (key.whole) {
        const at = toks.indexOf(key.item[0]);
        const end = toks.indexOf(key.to);
        if (isOp(toks[at - 1], ",")) from = toks[at - 1].start;
        else if (isOp(toks[end + 1], ",")) key.to = toks[end + 1];
      }
      const blank = text.slice(from, key.to.end).replace(/[^\n]/g, " ");
      text = text.slice(0, from) + blank + text.slice(key.to.end);
    }
    // Blanking kept every offset: the key's word changes last.
    if (pkNamed) {
      const word = toks.find((t, k) => k > toks.indexOf(pkNamed!.from) && is(t, "UNIQUE"))!;
      text = `${text.slice(0, word.start)}PRIMARY KEY${text.slice(word.end)}`;
    }
    return { ...record, text };
  });
}
