// PostgreSQL folds a bare name to lower case wherever it stands: CREATE TABLE
// Users makes the table users, which REFERENCES USERS, ALTER TABLE users and
// COMMENT ON COLUMN Users.Name all reach. The DDL importer and the file's
// readers compare names as written, so a bare name of a table, schema,
// column, key, constraint, index, enum or domain is folded in each statement
// before anything reads it; a quoted name stays as written, and expressions,
// built-in types and literals are left alone.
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

/** Only ASCII letters fold, as the server folds them: the name keeps its length. */
const fold = (word: string) => word.replace(/[A-Z]+/g, (s) => s.toLowerCase());

/**
 * Where a statement names a table, type, domain or sequence: `make` where it
 * creates one, `use` where it names one made before, `column` where the last
 * part is a column of a table named before it; `index` where it names an
 * index made before.
 */
export interface NamedObject {
  role: "make" | "use" | "column" | "index";
  first: Tok;
  parts: number;
}

class Folds {
  readonly words = new Set<Tok>();
  readonly objects: NamedObject[] = [];
  constructor(
    readonly toks: readonly Tok[],
    /** Folded names of the file's enums and domains: a column typed by one names it. */
    readonly types: ReadonlySet<string>,
  ) {}

  name(t: Tok | undefined) {
    if (t?.kind === "word") this.words.add(t);
  }

  /** A possibly qualified name at `i` of the statement's tokens, or of a run of them. */
  qualified(i: number, toks: readonly Tok[] = this.toks, role?: NamedObject["role"]): number {
    let j = i;
    let parts = 0;
    while (isName(toks[j])) {
      parts++;
      this.name(toks[j]);
      j++;
      if (!isOp(toks[j], ".") || !isName(toks[j + 1])) break;
      j++;
    }
    if (role !== undefined && parts > 0) this.objects.push({ role, first: toks[i], parts });
    return j;
  }

  /** A key list at `open` ("("): each part that is a plain column; the offset after the list. */
  keyList(toks: readonly Tok[], open: number): number {
    if (!isOp(toks[open], "(")) return open;
    const close = groupEnd(toks, open);
    for (const part of commaParts(toks.slice(open + 1, close - 1)))
      // A call or a qualified name is an expression.
      if (isName(part[0]) && !isOp(part[1], "(") && !isOp(part[1], ".")) this.name(part[0]);
    return close;
  }

  /** The names REFERENCES, CONSTRAINT, INCLUDE and the key lists of an item or action name, from `k`. */
  clauses(item: readonly Tok[], k: number) {
    for (; k < item.length; k++) {
      const t = item[k];
      // CHECK, DEFAULT, GENERATED and EXCLUDE hold expressions.
      if (isOp(t, "(")) k = groupEnd(item, k) - 1;
      else if (is(t, "CONSTRAINT")) this.name(item[++k]);
      else if (is(t, "REFERENCES")) {
        k = this.keyList(item, this.qualified(k + 1, item, "use")) - 1;
      } else if (is(t, "KEY", "UNIQUE", "INCLUDE") && isOp(item[k + 1], "(")) {
        k = this.keyList(item, k + 1) - 1;
      } else if (is(t, "UNIQUE") && is(item[k + 1], "NULLS")) {
        const open = item.findIndex((x, j) => j > k && isOp(x, "("));
        if (open > 0) k = this.keyList(item, open) - 1;
      }
    }
  }

  /** A CREATE TABLE item or an ADD action. */
  item(item: readonly Tok[]) {
    if (!isColumnItem(item)) {
      if (is(item[0], "LIKE")) this.qualified(1, item, "use");
      else this.clauses(item, 0);
      return;
    }
    this.name(item[0]);
    // A type that names one of the file's enums or domains, possibly qualified, possibly an array.
    let j = 1;
    const type: Tok[] = [];
    while (isName(item[j])) {
      type.push(item[j]);
      j++;
      if (!isOp(item[j], ".") || !isName(item[j + 1])) break;
      j++;
    }
    const last = type[type.length - 1];
    if (last !== undefined && this.types.has(last.kind === "word" ? fold(last.value) : last.value)) {
      for (const t of type) this.name(t);
      this.objects.push({ role: "use", first: type[0], parts: type.length });
    }
    this.clauses(item, j);
  }
}

const ifExists = (toks: readonly Tok[], i: number) => {
  while (is(toks[i], "IF", "NOT", "EXISTS")) i++;
  return i;
};

