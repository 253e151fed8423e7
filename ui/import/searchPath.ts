// A PostgreSQL script may set search_path and then name its tables bare:
// after SET search_path TO shop, public, CREATE TABLE users makes
// shop.users, and REFERENCES users, ALTER TABLE users or CREATE INDEX … ON
// users reach the first schema of the path that has such a table. The
// import's readers take a bare name for one in public, so each bare name is
// qualified here with the schema the server would take, as pg_dump writes
// every name. A file that never leaves public is not touched.
//
// The server skips a schema of the path that does not exist. Known to exist
// are public, a schema the file makes (from its CREATE SCHEMA on) and one it
// names without making it. "$user" is skipped: who runs the file is unknown.
// A path none of whose schemas is known is taken as the file means it, its
// first schema.
//
// A sequence named in nextval('…') is found along the path when the default
// is made, and stored as that relation: a read prints it qualified unless it
// is in public, with its regclass cast. One cast to text is looked up at each
// call instead, and kept as written.
import { namedObjects, printedName, type NamedObject } from "./postgresNames";
import { regclassParts } from "../dbml";
import { isName, isOp, isWord as is, sqlTokens, type SqlToken as Tok } from "./sqlTokens";
import type { Literal, StatementRecord } from "./statementScanner";

/** The server's own path ("$user", public), where no schema named after the user exists. */
const DEFAULT_PATH: readonly string[] = ["public"];

const fold = (word: string) => word.replace(/[A-Z]+/g, (s) => s.toLowerCase());
const quoted = (name: string) => (/^[a-z_][a-z0-9_$]*$/.test(name) ? name : `"${name.replace(/"/g, '""')}"`);

/** The schemas a creation or a lookup may take, in order: "$user" and the system's own are left out. */
const usable = (path: readonly string[]) => path.filter((s) => s !== "$user" && s !== "pg_catalog" && s !== "pg_temp");

/** The elements of a search_path text as the server splits it: a bare one folded, a quoted one as written. */
function splitPath(text: string): string[] {
  const out: string[] = [];
  const re = /\s*(?:"((?:[^"]|"")*)"|([^,\s]+))\s*(?:,|$)/gy;
  for (let m = re.exec(text); m && m[0] !== ""; m = re.exec(text))
    out.push(m[1] !== undefined ? m[1].replace(/""/g, '"') : fold(m[2]));
  return out;
}

/** The text of a string token, its literal decoded. */
function stringValue(t: Tok, literals: ReadonlyMap<string, Literal>): string {
  const inner = t.value.slice(1, -1);
  return literals.get(inner)?.value ?? inner.replace(/''/g, "'");
}

/**
 * The path a statement sets: SET [SESSION | LOCAL] search_path TO|= …, RESET
 * search_path, or set_config('search_path', '…', …) as pg_dump writes it;
 * undefined when it sets none.
 */
function pathSet(toks: readonly Tok[], literals: ReadonlyMap<string, Literal>): string[] | undefined {
  if (is(toks[0], "RESET") && is(toks[1], "SEARCH_PATH")) return [...DEFAULT_PATH];
  if (is(toks[0], "SET")) {
    let i = is(toks[1], "SESSION", "LOCAL") ? 2 : 1;
    if (!is(toks[i], "SEARCH_PATH")) return undefined;
    i++;
    if (!is(toks[i], "TO") && !isOp(toks[i], "=")) return undefined;
    i++;
    if (is(toks[i], "DEFAULT")) return [...DEFAULT_PATH];
    const path: string[] = [];
    for (; i < toks.length && !isOp(toks[i], ";"); i++) {
      const t = toks[i];
      if (t.kind === "string") path.push(stringValue(t, literals));
      else if (t.kind === "quoted") path.push(t.value);
      else if (isName(t)) path.push(fold(t.value));
    }
    return path;
  }
  const call = toks.findIndex((t, k) => is(t, "SET_CONFIG") && isOp(toks[k + 1], "("));
  if (!is(toks[0], "SELECT") || call < 0) return undefined;
  const [name, , value] = [toks[call + 2], toks[call + 3], toks[call + 4]];
  if (name?.kind !== "string" || value?.kind !== "string") return undefined;
  if (stringValue(name, literals).toLowerCase() !== "search_path") return undefined;
  return splitPath(stringValue(value, literals));
}

