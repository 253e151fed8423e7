// What a PostgreSQL or MySQL file says that the DDL importer loses: column
// types and defaults as written (it drops "with time zone", MySQL's
// "unsigned" and the blanks in "'new'::character varying"), identity and
// sequence numbering, the names of primary and unique keys, the keys of
// indexes with an operator class, an order or MySQL's prefix length (which
// the importer's DBML cannot carry: statementImporter.ts drops the order, the
// importer the prefix), MySQL's column checks, and
// which sequence a column owns (only nextval of that one is its numbering).
// They are read from the kept statements themselves and mended into the
// importer's schema, which then has the form a read of the database gives.
import {
  mysqlKeyPart,
  mysqlPrefixKey,
  nextvalSequence,
  regclassParts,
  sameSequence,
  sqlDialects,
  tableId,
  type Check,
  type Column,
  type Index,
  type IndexPart,
  type NotCarried,
  type Schema,
  type Table,
} from "../dbml";
import {
  commaParts,
  groupEnd,
  isName,
  isOp,
  isWord,
  optionStart,
  type SqlToken as Tok,
  sqlTokens as tokenize,
} from "./sqlTokens";
import type { ImportDialect, Literal, StatementRecord } from "./statementScanner";

/** A name as PostgreSQL's quote_ident writes it: a quoted name keeps its quotes unless it needs none. */
const nameText = (t: Tok): string =>
  t.kind !== "quoted"
    ? t.value.toLowerCase()
    : /^[a-z_][a-z0-9_$]*$/.test(t.value)
      ? t.value
      : `"${t.value.replace(/"/g, '""')}"`;

/** The offset of the parenthesis that closes the one at `at`, quoted runs skipped; -1 when none does. */
function closingParen(text: string, at: number): number {
  let depth = 0;
  for (let i = at; i < text.length; i++) {
    const c = text[i];
    if (c === "'" || c === '"') {
      const end = text.indexOf(c, i + 1);
      if (end < 0) return -1;
      i = end;
    } else if (c === "(") depth++;
    else if (c === ")" && --depth === 0) return i;
  }
  return -1;
}

/** The text without parentheses that only wrap the whole of it. */
function unwrapped(text: string): string {
  let t = text.trim();
  while (t.startsWith("(") && closingParen(t, 0) === t.length - 1) t = t.slice(1, -1).trim();
  return t;
}

const NAME_OR_CALL = /^(?:"(?:[^"]|"")*"|[A-Za-z_][\w$]*)(?:\s*\.\s*(?:"(?:[^"]|"")*"|[A-Za-z_][\w$]*))*/;

/** Whether the text is a name, or a call that spans the whole of it: what the server prints without parentheses. */
function nameOrCall(text: string): boolean {
  const name = NAME_OR_CALL.exec(text);
  if (!name) return false;
  const rest = text.slice(name[0].length);
  if (rest === "") return true;
  const open = name[0].length + (rest.length - rest.trimStart().length);
  return text[open] === "(" && closingParen(text, open) === text.length - 1;
}

/**
 * A PostgreSQL exclusion's key (its expression, then an operator class or
 * order) as the server prints it: a column or a call bare, however many
 * parentheses the file wraps it in, any other expression in one pair as a
 * key of its index and in two in the constraint.
 */
function printedKey(key: string, pairs: 1 | 2): string {
  const text = key.trim();
  let end: number;
  if (text.startsWith("(")) end = closingParen(text, 0) + 1;
  else {
    const name = NAME_OR_CALL.exec(text);
    if (!name) return text;
    end = name[0].length;
    const open = text.indexOf("(", end);
    if (open >= 0 && text.slice(end, open).trim() === "") end = closingParen(text, open) + 1;
  }
  if (end <= 0) return text;
  const expression = unwrapped(text.slice(0, end));
  const rest = text.slice(end).trim();
  const wrapped = pairs === 1 ? `(${expression})` : `((${expression}))`;
  return `${nameOrCall(expression) ? expression : wrapped}${rest ? ` ${rest}` : ""}`;
}

/** A condition as the server prints it: an operator's in parentheses, a name's or a call's without. */
function printedCondition(condition: string): string {
  const text = unwrapped(condition);
  return nameOrCall(text) ? text : `(${text})`;
}

/** A name as PostgreSQL keeps it: a bare name folded to lower case. */
const serverIdent = (t: Tok): string => (t.kind === "quoted" ? t.value : t.value.toLowerCase());

/**
 * Whether an item of CREATE TABLE's list opens a constraint, not a column.
 * PostgreSQL leaves "key", "index" and "exclude" unreserved, and pg_dump
 * writes a column so named bare: MySQL's KEY [name] [USING m] (…) has only
 * names before its keys, where a column's type has options or numbers.
 */
function opensConstraint(item: Tok[]): boolean {
  if (item[0].kind !== "word") return false;
  if (isWord(item[0], "EXCLUDE")) return isWord(item[1], "USING") || isOp(item[1], "(");
  if (isWord(item[0], "KEY", "INDEX", "FULLTEXT", "SPATIAL")) {
    const open = item.findIndex((tok) => isOp(tok, "("));
    return (
      open > 0 &&
      item[open + 1]?.kind !== "number" &&
      item.slice(1, open).every((tok, k) => isName(tok) && (isWord(tok, "KEY", "INDEX") || !optionStart(item, k + 1)))
    );
  }
  return /^(CONSTRAINT|PRIMARY|UNIQUE|CHECK|FOREIGN|LIKE)$/i.test(item[0].value);
}

/** From `i`, the tokens up to the next option word outside parentheses. */
function untilOption(toks: Tok[], i: number): number {
  let j = i;
  let first = true;
  while (j < toks.length && (first || !optionStart(toks, j))) {
    j = isOp(toks[j], "(") ? groupEnd(toks, j) : j + 1;
    first = false;
  }
  return j;
}

export interface ColumnFacts {
  type?: string;
  /** MySQL's BINARY after a text type: its character set's binary collation. */
  binary?: boolean;
  /** The column's character set and collation as the file writes them, which the schema model cannot hold. */
  lost?: string;
  default?: string;
  identity?: boolean;
  /** A generated column's expression, which the schema model has no place for. */
  generated?: string;
  /** Whether MySQL keeps the generated column's values (STORED, PERSISTENT) rather than computing them. */
  stored?: boolean;
  /** A system-versioned table's row start or end, which MariaDB keeps NOT NULL though the dump does not say so. */
  rowPeriod?: boolean;
  check?: string;
  /** The name PostgreSQL gives the column's check, which it keeps as a check of the table. */
  checkName?: string;
  /** What else the file says of the column that the schema model cannot hold, as a read lists it. */
  unheld?: string[];
}

export interface KeyFacts {
  name?: string;
  columns: string[];
  /** Each key as the file writes it (MySQL's prefix lengths and orders with it). */
  keys: string[];
}

export /** A column's own REFERENCES: its name, and what tells it from another of the column's. */
interface ColumnRef {
  name: string;
  /** The table referenced, as its id (without public). */
  table: string;
  onDelete?: string;
  onUpdate?: string;
}

interface TableFacts {
  columns: Map<string, ColumnFacts>;
  primaryKey?: KeyFacts;
  uniques: KeyFacts[];
  /** Index name to the text of each key, as the file writes them. */
  indexKeys: Map<string, string[]>;
  /** Index name to a method the file names by a kind of key (MySQL's FULLTEXT and SPATIAL). */
  indexMethods: Map<string, string>;
  /**
   * Column name to the references its own REFERENCES make, whose names the
   * importer drops (PostgreSQL): a column may reference more than once.
   */
  columnRefs: Map<string, ColumnRef[]>;
  /** Names of the indexes CREATE INDEX makes: every other unique one is a PostgreSQL constraint's. */
  createdIndexes: Set<string>;
  /** Names of the indexes an ALTER TABLE adds (ADD KEY, INDEX, FULLTEXT or SPATIAL), which the importer loses. */
  addedIndexes: string[];
  /** The table's character set and collation where they are not the servers' own (see `tableCharset`). */
  lost?: string;
  /** What else the file says of the table that the schema model cannot hold, as a read lists it. */
  unheld: string[];
  /** The same, where only a PostgreSQL read lists it (MySQL's read says nothing of its partitions). */
  pgUnheld: string[];
  /** Index name to what of it the schema model cannot hold: a partial index's WHERE, INCLUDE, WITH (…). */
  indexLost: Map<string, string[]>;
  /** What the schema model cannot hold of the table's constraints, in file order. */
  constraintsLost: Array<{ kind: "index" | "check" | "ref"; name: string; what: string }>;
  /** Column name to the sequences it owns (OWNED BY), each as its name's parts. */
  owned: Map<string, string[][]>;
  /** The tables it inherits from (PostgreSQL's INHERITS), as ids, in order. */
  parents: string[];
  /** Its exclusion constraints: the server makes an index for each. */
  excludes: ExcludeFacts[];
  /** The check MariaDB makes of each application-time period (PERIOD FOR p (s, e): s < e), under its name. */
  periodChecks: Check[];
  /** Those periods themselves, which the model has no place for, as SHOW CREATE TABLE writes them. */
  periods: string[];
}