function foldStatement(f: Folds) {
  const { toks } = f;
  const end = isOp(toks[toks.length - 1], ";") ? toks.length - 1 : toks.length;
  let i = 1;
  if (is(toks[0], "CREATE")) {
    while (is(toks[i], "OR", "REPLACE", "TEMPORARY", "TEMP", "GLOBAL", "LOCAL", "UNLOGGED", "UNIQUE")) i++;
    if (is(toks[i], "TABLE")) {
      i = f.qualified(ifExists(toks, i + 1), toks, "make");
      if (is(toks[i], "PARTITION") && is(toks[i + 1], "OF")) i = f.qualified(i + 2, toks, "use");
      if (!isOp(toks[i], "(")) return;
      const close = groupEnd(toks, i);
      for (const item of commaParts(toks.slice(i + 1, close - 1))) f.item(item);
      if (is(toks[close], "INHERITS") && isOp(toks[close + 1], "(")) {
        const last = groupEnd(toks, close + 1);
        for (const parent of commaParts(toks.slice(close + 2, last - 1))) f.qualified(0, parent, "use");
      }
    } else if (is(toks[i], "INDEX")) {
      i = ifExists(toks, is(toks[i + 1], "CONCURRENTLY") ? i + 2 : i + 1);
      if (!is(toks[i], "ON")) f.name(toks[i++]);
      if (!is(toks[i], "ON")) return;
      i = f.qualified(is(toks[i + 1], "ONLY") ? i + 2 : i + 1, toks, "use");
      if (is(toks[i], "USING")) i += 2;
      i = f.keyList(toks, i);
      if (is(toks[i], "INCLUDE")) f.keyList(toks, i + 1);
    } else if (is(toks[i], "TYPE", "DOMAIN", "SEQUENCE")) {
      const domain = is(toks[i], "DOMAIN");
      i = f.qualified(ifExists(toks, i + 1), toks, "make");
      if (domain) f.item([toks[i - 1], ...toks.slice(is(toks[i], "AS") ? i + 1 : i, end)]);
      else ownedBy(f, i);
    } else if (is(toks[i], "POLICY")) {
      f.name(toks[i + 1]);
      if (is(toks[i + 2], "ON")) f.qualified(i + 3, toks, "use");
    }
    return;
  }
  if (is(toks[0], "COMMENT") && is(toks[1], "ON") && is(toks[2], "TABLE", "COLUMN")) {
    f.qualified(3, toks, is(toks[2], "COLUMN") ? "column" : "use");
    return;
  }
  // An index dropped or renamed by its name, which the path finds where CREATE INDEX made it.
  if (is(toks[0], "DROP") && is(toks[1], "INDEX")) {
    for (let i = ifExists(toks, is(toks[2], "CONCURRENTLY") ? 3 : 2); isName(toks[i]); i++) {
      i = f.qualified(i, toks, "index");
      if (!isOp(toks[i], ",")) break;
    }
    return;
  }
  if (!is(toks[0], "ALTER")) return;
  if (is(toks[1], "INDEX")) {
    i = f.qualified(ifExists(toks, 2), toks, "index");
    if (is(toks[i], "RENAME") && is(toks[i + 1], "TO")) f.name(toks[i + 2]);
    return;
  }
  if (is(toks[1], "SEQUENCE")) {
    ownedBy(f, f.qualified(ifExists(toks, 2), toks, "use"));
    return;
  }
  if (is(toks[1], "DOMAIN")) {
    f.qualified(ifExists(toks, 2), toks, "use");
    return;
  }
  if (!is(toks[1], "TABLE")) return;
  i = ifExists(toks, 2);
  if (is(toks[i], "ONLY")) i++;
  i = f.qualified(i, toks, "use");
  for (const action of commaParts(toks.slice(i, end))) {
    if (is(action[0], "ADD")) {
      let from = is(action[1], "COLUMN") ? 2 : 1;
      if (is(action[from], "IF")) from = ifExists(action, from);
      f.item(action.slice(from));
    } else if (is(action[0], "ALTER", "DROP", "VALIDATE", "RENAME")) {
      const k = is(action[1], "COLUMN", "CONSTRAINT") ? 2 : 1;
      f.name(action[ifExists(action, k)]);
    } else if (is(action[0], "ATTACH", "DETACH") && is(action[1], "PARTITION")) {
      f.qualified(2, action, "use");
    } else if (is(action[0], "REPLICA") && is(action[2], "USING") && is(action[3], "INDEX")) {
      f.name(action[4]);
    }
  }
}