/** The schemas a CREATE, DROP or ALTER SCHEMA makes and takes away. */
function schemaChange(toks: readonly Tok[]): { made: string[]; gone: string[] } | undefined {
  const name = (t: Tok | undefined) =>
    t === undefined || !isName(t) ? undefined : t.kind === "quoted" ? t.value : fold(t.value);
  if (is(toks[0], "CREATE") && is(toks[1], "SCHEMA")) {
    let i = 2;
    while (is(toks[i], "IF", "NOT", "EXISTS")) i++;
    // CREATE SCHEMA AUTHORIZATION role names the schema after the role.
    const made = is(toks[i], "AUTHORIZATION") ? name(toks[i + 1]) : name(toks[i]);
    return made === undefined ? undefined : { made: [made], gone: [] };
  }
  if (is(toks[0], "DROP") && is(toks[1], "SCHEMA")) {
    let i = 2;
    while (is(toks[i], "IF", "EXISTS")) i++;
    const gone: string[] = [];
    for (; isName(toks[i]); i += 2) {
      gone.push(name(toks[i])!);
      if (!isOp(toks[i + 1], ",")) break;
    }
    return { made: [], gone };
  }
  if (is(toks[0], "ALTER") && is(toks[1], "SCHEMA") && is(toks[3], "RENAME") && is(toks[4], "TO")) {
    const [from, to] = [name(toks[2]), name(toks[5])];
    return from === undefined || to === undefined ? undefined : { made: [to], gone: [from] };
  }
  return undefined;
}

/** Schemas the file names a table, type, domain or sequence in but never makes: they exist before it runs. */
function namedSchemas(statements: readonly Tok[][], objects: ReturnType<typeof namedObjects>): Set<string> {
  const named = new Set<string>(["public"]);
  const nameOf = (t: Tok) => (t.kind === "quoted" ? t.value : fold(t.value));
  for (const list of objects)
    for (const { role, first, parts } of list) if (parts === (role === "column" ? 3 : 2)) named.add(nameOf(first));
  for (const toks of statements) for (const made of schemaChange(toks)?.made ?? []) named.delete(made);
  named.add("public");
  return named;
}

/**
 * A nextval default's sequence literal, at `i` of the tokens: the literal's
 * token and its cast, regclass, text (the form of old dumps) or none.
 */
function nextvalAt(toks: readonly Tok[], i: number): { literal: Tok; cast?: Tok } | undefined {
  if (!is(toks[i], "NEXTVAL") || !isOp(toks[i + 1], "(") || toks[i + 2]?.kind !== "string") return undefined;
  const cast = isOp(toks[i + 3], "::") && is(toks[i + 4], "REGCLASS", "TEXT") ? toks[i + 4] : undefined;
  return isOp(toks[cast ? i + 5 : i + 3], ")") ? { literal: toks[i + 2], cast } : undefined;
}

/**
 * Keeps `indexes` ("schema\0name") as the statement leaves them: CREATE INDEX
 * and a named key make one in the table's schema, DROP INDEX takes its away,
 * ALTER INDEX … RENAME TO renames one in place. `schemas` are those of the
 * statement's objects, its table's first.
 */
function indexChange(
  toks: readonly Tok[],
  objects: readonly NamedObject[],
  schemas: ReadonlyArray<string | undefined>,
  indexes: Set<string>,
) {
  const nameOf = (t: Tok) => (t.kind === "quoted" ? t.value : fold(t.value));
  const last = (k: number) => {
    const { first, parts } = objects[k];
    return nameOf(toks[toks.indexOf(first) + 2 * (parts - 1)]);
  };
  // A named key's index has the key's name: ALTER INDEX renames the two.
  if (is(toks[0], "CREATE", "ALTER") && is(toks[1], "TABLE", "UNLOGGED") && schemas[0] !== undefined)
    toks.forEach((t, k) => {
      if (is(t, "CONSTRAINT") && isName(toks[k + 1]) && is(toks[k + 2], "PRIMARY", "UNIQUE", "EXCLUDE"))
        indexes.add(`${schemas[0]}\0${nameOf(toks[k + 1])}`);
    });
  if (is(toks[0], "CREATE")) {
    let i = is(toks[1], "UNIQUE") ? 2 : 1;
    if (!is(toks[i], "INDEX")) return;
    i = is(toks[i + 1], "CONCURRENTLY") ? i + 2 : i + 1;
    while (is(toks[i], "IF", "NOT", "EXISTS")) i++;
    if (!isName(toks[i]) || is(toks[i], "ON") || objects.length === 0 || schemas[0] === undefined) return;
    indexes.add(`${schemas[0]}\0${nameOf(toks[i])}`);
    return;
  }
  const dropped = is(toks[0], "DROP") && is(toks[1], "INDEX");
  const altered = is(toks[0], "ALTER") && is(toks[1], "INDEX");
  if (!dropped && !altered) return;
  objects.forEach((o, k) => {
    if (o.role === "index" && schemas[k] !== undefined) indexes.delete(`${schemas[k]}\0${last(k)}`);
  });
  const to = toks.findIndex((t, k) => is(t, "RENAME") && is(toks[k + 1], "TO"));
  if (altered && to > 0 && isName(toks[to + 2]) && schemas[0] !== undefined)
    indexes.add(`${schemas[0]}\0${nameOf(toks[to + 2])}`);
  else if (altered && objects.length > 0 && schemas[0] !== undefined) indexes.add(`${schemas[0]}\0${last(0)}`);
}