export interface ExcludeFacts {
  name: string;
  method: string;
  /** Each element's key as written, without its WITH operator. */
  keys: string[];
}

/** A PostgreSQL domain as a file creates it: what it stands on, and what a read lists of it. */
export interface DomainFacts {
  base: string;
  what: string;
}

export type FileFacts = Map<string, TableFacts>;

/** Reads the facts of the statements (their rewritten texts, literals as placeholders). */
export function readFileFacts(
  records: readonly StatementRecord[],
  literals: ReadonlyMap<string, Literal>,
  dialect: ImportDialect,
): FileFacts {
  const facts: FileFacts = new Map();
  const tableOf = (id: string) => {
    let t = facts.get(id);
    if (!t)
      facts.set(
        id,
        (t = {
          columns: new Map(),
          uniques: [],
          indexKeys: new Map(),
          indexMethods: new Map(),
          createdIndexes: new Set(),
          columnRefs: new Map(),
          addedIndexes: [],
          indexLost: new Map(),
          constraintsLost: [],
          owned: new Map(),
          periodChecks: [],
          periods: [],
          unheld: [],
          pgUnheld: [],
          parents: [],
          excludes: [],
        }),
      );
    return t;
  };
  /** The name the server makes for a constraint it is not told one for. */
  const serverName = (table: string, columns: readonly string[], label: string) =>
    sqlDialects[dialect].serverObjectName?.(table, columns, label) ?? `${table}_${columns.join("_")}_${label}`;
  /** Where pg_dump's SET default_tablespace puts the tables and indexes after it. */
  let tablespace: string | undefined;
  // PostgreSQL gives a constraint it is not told a name the first of name, name1, name2, … that its
  // schema does not have yet.
  const taken = new Map<string, Set<string>>();
  const takenIn = (schema: string) => {
    let names = taken.get(schema);
    if (!names) taken.set(schema, (names = new Set()));
    return names;
  };
  const freeName = (schema: string, table: string, columns: readonly string[], label: string) => {
    const names = takenIn(schema);
    for (let n = 0; ; n++) {
      const name = serverName(table, columns, n === 0 ? label : `${label}${n}`);
      if (!names.has(name)) {
        names.add(name);
        return name;
      }
    }
  };
  /** Each PostgreSQL table's columns, as the server keeps their names. */
  const pgColumns = new Map<string, Set<string>>();
  for (const record of records) {
    const text = record.text;
    const toks = tokenize(text);
    if (isOp(toks[toks.length - 1], ";")) toks.pop();
    /** TABLESPACE name among the tokens from `from`, else the file's current one. */
    const tablespaceOf = (from: number): string | undefined => {
      const at = toks.findIndex((tok, k) => k >= from && isWord(tok, "TABLESPACE") && isName(toks[k + 1]));
      return at >= 0 ? nameText(toks[at + 1]) : tablespace;
    };
    // The source of a run of tokens, its literals as the file wrote them.
    const source = (from: Tok, to: Tok) =>
      text
        .slice(from.start, to.end)
        .replace(/'([A-Za-z_]+\d+)'/g, (whole, name: string) => literals.get(name)?.sql ?? whole);
    const columnsOf = (at: number): [string[], number] => {
      const end = groupEnd(toks, at);
      const names = commaParts(toks.slice(at + 1, end - 1)).flatMap((p) => (isName(p[0]) ? [p[0].value] : []));
      return [names, end];
    };
    /** The keys of the group at `at` as the file writes them. */
    const keysOf = (at: number): string[] =>
      commaParts(toks.slice(at + 1, groupEnd(toks, at) - 1)).map((p) => source(p[0], p[p.length - 1]));
    const keyFacts = (name: string | undefined, at: number): KeyFacts => ({
      name,
      columns: columnsOf(at)[0],
      keys: keysOf(at),
    });
    /** A possibly qualified name at `i`: the table id and the offset after it. */
    const qualified = (i: number): [string, number] | null => {
      const parts: string[] = [];
      let j = i;
      while (isName(toks[j])) {
        parts.push(toks[j].value);
        j++;
        if (!isOp(toks[j], ".")) break;
        j++;
      }
      if (parts.length === 0) return null;
      const name = parts[parts.length - 1];
      return [tableId(parts.length > 1 ? parts[parts.length - 2] : null, name), j];
    };
    /** The words of an index's own options from `from` to `to`, as a read of the database lists them. */
    const indexOptions = (from: number, to: number): string[] => {
      const lost: string[] = [];
      for (let k = from; k < to; k++) {
        if (isWord(toks[k], "INCLUDE") && isOp(toks[k + 1], "(")) {
          const close = groupEnd(toks, k + 1);
          lost.push(
            `INCLUDE (${commaParts(toks.slice(k + 2, close - 1))
              .map((p) => source(p[0], p[p.length - 1]))
              .join(", ")})`,
          );
          k = close - 1;
        } else if (isWord(toks[k], "WITH") && isOp(toks[k + 1], "(")) {
          const close = groupEnd(toks, k + 1);
          // The server keeps each option as name=value, the value without its quotes.
          const options = commaParts(toks.slice(k + 2, close - 1)).map((p) =>
            source(p[0], p[p.length - 1])
              .replace(/\s*=\s*/, "=")
              .replace(/='((?:[^']|'')*)'$/, (_, v: string) => `=${v.replace(/''/g, "'")}`),
          );
          lost.push(`WITH (${options.join(", ")})`);
          k = close - 1;
        } else if (isWord(toks[k], "NULLS") && isWord(toks[k + 1], "NOT") && isWord(toks[k + 2], "DISTINCT")) {
          lost.push("NULLS NOT DISTINCT");
          k += 2;
        }
      }
      return lost;
    };
    /** DEFERRABLE [INITIALLY DEFERRED] among the words from `from` to `to`, as the server keeps it. */
    const deferrable = (from: number, to: number): string | undefined => {
      const has = (a: string, b: string) =>
        toks.some((tok, k) => k >= from && k < to && isWord(tok, a) && isWord(toks[k + 1], b));
      const words = toks.slice(from, to);
      const deferrableWord = words.some((tok, k) => isWord(tok, "DEFERRABLE") && !isWord(words[k - 1], "NOT"));
      // INITIALLY DEFERRED alone makes a constraint deferrable.
      if (has("INITIALLY", "DEFERRED")) return "DEFERRABLE INITIALLY DEFERRED";
      return deferrableWord ? "DEFERRABLE" : undefined;
    };
    /** The schema of the statement's table (PostgreSQL), whose names a name the server makes must not take. */
    let schema = "public";
    /** The name the server gives each unnamed CHECK of the statement, by its CHECK word's offset. */
    const checkNames = new Map<number, string>();
    /**
     * Names the unnamed checks among the items from `from` to `to`, in their order, and takes
     * the names the items give: the server names a check after its column when its expression
     * uses exactly one, else after its table alone.
     */
    const nameChecks = (table: string, columns: ReadonlySet<string>, from: number, to: number) => {
      for (let k = from, depth = 0; k < to; k++) {
        if (isOp(toks[k], "(")) depth++;
        else if (isOp(toks[k], ")")) depth--;
        if (depth !== 0) continue;
        if (isWord(toks[k], "CONSTRAINT") && isName(toks[k + 1])) takenIn(schema).add(serverIdent(toks[k + 1]));
        if (!isWord(toks[k], "CHECK") || !isOp(toks[k + 1], "(") || isWord(toks[k - 2], "CONSTRAINT")) continue;
        const close = groupEnd(toks, k + 1);
        const used = new Set<string>();
        for (let j = k + 2; j < close - 1; j++) {
          const tok = toks[j];
          if (!isName(tok) || isOp(toks[j + 1], "(") || isOp(toks[j + 1], ".") || isOp(toks[j - 1], "::")) continue;
          if (columns.has(serverIdent(tok))) used.add(serverIdent(tok));
        }
        checkNames.set(k, freeName(schema, table, used.size === 1 ? [...used] : [], "check"));
      }
    };
    /** A foreign key's words from its REFERENCES at `from` up to `to` that the model has no place for. */
    const refOptions = (t: TableFacts, name: string, from: number, to: number) => {
      const lost = (what: string) => t.constraintsLost.push({ kind: "ref", name, what });
      if (toks.some((tok, k) => k > from && k < to && isWord(tok, "MATCH") && isWord(toks[k + 1], "FULL")))
        lost("MATCH FULL");
      const d = deferrable(from, to);
      if (d !== undefined) lost(d);
      if (toks.some((tok, k) => k > from && k < to && isWord(tok, "NOT") && isWord(toks[k + 1], "VALID")))
        lost("NOT VALID");
    };
    /** A table constraint's words from its kind at `i` up to `end` that the model has no place for. */
    const constraintOptions = (t: TableFacts, table: string, name: string | undefined, i: number, end: number) => {
      const open = toks.findIndex((tok, k) => k >= i && k < end && isOp(tok, "("));
      if (open < 0) return;
      const cols = () => columnsOf(open)[0].join("_");
      if (isWord(toks[i], "FOREIGN")) {
        const references = toks.findIndex((tok, k) => k > i && k < end && isWord(tok, "REFERENCES"));
        if (references >= 0) refOptions(t, name ?? serverName(table, columnsOf(open)[0], "fkey"), references, end);
      } else if (isWord(toks[i], "CHECK")) {
        const after = groupEnd(toks, open);
        const checkName = name ?? checkNames.get(i) ?? `${table}_check`;
        if (toks.some((tok, k) => k >= after && k < end && isWord(tok, "NOT") && isWord(toks[k + 1], "VALID")))
          t.constraintsLost.push({ kind: "check", name: checkName, what: "NOT VALID" });
        if (toks.some((tok, k) => k >= after && k < end && isWord(tok, "NO") && isWord(toks[k + 1], "INHERIT")))
          t.constraintsLost.push({ kind: "check", name: checkName, what: "NO INHERIT" });
      } else if (isWord(toks[i], "PRIMARY", "UNIQUE")) {
        const pk = isWord(toks[i], "PRIMARY");
        const index = name ?? (pk ? `${table}_pkey` : `${table}_${cols()}_key`);
        const after = groupEnd(toks, open);
        const lost = [
          ...(toks.slice(i, open).some((tok, k) => isWord(tok, "NULLS") && isWord(toks[i + k + 1], "NOT"))
            ? ["NULLS NOT DISTINCT"]
            : []),
          ...indexOptions(after, end).filter((w) => w !== "NULLS NOT DISTINCT"),
        ];
        const d = deferrable(after, end);
        if (d !== undefined) lost.push(d);
        for (const what of lost) t.constraintsLost.push({ kind: "index", name: index, what });
      }
    };
    /**
     * EXCLUDE [USING m] (key WITH op, …) [INCLUDE …] [WITH (…)] [WHERE (…)] from
     * `i`, after its EXCLUDE: the index the server makes for it, and the
     * constraint itself, which the model has no place for, as a read lists it.
     */
    const exclusion = (t: TableFacts, table: string, name: string | undefined, i: number, end: number) => {
      const form = toks[i - 1];
      // Without USING the server makes the index of its default method.
      let method = "btree";
      if (isWord(toks[i], "USING") && isName(toks[i + 1])) {
        method = toks[i + 1].value.toLowerCase();
        i += 2;
      }
      if (!isOp(toks[i], "(")) return;
      const close = groupEnd(toks, i);
      const elements = commaParts(toks.slice(i + 1, close - 1)).flatMap((p) => {
        const op = p.findIndex((tok, k) => k > 0 && isWord(tok, "WITH"));
        const written = op > 0 ? source(p[0], p[op - 1]) : "";
        return op > 0
          ? [{ key: printedKey(written, 1), printed: printedKey(written, 2), op: source(p[op + 1], p[p.length - 1]) }]
          : [];
      });
      const keys = elements.map((e) => e.key);
      const columns = keys.map((k) => /^"?([^"\s(]+)/.exec(k)?.[1] ?? "expr");
      const index = name ?? freeName(schema, table, columns, "excl");
      t.excludes.push({ name: index, method, keys });
      // As a read lists the index: its condition and options, then the constraint as the server writes it.
      const where = toks.findIndex((tok, k) => k >= close && k < end && isWord(tok, "WHERE"));
      const whereEnd = where >= 0 && isOp(toks[where + 1], "(") ? groupEnd(toks, where + 1) : -1;
      const condition = whereEnd - 2 > where + 1 ? printedCondition(source(toks[where + 2], toks[whereEnd - 2])) : "";
      const lost: string[] = [];
      if (condition) lost.push(`WHERE ${condition}`);
      const options =
        close < (where >= 0 ? where : end) ? ` ${source(toks[close], toks[(where >= 0 ? where : end) - 1])}` : "";
      const after = whereEnd >= 0 && whereEnd < end ? ` ${source(toks[whereEnd], toks[end - 1])}` : "";
      lost.push(
        ...indexOptions(close, where >= 0 ? where : end),
        `${form.value.toUpperCase()} USING ${method} (${elements.map((e) => `${e.printed} WITH ${e.op}`).join(", ")})` +
          `${options}${condition ? ` WHERE (${condition})` : ""}${after}`,
      );
      for (const what of lost) t.constraintsLost.push({ kind: "index", name: index, what: withoutPublic(what) });
    };
    /**
     * A key constraint at `i` ([CONSTRAINT n] PRIMARY KEY | UNIQUE [KEY|INDEX] [n] (…)), or MySQL's
     * [FULLTEXT|SPATIAL] KEY|INDEX n (…), up to `end`: the name of such a plain index, else undefined.
     */
    const keyConstraint = (t: TableFacts, tableName: string, i: number, end: number): string | undefined => {
      let name: string | undefined;
      if (isWord(toks[i], "CONSTRAINT")) {
        if (isName(toks[i + 1]) && !isWord(toks[i + 1], "PRIMARY", "UNIQUE")) name = toks[i + 1].value;
        i += name !== undefined ? 2 : 1;
      }
      constraintOptions(t, tableName, name, i, end);
      // MariaDB's IGNORED key, as the read lists it, under the key's own name.
      const ignored = (key: string, from: number) => {
        for (let k = from; k < end; k++) {
          if (isOp(toks[k], "(")) k = groupEnd(toks, k) - 1;
          else if (isWord(toks[k], "IGNORED") && !isWord(toks[k - 1], "NOT"))
            t.constraintsLost.push({ kind: "index", name: key, what: "IGNORED" });
        }
      };
      if (isWord(toks[i], "PRIMARY") && isWord(toks[i + 1], "KEY")) {
        i += 2;
        if (isName(toks[i]) && !isOp(toks[i], "(")) i++; // MySQL's index name
        if (isOp(toks[i], "(")) t.primaryKey = keyFacts(name, i);
      } else if (isWord(toks[i], "FULLTEXT", "SPATIAL")) {
        const method = toks[i].value.toLowerCase();
        i++;
        if (isWord(toks[i], "KEY", "INDEX")) i++;
        if (isName(toks[i]) && isOp(toks[i + 1], "(")) {
          t.indexMethods.set(toks[i].value, method);
          t.indexKeys.set(toks[i].value, keysOf(i + 1));
          if (dialect === "mysql") ignored(toks[i].value, i + 1);
          return toks[i].value;
        }
      } else if (isWord(toks[i], "UNIQUE")) {
        i++;
        if (isWord(toks[i], "KEY", "INDEX")) i++;
        if (isName(toks[i]) && !isOp(toks[i + 1], ".")) name ??= toks[i++].value;
        if (isOp(toks[i], "(")) {
          t.uniques.push(keyFacts(name, i));
          if (dialect === "mysql" && name !== undefined) ignored(name, i);
        }
      } else if (isWord(toks[i], "EXCLUDE")) {
        exclusion(t, tableName, name, i + 1, end);
      } else if (isWord(toks[i], "KEY", "INDEX") && isName(toks[i + 1]) && isOp(toks[i + 2], "(")) {
        // MySQL's KEY name (…): the importer keeps its columns, not their prefix lengths or orders.
        t.indexKeys.set(toks[i + 1].value, keysOf(i + 2));
        if (dialect === "mysql") ignored(toks[i + 1].value, i + 2);
        return toks[i + 1].value;
      }
      return undefined;
    };

    let i: number;
    if (isWord(toks[0], "SET") && isWord(toks[1], "DEFAULT_TABLESPACE")) {
      const value = toks[isOp(toks[2], "=") || isWord(toks[2], "TO") ? 3 : 2];
      tablespace = isName(value) && !isWord(value, "DEFAULT") ? nameText(value) : undefined;
      continue;
    }
    if (isWord(toks[0], "CREATE") && isWord(toks[1], "POLICY") && isName(toks[2]) && isWord(toks[3], "ON")) {
      const table = qualified(toks[4] && isWord(toks[4], "ONLY") ? 5 : 4);
      if (table) tableOf(table[0]).unheld.push(`CREATE POLICY ${nameText(toks[2])}`);
      continue;
    }
    if (!isWord(toks[0], "CREATE", "ALTER")) continue;
    if (isWord(toks[1], "SEQUENCE")) {
      sequenceOwner(toks, (table, column, sequence) => {
        const owned = tableOf(table).owned;
        owned.set(column, [...(owned.get(column) ?? []), sequence]);
      });
      continue;
    }
    if (isWord(toks[0], "CREATE")) {
      i = 1;
      while (isWord(toks[i], "OR", "REPLACE", "GLOBAL", "LOCAL", "TEMPORARY", "TEMP", "UNLOGGED")) i++;
      if (isWord(toks[i], "TABLE")) {
        const unlogged = toks.slice(1, i).some((tok) => isWord(tok, "UNLOGGED"));
        i++;
        if (isWord(toks[i], "IF") && isWord(toks[i + 1], "NOT") && isWord(toks[i + 2], "EXISTS")) i += 3;
        const name = qualified(i);
        if (!name || !isOp(toks[name[1]], "(")) continue;
        const t = tableOf(name[0]);
        if (unlogged) t.unheld.push("UNLOGGED");
        const tableName = toks[name[1] - 1].value;
        const end = groupEnd(toks, name[1]);
        if (dialect === "postgres") {
          if (isOp(toks[name[1] - 2], ".")) schema = serverIdent(toks[name[1] - 3]);
          const columns = new Set<string>();
          for (const item of commaParts(toks.slice(name[1] + 1, end - 1)))
            if (!opensConstraint(item) && !isWord(item[0], "LIKE")) columns.add(serverIdent(item[0]));
          pgColumns.set(name[0], columns);
          nameChecks(tableName, columns, name[1] + 1, end - 1);
        }
        for (const item of commaParts(toks.slice(name[1] + 1, end - 1))) {
          const itemEnd = toks.indexOf(item[item.length - 1]) + 1;
          if (opensConstraint(item)) {
            keyConstraint(t, tableName, toks.indexOf(item[0]), itemEnd);
            continue;
          }
          if (isWord(item[0], "PERIOD") && isWord(item[1], "FOR")) {
            const ends = isOp(item[3], "(") ? commaParts(item.slice(4, -1)) : [];
            if (
              !isWord(item[2], "SYSTEM_TIME") &&
              isName(item[2]) &&
              ends.length === 2 &&
              ends.every((e) => isName(e[0]))
            ) {
              const quoted = (n: string) => `\`${n.replace(/`/g, "``")}\``;
              t.periodChecks.push({ name: item[2].value, expression: ends.map((e) => quoted(e[0].value)).join(" < ") });
              t.periods.push(`PERIOD FOR ${quoted(item[2].value)} (${ends.map((e) => quoted(e[0].value)).join(", ")})`);
            }
            continue;
          }
          if (!isName(item[0])) continue;
          const column: ColumnFacts = {};
          t.columns.set(item[0].value, column);
          // Each REFERENCES of the column is a foreign key of its own, its words up to the next one's.
          const references = item.flatMap((tok, k) => (k > 0 && isWord(tok, "REFERENCES") ? [k] : []));
          const refs: ColumnRef[] = [];
          references.forEach((at, n) => {
            const named = isWord(item[at - 2], "CONSTRAINT") ? item[at - 1].value : undefined;
            const name = named ?? serverName(tableName, [item[0].value], "fkey");
            const end = n + 1 < references.length ? references[n + 1] : item.length;
            refOptions(t, name, toks.indexOf(item[at]), end === item.length ? itemEnd : toks.indexOf(item[end]));
            const [target] = nameParts(item, at + 1);
            const action = (on: string) => {
              const k = item.findIndex((tok, j) => j > at && j < end && isWord(tok, "ON") && isWord(item[j + 1], on));
              if (k < 0) return undefined;
              const two = isWord(item[k + 2], "SET", "NO");
              return item
                .slice(k + 2, two ? k + 4 : k + 3)
                .map((w) => w.value.toLowerCase())
                .join(" ");
            };
            const table = (target[0] === "public" ? target.slice(1) : target).join(".");
            refs.push({ name, table, onDelete: action("DELETE"), onUpdate: action("UPDATE") });
          });
          if (dialect === "postgres" && refs.length > 0) t.columnRefs.set(item[0].value, refs);
          const all = toks;
          let k = all.indexOf(item[0]) + 1;
          const last = all.indexOf(item[item.length - 1]) + 1;
          let onUpdate: string | undefined;
          let invisible = false;
          let unversioned = false;
          let compressed = false;
          /** AS (expression) at `as`, then STORED, PERSISTENT or VIRTUAL: the offset after it. */
          const generatedColumn = (into: ColumnFacts, as: number): number => {
            const close = groupEnd(all, as + 1);
            if (close - 1 > as + 2) into.generated = source(all[as + 2], all[close - 2]);
            if (!isWord(all[close], "STORED", "PERSISTENT", "VIRTUAL")) return close;
            into.stored = !isWord(all[close], "VIRTUAL");
            return close + 1;
          };
          const typeEnd = Math.min(untilOption(all, k), last);
          if (typeEnd > k) column.type = source(all[k], all[typeEnd - 1]);
          // MySQL's CHAR(n) BINARY is the binary collation of the column's character set.
          const binary = dialect === "mysql" ? /^(.*\S)\s+BINARY$/i.exec(column.type ?? "") : null;
          if (binary) {
            column.type = binary[1];
            column.binary = true;
          }
          k = typeEnd;
          while (k < last) {
            if (isWord(all[k], "DEFAULT")) {
              const valueEnd = Math.min(untilOption(all, k + 1), last);
              if (valueEnd > k + 1) column.default = source(all[k + 1], all[valueEnd - 1]);
              k = valueEnd;
            } else if (
              isWord(all[k], "COLLATE", "CHARSET") ||
              (isWord(all[k], "CHARACTER") && isWord(all[k + 1], "SET"))
            ) {
              const from = k;
              k = Math.min(untilOption(all, isWord(all[k], "CHARACTER") ? k + 1 : k), last);
              // pg_dump names a built-in collation's schema, which a read leaves out.
              const words = source(all[from], all[k - 1]).replace(/^COLLATE\s+pg_catalog\./i, "COLLATE ");
              column.lost = column.lost === undefined ? words : `${column.lost} ${words}`;
            } else if (isWord(all[k], "CHECK") && isOp(all[k + 1], "(")) {
              const close = groupEnd(all, k + 1);
              if (close - 1 > k + 2) column.check = source(all[k + 2], all[close - 2]);
              // A read lists it as the table's check, under its name.
              const name = isWord(all[k - 2], "CONSTRAINT") ? all[k - 1].value : checkNames.get(k);
              if (dialect === "postgres" && name !== undefined) column.checkName = name;
              if (name !== undefined && isWord(all[close], "NO") && isWord(all[close + 1], "INHERIT")) {
                t.constraintsLost.push({ kind: "check", name, what: "NO INHERIT" });
                k = close + 2;
              } else k = close;
            } else if (isWord(all[k], "GENERATED")) {
              let j = k + 1;
              while (j < last && !isWord(all[j], "AS")) j++;
              if (isWord(all[j + 1], "IDENTITY")) {
                column.identity = true;
                if (isWord(all[k + 1], "ALWAYS")) (column.unheld ??= []).push("GENERATED ALWAYS AS IDENTITY");
              } else if (isOp(all[j + 1], "(")) k = generatedColumn(column, j);
              else if (isWord(all[j + 1], "ROW") && isWord(all[j + 2], "START", "END")) {
                (column.unheld ??= []).push(`GENERATED ALWAYS AS ROW ${all[j + 2].value.toUpperCase()}`);
                column.rowPeriod = true;
              }
              k = Math.max(k, j + 1);
            } else if (isWord(all[k], "AS") && isOp(all[k + 1], "(")) {
              // MySQL's short form of a generated column.
              k = generatedColumn(column, k);
            } else if (dialect === "mysql" && isWord(all[k], "ON") && isWord(all[k + 1], "UPDATE")) {
              const valueEnd = Math.min(untilOption(all, k + 2), last);
              const value =
                valueEnd > k + 2
                  ? sqlDialects.mysql.defaultForms.own?.(source(all[k + 2], all[valueEnd - 1]))
                  : undefined;
              if (value && "sql" in value) onUpdate = `ON UPDATE ${value.sql}`;
              k = valueEnd;
            } else if (dialect === "mysql" && isWord(all[k], "INVISIBLE")) {
              invisible = true;
              k++;
            } else if (dialect === "mysql" && isWord(all[k], "COMPRESSED")) {
              compressed = true;
              k += isOp(all[k + 1], "=") ? 3 : 1;
            } else if (dialect === "mysql" && isWord(all[k], "WITHOUT") && isWord(all[k + 1], "SYSTEM")) {
              unversioned = true;
              k += 3;
            } else k++;
          }
          if (dialect === "mysql") {
            // In the order a read lists them.
            const unheld = column.unheld ?? [];
            if (column.generated !== undefined)
              unheld.push(`GENERATED ALWAYS AS (${column.generated}) ${column.stored ? "STORED" : "VIRTUAL"}`);
            if (onUpdate !== undefined) unheld.push(onUpdate);
            if (invisible) unheld.push("INVISIBLE");
            if (unversioned) unheld.push("WITHOUT SYSTEM VERSIONING");
            if (compressed) unheld.push("COMPRESSED");
            if (unheld.length > 0) column.unheld = unheld;
          }
        }
        const tableNamed = charsetWords(toks.slice(end), (tok) => source(tok, tok));
        t.lost = tableCharset(tableNamed);
        if (dialect === "mysql") {
          // A column's as the reader writes it, against its table's character set.
          for (const column of t.columns.values()) {
            if (column.lost !== undefined && /\sBINARY$/i.test(column.lost)) {
              column.lost = column.lost.replace(/\s+BINARY$/i, "");
              column.binary = true;
            }
            if (column.lost === undefined && !column.binary) continue;
            const named = charsetWords(tokenize(column.lost ?? ""), (tok) => tok.value);
            if (column.binary) {
              named.charset ??= tableNamed.charset ?? SERVER_CHARSET;
              named.collation = `${named.charset}_bin`;
            }
            if (named.charset !== undefined) column.lost = collationClause(named, tableNamed.charset ?? SERVER_CHARSET);
          }
        }
        if (dialect === "mysql") t.unheld.push(...mysqlTableOptions(toks.slice(end), (from, to) => source(from, to)));
        if (isWord(toks[end], "INHERITS") && isOp(toks[end + 1], "(")) {
          const close = groupEnd(toks, end + 1);
          for (const parent of commaParts(toks.slice(end + 2, close - 1))) {
            const id = qualified(toks.indexOf(parent[0]));
            if (id) t.parents.push(id[0]);
          }
          t.pgUnheld.push(withoutPublic(source(toks[end], toks[close - 1])));
        }
        // PostgreSQL's table options after the columns, as a read lists them.
        const partition = toks.findIndex((tok, k) => k >= end && isWord(tok, "PARTITION") && isWord(toks[k + 1], "BY"));
        if (partition >= 0) t.pgUnheld.push(source(toks[partition], toks[groupEnd(toks, partition + 3) - 1]));
        t.pgUnheld.push(
          ...indexOptions(end, partition >= 0 ? partition : toks.length).filter((w) => w.startsWith("WITH")),
        );
        const space = tablespaceOf(end);
        if (space !== undefined) t.unheld.push(`TABLESPACE ${space}`);
        continue;
      }
      // CREATE [UNIQUE | FULLTEXT | SPATIAL] INDEX [CONCURRENTLY] [IF NOT EXISTS] name ON [ONLY] table [USING m] (keys)
      let kind: string | undefined;
      while (isWord(toks[i], "UNIQUE", "CLUSTERED", "NONCLUSTERED", "FULLTEXT", "SPATIAL")) {
        if (isWord(toks[i], "FULLTEXT", "SPATIAL")) kind = toks[i].value.toLowerCase();
        i++;
      }
      if (!isWord(toks[i], "INDEX")) continue;
      i++;
      if (isWord(toks[i], "CONCURRENTLY")) i++;
      if (isWord(toks[i], "IF") && isWord(toks[i + 1], "NOT") && isWord(toks[i + 2], "EXISTS")) i += 3;
      if (!isName(toks[i]) || isWord(toks[i], "ON")) continue;
      const indexName = toks[i].value;
      i++;
      // MySQL's index type may come before ON too.
      if (dialect === "mysql" && isWord(toks[i], "USING") && isName(toks[i + 1])) i += 2;
      if (!isWord(toks[i], "ON")) continue;
      i++;
      if (isWord(toks[i], "ONLY")) i++;
      const table = qualified(i);
      if (!table) continue;
      i = table[1];
      if (isWord(toks[i], "USING")) i += 2;
      if (!isOp(toks[i], "(")) continue;
      const close = groupEnd(toks, i);
      const keys = commaParts(toks.slice(i + 1, close - 1)).map((p) => source(p[0], p[p.length - 1]));
      tableOf(table[0]).indexKeys.set(indexName, keys);
      tableOf(table[0]).createdIndexes.add(indexName);
      if (kind !== undefined) tableOf(table[0]).indexMethods.set(indexName, kind);
      const where = toks.findIndex((tok, at) => at >= close && isWord(tok, "WHERE"));
      const lost: string[] = [];
      if (where >= 0 && where + 1 < toks.length) lost.push(source(toks[where], toks[toks.length - 1]));
      lost.push(...indexOptions(close, where >= 0 ? where : toks.length));
      const space = tablespaceOf(close);
      if (space !== undefined) lost.push(`TABLESPACE ${space}`);
      // MariaDB's IGNORED index, after its keys and options.
      const ignoredAt = toks.findIndex((tok, at) => at >= close && isWord(tok, "IGNORED"));
      if (dialect === "mysql" && ignoredAt >= 0 && !isWord(toks[ignoredAt - 1], "NOT")) lost.push("IGNORED");
      if (lost.length > 0) tableOf(table[0]).indexLost.set(indexName, lost);
      continue;
    }
    // ALTER TABLE [IF EXISTS] [ONLY] name action, …
    if (!isWord(toks[1], "TABLE")) continue;
    i = 2;
    if (isWord(toks[i], "IF") && isWord(toks[i + 1], "EXISTS")) i += 2;
    if (isWord(toks[i], "ONLY")) i++;
    const name = qualified(i);
    if (!name) continue;
    const t = tableOf(name[0]);
    if (dialect === "postgres") {
      if (isOp(toks[name[1] - 2], ".")) schema = serverIdent(toks[name[1] - 3]);
      nameChecks(toks[name[1] - 1].value, pgColumns.get(name[0]) ?? new Set(), name[1], toks.length);
    }
    for (const action of commaParts(toks.slice(name[1]))) {
      const at = toks.indexOf(action[0]);
      if (isWord(action[0], "ADD")) {
        const index = keyConstraint(t, toks[name[1] - 1].value, at + 1, toks.indexOf(action[action.length - 1]) + 1);
        if (index !== undefined) t.addedIndexes.push(index);
        continue;
      }
      // pg_dump makes a partition a table of its own, then attaches it: a read names the partitioned table.
      if (isWord(action[0], "ATTACH") && isWord(action[1], "PARTITION") && action.length > 3) {
        const partition = qualified(at + 2);
        if (partition && partition[1] < toks.indexOf(action[action.length - 1]) + 1) {
          const of = tableOf(partition[0]).pgUnheld;
          const what = `PARTITION OF ${withoutPublic(source(toks[i], toks[name[1] - 1]))} ${source(toks[partition[1]], action[action.length - 1])}`;
          of.splice(of[0]?.startsWith("PARTITION BY") ? 1 : 0, 0, what);
        }
        continue;
      }
      if (isWord(action[0], "ENABLE", "FORCE") && isWord(action[1], "ROW") && isWord(action[2], "LEVEL")) {
        t.unheld.push(`${action[0].value.toUpperCase()} ROW LEVEL SECURITY`);
        continue;
      }
      if (isWord(action[0], "REPLICA") && isWord(action[1], "IDENTITY")) {
        if (isWord(action[2], "FULL", "NOTHING")) t.unheld.push(`REPLICA IDENTITY ${action[2].value.toUpperCase()}`);
        else if (isWord(action[2], "USING") && isName(action[4]))
          t.unheld.push(`REPLICA IDENTITY USING INDEX ${nameText(action[4])}`);
        continue;
      }
      if (!isWord(action[0], "ALTER")) continue;
      let k = at + 1;
      if (isWord(toks[k], "COLUMN")) k++;
      if (!isName(toks[k])) continue;
      const column = t.columns.get(toks[k].value) ?? {};
      t.columns.set(toks[k].value, column);
      const last = toks.indexOf(action[action.length - 1]);
      if (isWord(toks[k + 1], "SET") && isWord(toks[k + 2], "DEFAULT") && k + 3 <= last)
        column.default = source(toks[k + 3], toks[last]);
      else if (isWord(toks[k + 1], "ADD") && isWord(toks[k + 2], "GENERATED")) {
        column.identity = true;
        if (isWord(toks[k + 3], "ALWAYS")) (column.unheld ??= []).push("GENERATED ALWAYS AS IDENTITY");
      } else if (isWord(toks[k + 1], "SET") && isWord(toks[k + 2], "STORAGE") && isName(toks[k + 3]))
        (column.unheld ??= []).push(`SET STORAGE ${toks[k + 3].value.toUpperCase()}`);
      else if (isWord(toks[k + 1], "SET") && isWord(toks[k + 2], "STATISTICS") && toks[k + 3]?.kind === "number")
        (column.unheld ??= []).push(`SET STATISTICS ${toks[k + 3].value}`);
      else if (isWord(toks[k + 1], "SET") && isWord(toks[k + 2], "COMPRESSION") && isName(toks[k + 3]))
        if (!isWord(toks[k + 3], "DEFAULT"))
          (column.unheld ??= []).push(`COMPRESSION ${toks[k + 3].value.toLowerCase()}`);
    }
  }
  return facts;
}