/** A sequence's OWNED BY table.column, after `from`. */
function ownedBy(f: Folds, from: number) {
  const by = f.toks.findIndex((t, k) => k >= from && is(t, "OWNED") && is(f.toks[k + 1], "BY"));
  if (by > 0 && !is(f.toks[by + 2], "NONE")) f.qualified(by + 2, f.toks, "column");
}

/** The file's enum and domain names as the server keeps them. */
function fileTypes(statements: readonly Tok[][]): Set<string> {
  const types = new Set<string>();
  for (const toks of statements) {
    if (!is(toks[0], "CREATE") || !is(toks[1], "TYPE", "DOMAIN")) continue;
    let j = ifExists(toks, 2);
    let last: Tok | undefined;
    while (isName(toks[j])) {
      last = toks[j++];
      if (!isOp(toks[j], ".")) break;
      j++;
    }
    if (last) types.add(last.kind === "word" ? fold(last.value) : last.value);
  }
  return types;
}

/** Where each statement of the records names a table, type, domain or sequence, in the statement's own order. */
export function namedObjects(records: readonly StatementRecord[]): NamedObject[][] {
  const statements = records.map((r) => sqlTokens(r.text));
  const types = fileTypes(statements);
  return statements.map((toks) => {
    const f = new Folds(toks, types);
    foldStatement(f);
    return f.objects;
  });
}

/** The records with each bare name folded as the server folds it (see the module comment). */
export function foldBareNames(records: readonly StatementRecord[]): StatementRecord[] {
  const statements = records.map((r) => sqlTokens(r.text));
  const types = fileTypes(statements);
  return records.map((record, n) => {
    const f = new Folds(statements[n], types);
    foldStatement(f);
    let { text } = record;
    for (const t of f.words) {
      const folded = fold(t.value);
      if (folded !== t.value) text = text.slice(0, t.start) + folded + text.slice(t.end);
    }
    return text === record.text ? record : { ...record, text };
  });
}

/**
 * The keywords PostgreSQL quotes when it prints a name (all but its
 * unreserved ones): reserved, type or function names, and column names.
 */
const PRINTED_QUOTED = new Set(
  (
    "all analyse analyze and any array as asc asymmetric authorization between bigint binary bit boolean both " +
    "case cast char character check coalesce collate collation column concurrently constraint create cross " +
    "current_catalog current_date current_role current_schema current_time current_timestamp current_user dec " +
    "decimal default deferrable desc distinct do else end except exists extract false fetch float for foreign " +
    "freeze from full grant greatest group grouping having ilike in initially inner inout int integer intersect " +
    "interval into is isnull join json json_array json_arrayagg json_exists json_object json_objectagg json_query " +
    "json_scalar json_serialize json_table json_value lateral leading least left like limit localtime " +
    "localtimestamp merge_action national natural nchar none normalize not notnull null nullif numeric offset on " +
    "only or order out outer overlaps overlay placing position precision primary real references returning " +
    "right row select session_user setof similar smallint some substring symmetric table tablesample then time " +
    "timestamp to trailing treat trim true union unique user using values varchar variadic verbose when where " +
    "window with xmlattributes xmlconcat xmlelement xmlexists xmlforest xmlnamespaces xmlparse xmlpi xmlroot " +
    "xmlserialize xmltable"
  ).split(" "),
);

/** A name as the server prints it: bare where it reads back the same, else in double quotes. */
export function printedName(name: string): string {
  return /^[a-z_][a-z0-9_]*$/.test(name) && !PRINTED_QUOTED.has(name) ? name : `"${name.replace(/"/g, '""')}"`;
}

/**
 * An expression with each quoted name the server would print bare written
 * bare, as a read of the index or check gives it: "name" is name, while
 * "Name" and "order" keep their quotes.
 */
export function printedNames(expression: string): string {
  if (!expression.includes('"')) return expression;
  let out = "";
  for (let i = 0; i < expression.length; i++) {
    const c = expression[i];
    if (c !== "'" && c !== '"') {
      out += c;
      continue;
    }
    let end = i + 1;
    for (; end < expression.length; end++) {
      if (expression[end] !== c) continue;
      if (expression[end + 1] === c) end++;
      else break;
    }
    const whole = expression.slice(i, end + 1);
    const name = whole.slice(1, -1);
    out += c === '"' && /^[a-z_][a-z0-9_$]*$/.test(name) && !PRINTED_QUOTED.has(name) ? name : whole;
    i = end;
  }
  return out;
}