/**
 * The records with every bare name of a table, type, domain or sequence
 * placed in the schema the path gives it, and the literals with each
 * nextval's sequence as the server stores it.
 */
export function placeInSearchPath(
  records: readonly StatementRecord[],
  literals: Map<string, Literal>,
): { records: StatementRecord[]; literals: Map<string, Literal> } {
  const statements = records.map((r) => sqlTokens(r.text));
  const setsPath = statements.some((toks) => pathSet(toks, literals) !== undefined);
  const sequences = records.some((r) => /nextval/i.test(r.text));
  if (!setsPath && !sequences) return { records: [...records], literals };
  const objects = setsPath ? namedObjects(records) : records.map(() => []);
  const exists = namedSchemas(statements, objects);
  const known = new Map(literals);
  let path = usable(DEFAULT_PATH);
  /** "schema\0name" of each object the file has made so far. */
  const made = new Set<string>();
  const nameOf = (t: Tok) => (t.kind === "quoted" ? t.value : fold(t.value));
  // Where the server makes an object: the path's first schema that exists.
  const home = () => path.find((s) => exists.has(s)) ?? path[0];
  const lookup = (name: string) => path.find((s) => made.has(`${s}\0${name}`)) ?? home();
  /** "schema\0name" of each index CREATE INDEX has made so far: in its table's schema. */
  const indexes = new Set<string>();
  const out = records.map((record, n) => {
    const toks = statements[n];
    const set = pathSet(toks, literals);
    if (set !== undefined) {
      path = usable(set);
      return record;
    }
    const change = schemaChange(toks);
    if (change) {
      for (const s of change.gone) exists.delete(s);
      for (const s of change.made) exists.add(s);
      return record;
    }
    let { text } = record;
    const inserts: Array<{ at: number; text: string }> = [];
    /** The schema of each object the statement names, as the server takes it. */
    const schemas: Array<string | undefined> = [];
    for (const { role, first, parts } of objects[n]) {
      const bare = parts === (role === "column" ? 2 : 1);
      const at = toks.indexOf(first);
      if (!bare) {
        if (role === "make" && isOp(toks[at + 1], ".")) made.add(`${nameOf(first)}\0${nameOf(toks[at + 2])}`);
        schemas.push(nameOf(first));
        continue;
      }
      const name = nameOf(first);
      // An index the file never made is left as written.
      const schema =
        role === "make" ? home() : role === "index" ? path.find((s) => indexes.has(`${s}\0${name}`)) : lookup(name);
      schemas.push(schema);
      if (schema === undefined) continue;
      if (role === "make") made.add(`${schema}\0${name}`);
      if (schema !== "public") inserts.push({ at: first.start, text: `${quoted(schema)}.` });
    }
    indexChange(toks, objects[n], schemas, indexes);
    // A table renamed keeps its schema.
    const rename = toks.findIndex((t, k) => is(t, "RENAME") && is(toks[k + 1], "TO") && isName(toks[k + 2]));
    if (is(toks[0], "ALTER") && is(toks[1], "TABLE") && rename > 0 && objects[n].length > 0) {
      const target = objects[n][0];
      const at = toks.indexOf(target.first);
      const schema = target.parts > 1 ? nameOf(target.first) : lookup(nameOf(target.first));
      if (schema !== undefined && rename === at + 2 * target.parts - 1)
        made.add(`${schema}\0${nameOf(toks[rename + 2])}`);
    }
    // nextval('s') binds s when the default is made; a read prints it qualified outside public.
    if (sequences)
      for (let i = 0; i < toks.length; i++) {
        const found = nextvalAt(toks, i);
        // nextval('s'::text) looks s up at each call, along the path of that time: the server keeps
        // the name as written and casts it then, nextval(('s'::text)::regclass).
        if (found?.cast && is(found.cast, "TEXT")) {
          inserts.push({ at: found.literal.start, text: "(" }, { at: found.cast.end, text: ")::regclass" });
          continue;
        }
        const literal = found && known.get(found.literal.value.slice(1, -1));
        const parts = literal && regclassParts(literal.value);
        if (!found || !literal || !parts || parts.length > 2) continue;
        const schema = parts.length === 2 ? parts[0] : lookup(parts[0]);
        const value = [...(schema === undefined || schema === "public" ? [] : [schema]), parts[parts.length - 1]]
          .map(printedName)
          .join(".");
        known.set(found.literal.value.slice(1, -1), { sql: `'${value.replace(/'/g, "''")}'`, value });
        if (!found.cast) inserts.push({ at: found.literal.end, text: "::regclass" });
      }
    for (const insert of inserts.sort((a, b) => b.at - a.at))
      text = `${text.slice(0, insert.at)}${insert.text}${text.slice(insert.at)}`;
    return text === record.text ? record : { ...record, text };
  });
  return { records: out, literals: known };
}