/**
 * The domains a PostgreSQL file creates (CREATE DOMAIN, and the checks ALTER
 * DOMAIN adds apart, as pg_dump writes one not validated), by their names as
 * a column's type names them. The schema model has no domains: a column of
 * one is typed as what the domain stands on, and the domain is listed as a
 * read lists it.
 */
export function readDomains(
  records: readonly StatementRecord[],
  literals: ReadonlyMap<string, Literal>,
): Map<string, DomainFacts> {
  const domains = new Map<string, DomainFacts>();
  for (const { text } of records) {
    const toks = tokenize(text);
    if (isOp(toks[toks.length - 1], ";")) toks.pop();
    if (!isWord(toks[0], "CREATE", "ALTER") || !isWord(toks[1], "DOMAIN") || toks.length < 4) continue;
    const source = (from: Tok, to: Tok) =>
      withoutPublic(
        text
          .slice(from.start, to.end)
          .replace(/'([A-Za-z_]+\d+)'/g, (whole, name: string) => literals.get(name)?.sql ?? whole),
      )
        // pg_dump sets each of its checks on a line of its own, and names a built-in collation's schema.
        .replace(/\n\t(?=CONSTRAINT )/g, " ")
        .replace(/(^|\s)COLLATE pg_catalog\./g, "$1COLLATE ");
    const [parts, after] = nameParts(toks, 2);
    if (parts.length === 0 || after >= toks.length) continue;
    const name = source(toks[2], toks[after - 1]);
    if (isWord(toks[0], "ALTER")) {
      const domain = domains.get(name);
      if (domain && isWord(toks[after], "ADD")) domain.what += ` ${source(toks[after + 1], toks[toks.length - 1])}`;
      continue;
    }
    const from = isWord(toks[after], "AS") ? after + 1 : after;
    if (from >= toks.length) continue;
    const typeEnd = untilOption(toks, from);
    domains.set(name, {
      base: source(toks[from], toks[typeEnd - 1]),
      what: `CREATE DOMAIN ${name} AS ${source(toks[from], toks[toks.length - 1])}`,
    });
  }
  return domains;
}

