// MariaDB's CREATE TABLE says more than the DDL importer's grammar reads, and
// a statement it cannot read costs the whole table. So what the schema model
// has no place for is taken out before the importer is given the statement:
// the table's options but its comment (with its partitions), system
// versioning, the row start and end of a versioned table, periods, and
// IGNORED keys (in CREATE INDEX and ALTER TABLE too), COMPRESSED columns; and PERSISTENT, MariaDB's word for STORED,
// is said as STORED. fileFacts.ts reads them from the file itself and lists them.

import { sqlTokens } from "./sqlTokens";

interface Tok {
  /** A word, a quoted run, or one other character, as written. */
  text: string;
  start: number;
  end: number;
  /** How many parentheses are open around it; a parenthesis counts as outside itself. */
  depth: number;
}

function tokens(text: string): Tok[] {
  let depth = 0;
  return sqlTokens(text, true).map(({ start, end }) => {
    const t = text.slice(start, end);
    if (t === ")") depth--;
    const tok = { text: t, start, end, depth };
    if (t === "(") depth++;
    return tok;
  });
}

const is = (t: Tok | undefined, ...words: string[]) => t !== undefined && words.includes(t.text.toUpperCase());

/** The statement's text with what the importer cannot read taken out; any other text as it is. */
export function importableTable(text: string): string {
  if (
    /^(?:CREATE\s+(?:(?:UNIQUE|FULLTEXT|SPATIAL|ONLINE|OFFLINE)\s+)*INDEX|ALTER\s+(?:ONLINE\s+|IGNORE\s+)?TABLE)\b/i.test(
      text,
    )
  )
    return withoutIgnored(text);
  if (!/^CREATE\s+TABLE\b/i.test(text)) return text;
  const toks = tokens(text);
  const open = toks.findIndex((t) => t.text === "(" && t.depth === 0);
  const close = toks.findIndex((t, k) => k > open && t.text === ")" && t.depth === 0);
  if (open < 0 || close < 0) return text;
  const cuts: Array<[number, number, string?]> = [];
  const cut = (from: Tok, to: Tok, put?: string) => cuts.push([from.start, to.end, put]);

  // The items of the column list, each its tokens at depth 1 with the comma before it.
  let itemStart = open + 1;
  for (let k = open + 1; k <= close; k++) {
    if (!(toks[k].depth === 1 && toks[k].text === ",") && k !== close) continue;
    const item = toks.slice(itemStart, k);
    const comma = itemStart > open + 1 ? toks[itemStart - 1] : undefined;
    if (is(item[0], "PERIOD") && is(item[1], "FOR")) {
      // The item and the comma that joins it to the rest.
      if (comma) cut(comma, item[item.length - 1]);
      else if (k !== close) cut(item[0], toks[k]);
    } else {
      for (let j = 1; j < item.length; j++) {
        const t = item[j];
        if (t.depth !== 1) continue;
        if (is(t, "WITH", "WITHOUT") && is(item[j + 1], "SYSTEM") && is(item[j + 2], "VERSIONING")) {
          cut(t, item[j + 2]);
          j += 2;
        } else if (is(t, "AS") && is(item[j + 1], "ROW") && is(item[j + 2], "START", "END")) {
          // [GENERATED ALWAYS] AS ROW START | END
          cut(is(item[j - 2], "GENERATED") && is(item[j - 1], "ALWAYS") ? item[j - 2] : t, item[j + 2]);
          j += 2;
        } else if (is(t, "PERSISTENT") && item[j - 1].text === ")") {
          // MariaDB's word for STORED.
          cut(t, t, " STORED");
        } else if (is(t, "COMPRESSED")) {
          // COMPRESSED[=zlib]
          const method = item[j + 1]?.text === "=" ? item[j + 2] : undefined;
          cut(t, method ?? t);
          if (method) j += 2;
        } else if (is(t, "IGNORED")) {
          cut(is(item[j - 1], "NOT") ? item[j - 1] : t, t);
        }
      }
    }
    itemStart = k + 1;
  }

  // The table's options: only its comment is the model's.
  const tail = toks.slice(close + 1).filter((t) => t.text !== ";");
  if (tail.length > 0) {
    const partition = tail.findIndex((t) => t.depth === 0 && is(t, "PARTITION"));
    const comment = tail.findIndex((t, k) => (partition < 0 || k < partition) && is(t, "COMMENT"));
    const value = tail[comment + (tail[comment + 1]?.text === "=" ? 2 : 1)];
    cut(tail[0], tail[tail.length - 1], comment >= 0 && value ? ` COMMENT=${value.text}` : undefined);
  }

  return cutOut(text, cuts);
}

/**
 * A key's [NOT] IGNORED in CREATE INDEX or ALTER TABLE … ADD taken out: the
 * word after a key's list of columns, where no column named ignored stands.
 */
function withoutIgnored(text: string): string {
  const toks = tokens(text);
  const cuts: Array<[number, number, string?]> = [];
  let afterList = false;
  toks.forEach((t, k) => {
    if (t.depth !== 0) return;
    if (t.text === ",") afterList = false;
    else if (t.text === ")") afterList = true;
    else if (afterList && is(t, "IGNORED")) cuts.push([(is(toks[k - 1], "NOT") ? toks[k - 1] : t).start, t.end]);
  });
  return cuts.length > 0 ? cutOut(text, cuts) : text;
}

function cutOut(text: string, cuts: ReadonlyArray<[number, number, string?]>): string {
  let out = "";
  let copied = 0;
  for (const [from, to, put] of cuts) {
    // The lines stay where they were: the importer's diagnostics name a line.
    out += text.slice(copied, from) + (put ?? " ") + text.slice(from, to).replace(/[^\n]/g, "");
    copied = to;
  }
  return out + text.slice(copied);
}