/**
 * A PostgreSQL CREATE INDEX as the importer is given it: a key on a column or
 * expression an earlier key names (b, b DESC; lower(a), lower(a) DESC) is
 * left out, as the importer refuses one twice. The file's facts give the
 * index every key back.
 */
export function withoutRepeatedKeys(text: string): string {
  const toks = tokenize(text);
  if (!isWord(toks[0], "CREATE")) return text;
  const on = toks.findIndex((tok) => isWord(tok, "ON"));
  const open = toks.findIndex((tok, k) => k > on && isOp(tok, "("));
  if (on < 0 || open < 0 || !toks.slice(1, on).some((tok) => isWord(tok, "INDEX"))) return text;
  const close = groupEnd(toks, open);
  const keys = commaParts(toks.slice(open + 1, close - 1));
  const seen = new Set<string>();
  // What the importer keeps of a key: its column, or its call or expression, without order or operator class.
  const lead = (key: Tok[]): string => {
    const group = isOp(key[0], "(") ? 0 : isName(key[0]) && isOp(key[1], "(") ? 1 : -1;
    if (group < 0) return isName(key[0]) ? nameText(key[0]) : text.slice(key[0].start, key[0].end);
    const close = key.indexOf(toks[groupEnd(toks, toks.indexOf(key[group])) - 1]);
    return text.slice(key[0].start, key[close].end).replace(/\s+/g, "");
  };
  const kept = keys.filter((key) => {
    const name = lead(key);
    if (seen.has(name)) return false;
    seen.add(name);
    return true;
  });
  if (kept.length === keys.length) return text;
  const written = kept.map((key) => text.slice(key[0].start, key[key.length - 1].end)).join(", ");
  return `${text.slice(0, toks[open].end)}${written}${text.slice(toks[close - 1].start)}`;
}

/** A name's parts from `i` (words folded as PostgreSQL folds them), and the offset after it. */
function nameParts(toks: Tok[], i: number): [string[], number] {
  const parts: string[] = [];
  while (isName(toks[i])) {
    parts.push(toks[i].kind === "word" ? toks[i].value.toLowerCase() : toks[i].value);
    i++;
    if (!isOp(toks[i], ".") || !isName(toks[i + 1])) break;
    i++;
  }
  return [parts, i];
}

/** CREATE or ALTER SEQUENCE [IF [NOT] EXISTS] name … OWNED BY [schema.]table.column: the owner. */
function sequenceOwner(toks: Tok[], owner: (table: string, column: string, sequence: string[]) => void): void {
  let i = 2;
  while (isWord(toks[i], "IF", "NOT", "EXISTS")) i++;
  const [sequence, after] = nameParts(toks, i);
  if (sequence.length === 0) return;
  const by = toks.findIndex((tok, at) => at >= after && isWord(tok, "OWNED") && isWord(toks[at + 1], "BY"));
  if (by < 0) return;
  const [column] = nameParts(toks, by + 2);
  if (column.length < 2) return; // OWNED BY NONE
  const name = column[column.length - 2];
  const schema = column.length > 2 ? column[column.length - 3] : null;
  owner(tableId(schema === "public" ? null : schema, name), column[column.length - 1], sequence);
}

/** The collations a utf8mb4 table gets where none is named: MariaDB's, MySQL 8's and MariaDB 11's. */
const SERVER_COLLATIONS = new Set(["utf8mb4_general_ci", "utf8mb4_0900_ai_ci", "utf8mb4_uca1400_ai_ci"]);

/** The character set and collation that MySQL words name ([DEFAULT] CHARACTER SET [=] x, CHARSET x, COLLATE x). */
function charsetWords(
  options: readonly Tok[],
  written: (tok: Tok) => string,
): { charset?: string; collation?: string } {
  let charset: string | undefined;
  let collation: string | undefined;
  for (let i = 0; i < options.length; i++) {
    const named = isWord(options[i], "CHARSET")
      ? i + 1
      : isWord(options[i], "CHARACTER") && isWord(options[i + 1], "SET")
        ? i + 2
        : isWord(options[i], "COLLATE")
          ? -(i + 1)
          : 0;
    if (named === 0) continue;
    let at = Math.abs(named);
    if (isOp(options[at], "=")) at++;
    const value =
      options[at] &&
      written(options[at])
        .replace(/^'(.*)'$/, "$1")
        .toLowerCase();
    if (value === undefined) continue;
    if (named > 0) charset = value;
    else collation = value;
    i = at;
  }
  return { charset: charset ?? collation?.split("_")[0], collation };
}

/**
 * A character set and collation in a table or database whose character set
 * is `within`, as MySQL's reader writes them: "COLLATE y" where the character
 * set is the same, else "CHARACTER SET x COLLATE y".
 */
function collationClause({ charset, collation }: { charset?: string; collation?: string }, within: string): string {
  if (collation === undefined) return `CHARACTER SET ${charset}`;
  return charset !== within ? `CHARACTER SET ${charset} COLLATE ${collation}` : `COLLATE ${collation}`;
}

/** The character set a server gives a table or column that names none, as Debian configures MariaDB. */
const SERVER_CHARSET = "utf8mb4";

/**
 * A MySQL table's character set and collation, only where they are not what
 * a server makes a table in anyway, utf8mb4 and its default collation, which
 * every dump names.
 */
function tableCharset(named: { charset?: string; collation?: string }): string | undefined {
  const { charset, collation } = named;
  if (
    charset === undefined ||
    (charset === SERVER_CHARSET && (collation === undefined || SERVER_COLLATIONS.has(collation)))
  )
    return undefined;
  return collationClause(named, SERVER_CHARSET);
}

/** The engine a MySQL or MariaDB table gets where none is named. */
const SERVER_ENGINE = "innodb";

/** Table options the model holds, or that `tableCharset` reads. */
const HELD_TABLE_OPTIONS = new Set(["AUTO_INCREMENT", "CHARSET", "CHARACTER", "COLLATE", "COMMENT"]);

/**
 * What a MySQL table's options say that the schema model cannot hold, as a
 * read lists it: an engine other than the server's, each other option as
 * NAME=value (an engine's own option as the dump writes it, `NAME`='value'),
 * system versioning, and the partitions, each line break of the dump's with
 * the blanks around it one space. AUTO_INCREMENT=N is the table's next
 * number, not its form.
 */
function mysqlTableOptions(options: readonly Tok[], written: (from: Tok, to: Tok) => string): string[] {
  const engine: string[] = [];
  const other: string[] = [];
  const after: string[] = [];
  for (let i = 0; i < options.length;) {
    const t = options[i];
    if (isWord(t, "PARTITION") && isWord(options[i + 1], "BY")) {
      const text = written(t, options[options.length - 1]);
      after.push(text.replace(/\s*\n\s*/g, " "));
      break;
    }
    if (isWord(t, "WITH") && isWord(options[i + 1], "SYSTEM") && isWord(options[i + 2], "VERSIONING")) {
      after.unshift("WITH SYSTEM VERSIONING");
      i += 3;
      continue;
    }
    if (isWord(t, "DEFAULT") || isOp(t, ",")) {
      i++;
      continue;
    }
    if (!isName(t)) {
      i++;
      continue;
    }
    // NAME [=] value; CHARACTER SET and DATA or INDEX DIRECTORY are names of two words.
    const words = isWord(options[i + 1], "SET", "DIRECTORY") ? 2 : 1;
    const name =
      t.kind === "quoted"
        ? written(t, t)
        : options
            .slice(i, i + words)
            .map((w) => w.value.toUpperCase())
            .join(" ");
    let at = i + words;
    if (isOp(options[at], "=")) at++;
    const value = options[at];
    if (value === undefined) break;
    const valueEnd = isOp(value, "(") ? groupEnd(options, at) - 1 : at;
    const text = written(value, options[valueEnd]);
    i = valueEnd + 1;
    if (name === "ENGINE" || name === "TYPE") {
      if (text.toLowerCase() !== SERVER_ENGINE) engine.push(`ENGINE=${text}`);
    } else if (t.kind === "quoted" || !HELD_TABLE_OPTIONS.has(t.value.toUpperCase())) {
      other.push(`${name}=${text}`);
    }
  }
  return [...engine, ...other, ...after];
}

/** The text split as a read of the database splits a type: name, arguments, array marker. */
function columnType(text: string): Column["type"] {
  const open = text.indexOf("(");
  const stem = text.replace(/(\[\])+$/, "");
  const argText =
    open < 0 ? null : stem.slice(open + 1, stem.indexOf(")", open) < 0 ? undefined : stem.indexOf(")", open));
  return {
    raw: text,
    base: open < 0 ? stem : stem.slice(0, open).trim(),
    args: argText === null ? [] : argText.split(",").map((a) => a.trim()),
    array: text.length >= 2 && text.endsWith("[]"),
  };
}

/**
 * PostgreSQL's default schema: a dump names everything in it (pg_dump empties
 * the search path), a read of the database does not. Outside string literals,
 * and at the start of a regclass literal, "public." is taken off.
 */
function withoutPublic(text: string): string {
  return text
    .replace(/'public\.([^']*)'::regclass/g, "'$1'::regclass")
    .replace(/(^|[^\w$."'])public\.(?=[\w"])/g, "$1");
}

function soleColumn(index: Index): string | undefined {
  const [part] = index.parts;
  return index.parts.length === 1 && "column" in part ? part.column : undefined;
}

/**
 * A key's order as a read of the database writes it: PostgreSQL names only
 * what is not the default (DESC, and NULLS FIRST or LAST where they differ
 * from the order's own); MySQL's read keeps DESC (see `keyPart`), SQL
 * Server's no order.
 */
function keyOrder(text: string, dialect: ImportDialect): string {
  const order = /\s+(ASC|DESC)(?:\s+NULLS\s+(FIRST|LAST))?$|\s+NULLS\s+(FIRST|LAST)$/i.exec(text);
  if (!order) return text;
  const head = text.slice(0, order.index);
  if (!sqlDialects[dialect].readsKeyOrder) return order[1] !== undefined ? head : text;
  const desc = order[1]?.toUpperCase() === "DESC";
  const nulls = (order[2] ?? order[3])?.toUpperCase();
  // NULLS FIRST is a descending key's default, NULLS LAST an ascending one's.
  const ownNulls = nulls === undefined || nulls === (desc ? "FIRST" : "LAST") ? "" : ` NULLS ${nulls}`;
  return `${head}${desc ? " DESC" : ""}${ownNulls}`;
}

/** A MySQL key on a column: its name, a prefix length "(N)" and an order. */
const MYSQL_COLUMN_KEY =
  /^(?:`((?:[^`]|``)*)`|"((?:[^"]|"")*)"|([A-Za-z_][\w$]*))\s*(?:\(\s*(\d+)\s*\))?(?:\s+(ASC|DESC))?$/i;

/**
 * One key of an index as a read of the database gives it. A MySQL key with a
 * prefix length or DESC is the key text its reader writes (`mysqlKeyPart`);
 * a primary key's order says nothing there, as in the reader.
 */
function keyPart(written: string, dialect: ImportDialect, primary = false): IndexPart {
  const mysqlKey = dialect === "mysql" ? MYSQL_COLUMN_KEY.exec(written.trim()) : null;
  if (mysqlKey) {
    const column = mysqlKey[1]?.replace(/``/g, "`") ?? mysqlKey[2]?.replace(/""/g, '"') ?? mysqlKey[3];
    const prefix = mysqlKey[4] !== undefined ? Number(mysqlKey[4]) : undefined;
    return mysqlKeyPart(column, prefix, !primary && mysqlKey[5]?.toUpperCase() === "DESC");
  }
  const text = keyOrder(written.trim(), dialect);
  const name = /^(?:"((?:[^"]|"")*)"|`((?:[^`]|``)*)`|([A-Za-z_][\w$]*))$/.exec(text);
  if (!name) return { expression: text };
  return { column: name[1]?.replace(/""/g, '"') ?? name[2]?.replace(/``/g, "`") ?? name[3] };
}

const MYSQL_LENGTH_TYPE = /^(?:var)?(?:char|binary)$/i;

/**
 * MariaDB keeps no prefix that holds the whole of a CHAR, VARCHAR, BINARY or
 * VARBINARY column (server_host(191) of a varchar(191)): such a key is on the
 * column, as a read of the database gives it.
 */
export function wholeColumnKeys(schema: Schema): void {
  for (const table of schema.tables)
    for (const index of table.indexes)
      index.parts = index.parts.map((part) => {
        const key = "expression" in part ? mysqlPrefixKey(part.expression) : undefined;
        if (!key) return part;
        const column = table.columns.find((c) => c.name.toLowerCase() === key.column.toLowerCase());
        const length = column && MYSQL_LENGTH_TYPE.test(column.type.base) ? Number(column.type.args[0]) : NaN;
        return length <= key.prefix ? mysqlKeyPart(key.column, undefined, key.descending) : part;
      });
}

/** The server's name for a key the file does not name. */
function keyName(table: Table, key: KeyFacts, pk: boolean, dialect: ImportDialect): string | undefined {
  const name = sqlDialects[dialect].unnamedKeyName;
  return name?.(table.name, key.columns, pk, new Set(table.indexes.map((i) => i.name)));
}

function addKey(table: Table, key: KeyFacts, pk: boolean, dialect: ImportDialect): void {
  const name = key.name ?? keyName(table, key, pk, dialect);
  // The importer writes a primary key of several columns as an index that is not unique: it is the same key.
  const sameParts = (i: Index) =>
    i.pk === pk &&
    (pk || i.unique) &&
    i.parts.map((p) => ("column" in p ? p.column : "")).join("\0") === key.columns.join("\0");
  const existing = table.indexes.find(
    (i) => (name !== undefined && i.name === name) || (i.name === undefined && sameParts(i)),
  );
  // MySQL's prefix lengths and orders, which the importer drops.
  const written = dialect === "mysql" && key.keys.length === key.columns.length;
  const parts = written ? key.keys.map((k) => keyPart(k, dialect, pk)) : key.columns.map((column) => ({ column }));
  if (existing) {
    existing.name ??= name;
    existing.unique = true;
    if (written) existing.parts = parts;
    return;
  }
  const index: Index = { parts, unique: true, pk };
  if (name !== undefined) index.name = name;
  table.indexes.push(index);
}

const LITERAL = /^(?:[EeNn]?'(?:[^']|'')*'|[-+]?\d[\d.]*(?:[eE][-+]?\d+)?|true|false|null)$/i;

function defaultOf(text: string): NonNullable<Column["default"]> {
  const quoted = /^'((?:[^']|'')*)'$/.exec(text);
  if (quoted) return { kind: "string", value: quoted[1].replace(/''/g, "'") };
  if (/^[-+]?\d[\d.]*(?:[eE][-+]?\d+)?$/.test(text)) return { kind: "number", value: text };
  if (/^(true|false)$/i.test(text)) return { kind: "boolean", value: text.toLowerCase() };
  if (/^null$/i.test(text)) return { kind: "null", value: "null" };
  return { kind: "expression", value: text };
}

/** What the file says of a table that the schema model cannot hold, as a read of the database lists it. */
function notCarriedOf(
  table: Table,
  t: TableFacts,
  pg: boolean,
  freeSequences: ReadonlyMap<string, string>,
): NotCarried[] {
  const out: NotCarried[] = [];
  if (t.lost !== undefined) out.push({ table: table.id, kind: "table", name: table.name, what: t.lost });
  for (const what of [...(pg ? t.pgUnheld : []), ...t.unheld, ...t.periods])
    out.push({ table: table.id, kind: "table", name: table.name, what });
  for (const column of table.columns) {
    const what = t.columns.get(column.name)?.lost;
    if (what !== undefined) out.push({ table: table.id, kind: "column", name: column.name, what });
    for (const more of t.columns.get(column.name)?.unheld ?? [])
      out.push({ table: table.id, kind: "column", name: column.name, what: more });
    const sequence = freeSequences.get(column.name);
    if (sequence !== undefined)
      out.push({ table: table.id, kind: "column", name: column.name, what: `CREATE SEQUENCE ${sequence}` });
  }
  for (const [name, lost] of t.indexLost)
    for (const what of lost) out.push({ table: table.id, kind: "index", name, what: pg ? withoutPublic(what) : what });
  for (const { kind, name, what } of t.constraintsLost) out.push({ table: table.id, kind, name, what });
  return out;
}

/**
 * A column of a domain typed as what the domain stands on (through domains
 * of domains), the domains listed: undefined where the type is no domain.
 */
function domainBase(type: string, domains: ReadonlyMap<string, DomainFacts>): [string, string[]] | undefined {
  const array = /(?:\[\])+$/.exec(type)?.[0] ?? "";
  let name = type.slice(0, type.length - array.length);
  const listed: string[] = [];
  for (let domain = domains.get(name); domain && listed.length <= domains.size; domain = domains.get(name)) {
    listed.push(domain.what);
    name = domain.base;
  }
  return listed.length > 0 ? [name + array, listed] : undefined;
}

/** What of a column a table that inherits it has too, as a read lists it of the inheriting table's column. */
const INHERITED_FORMS = /^(?:COLLATE |SET STORAGE |COMPRESSION |CREATE DOMAIN |GENERATED ALWAYS AS \()/;

/**
 * The columns and checks a table inherits (PostgreSQL's INHERITS), as the
 * server gives them: the parents' columns first, in order, a column the table
 * declares too in its parent's place, then its own; a column several declare
 * is NOT NULL when any says so, and keeps a parent's default unless the table
 * gives its own; the parents' checks but
 * those NO INHERIT. Neither keys nor comments pass on, nor a sequence's
 * ownership or an identity: a serial parent's default is one the child does
 * not own.
 */
function inheritColumns(schema: Schema, facts: FileFacts, listed: Map<string, NotCarried[]>): void {
  const byId = new Map(schema.tables.map((t) => [t.id, t]));
  const done = new Set<string>();
  const resolve = (table: Table, path: Set<string>) => {
    const parents = facts.get(table.id)?.parents ?? [];
    if (done.has(table.id) || path.has(table.id) || parents.length === 0) return;
    path.add(table.id);
    const own = new Map(table.columns.map((c) => [c.name, c]));
    const columns: Column[] = [];
    const taken = new Set<string>();
    const list = listed.get(table.id) ?? [];
    for (const parent of parents.flatMap((id) => byId.get(id) ?? [])) {
      resolve(parent, path);
      const parentList = listed.get(parent.id) ?? [];
      for (const column of parent.columns) {
        if (taken.has(column.name)) {
          // A later parent's column merges into the one in place: NOT NULL from any, a default from the one
          // that has it (the server refuses two that differ).
          const merged = columns.find((c) => c.name === column.name)!;
          merged.notNull ||= column.notNull;
          if (merged.default === undefined && column.default !== undefined)
            merged.default = structuredClone(column.default);
          continue;
        }
        taken.add(column.name);
        const mine = own.get(column.name);
        if (mine) {
          // The table's own column takes the inherited one's place, its NOT NULL and, unless it gives one, its default.
          mine.notNull ||= column.notNull;
          if (mine.default === undefined && column.default !== undefined)
            mine.default = structuredClone(column.default);
          columns.push(mine);
          continue;
        }
        const copy: Column = { ...structuredClone(column), pk: false, unique: false, increment: false };
        delete copy.note;
        columns.push(copy);
        for (const item of parentList)
          if (item.kind === "column" && item.name === column.name && INHERITED_FORMS.test(item.what))
            list.push({ ...item, table: table.id });
        const sequence = copy.default?.kind === "expression" ? nextvalSequence(copy.default.value) : undefined;
        if (sequence !== undefined)
          list.push({ table: table.id, kind: "column", name: column.name, what: `CREATE SEQUENCE ${sequence}` });
      }
      const kept = new Set(
        (facts.get(parent.id)?.constraintsLost ?? []).filter((c) => c.what === "NO INHERIT").map((c) => c.name),
      );
      for (const check of parent.checks)
        if (!(check.name !== undefined && kept.has(check.name)) && !table.checks.some((c) => c.name === check.name)) {
          table.checks.push({ name: check.name, expression: check.expression });
          for (const item of parentList)
            if (item.kind === "check" && item.name === check.name) list.push({ ...item, table: table.id });
        }
    }
    table.columns = [...columns, ...table.columns.filter((c) => !taken.has(c.name))];
    listed.set(table.id, list);
    done.add(table.id);
  };
  for (const table of schema.tables) resolve(table, new Set());
}

/** Mends the importer's schema with what the file says (see the module comment). */
export function mendSchema(
  schema: Schema,
  facts: FileFacts,
  dialect: ImportDialect,
  domains: ReadonlyMap<string, DomainFacts> = new Map(),
): void {
  const pg = dialect === "postgres";
  /** Table id to what the file says of it that the model cannot hold. */
  const listed = new Map<string, NotCarried[]>();
  const enumNames = new Set(schema.enums.flatMap((e) => [e.id, e.name]));
  for (const table of schema.tables) {
    const t = facts.get(table.id);
    if (!t) continue;
    /** Column name to the sequence its default draws from without owning it. */
    const freeSequences = new Map<string, string>();
    for (const column of table.columns) {
      const f = t.columns.get(column.name);
      if (!f) continue;
      if (f.type !== undefined && !enumNames.has(column.type.base)) {
        column.type = columnType(pg ? withoutPublic(f.type) : f.type);
      }
      if (pg) {
        const domain = f.type !== undefined ? domainBase(withoutPublic(f.type), domains) : undefined;
        if (domain) {
          column.type = columnType(domain[0]);
          (f.unheld ??= []).push(...domain[1]);
        }
        // A generation is no default: the column is written as a plain one, its generation listed.
        if (f.generated !== undefined) {
          if (f.default === undefined) delete column.default;
          (f.unheld ??= []).unshift(`GENERATED ALWAYS AS (${withoutPublic(f.generated)}) STORED`);
        }
        const value = f.default;
        if (value !== undefined) {
          const text = withoutPublic(value);
          // A lone literal the importer reads well; anything else, casts included, is the expression a read reports.
          if (!LITERAL.test(text) || column.default === undefined) column.default = defaultOf(text);
          const sequence = f.default !== undefined ? nextvalSequence(text) : undefined;
          const parts = sequence !== undefined ? regclassParts(sequence) : undefined;
          if (parts && t.owned.get(column.name)?.some((owned) => sameSequence(owned, parts))) column.increment = true;
          else if (sequence !== undefined) freeSequences.set(column.name, sequence);
        }
      }
      if (f.identity) column.increment = true;
      if (f.rowPeriod) column.notNull = true;
      if (pg && f.check !== undefined && f.checkName !== undefined && column.check !== undefined) {
        delete column.check;
        if (!table.checks.some((c) => c.name === f.checkName))
          table.checks.push({ name: f.checkName, expression: f.check });
      } else if (sqlDialects[dialect].checkNamedAsColumn && f.check !== undefined && column.check !== undefined) {
        delete column.check;
        if (!table.checks.some((c) => c.name === column.name)) {
          const check: Check = { name: column.name, expression: f.check };
          table.checks.push(check);
        }
      }
    }
    for (const check of t.periodChecks) if (!table.checks.some((c) => c.name === check.name)) table.checks.push(check);
    if (t.primaryKey) addKey(table, t.primaryKey, true, dialect);
    for (const key of t.uniques) addKey(table, key, false, dialect);
    // The index the server makes for an exclusion constraint, which the importer skips.
    for (const { name, method, keys } of t.excludes)
      if (!table.indexes.some((i) => i.name === name))
        table.indexes.push({
          name,
          type: method,
          unique: false,
          pk: false,
          parts: keys.map((k) => keyPart(withoutPublic(k), dialect)),
        });
    // MySQL's ALTER TABLE … ADD KEY, as phpMyAdmin writes every key, which the importer loses; its parts and
    // method come from the file below. (PostgreSQL's ADD key varchar(10) adds a column named key.)
    if (!pg)
      for (const name of t.addedIndexes)
        if (!table.indexes.some((i) => i.name === name))
          table.indexes.push({ parts: [], unique: false, pk: false, name });
    for (const index of table.indexes) {
      const keys = index.name !== undefined ? t.indexKeys.get(index.name) : undefined;
      if (keys) index.parts = keys.map((k) => keyPart(pg ? withoutPublic(k) : k, dialect));
      const method = index.name !== undefined ? t.indexMethods.get(index.name) : undefined;
      if (method !== undefined) index.type = method;
    }
    // A UNIQUE of the table (in CREATE TABLE or added by ALTER TABLE) is a constraint, which drops as one.
    if (pg)
      for (const index of table.indexes)
        if (index.unique && !index.pk && index.name !== undefined && !t.createdIndexes.has(index.name))
          index.constraint = true;
    // The flags a read of the database sets from the keys.
    for (const index of table.indexes) {
      const column = table.columns.find((c) => c.name === soleColumn(index));
      if (!column) continue;
      if (index.pk) column.pk = true;
      else if (index.unique) column.unique = true;
    }
    listed.set(table.id, notCarriedOf(table, t, pg, freeSequences));
  }
  if (pg) inheritColumns(schema, facts, listed);
  const notCarried = schema.tables.flatMap((table) => listed.get(table.id) ?? []);
  if (notCarried.length > 0) schema.notCarried = notCarried;
  // References as a read gives them: from the side that holds the foreign key.
  for (const ref of schema.refs) {
    if (ref.cardinality === "1-n") {
      [ref.from, ref.to] = [ref.to, ref.from];
      ref.cardinality = "n-1";
    }
    if (ref.name === undefined && ref.cardinality === "n-1" && ref.from.columns.length === 1) {
      // A column's references are told apart by what they reference and their actions.
      const own = facts.get(ref.from.table)?.columnRefs.get(ref.from.columns[0]) ?? [];
      const tests: Array<(c: ColumnRef) => boolean> = [
        (c) => c.table === ref.to.table && c.onDelete === ref.onDelete && c.onUpdate === ref.onUpdate,
        (c) => c.table === ref.to.table,
        () => true,
      ];
      const at = tests.map((test) => own.findIndex(test)).find((i) => i >= 0);
      if (at !== undefined) ref.name = own.splice(at, 1)[0].name;
    }
  }
}
