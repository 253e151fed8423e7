// A PostgreSQL script may set search_path and then name its tables bare:
// after SET search_path TO shop, public, CREATE TABLE users makes
// shop.users, and REFERENCES users, ALTER TABLE users or CREATE INDEX … ON
// users reach the first schema of the path that has such a table. The
// import's readers take a bare name for one in public, so each bare name is
// qualified here with the schema the server would take, as pg_dump writes
// every name. A file that never leaves public is not touched.
import { namedObjects } from "./postgresNames";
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

/** The records with every bare name of a table, type, domain or sequence placed in the schema the path gives it. */
export function placeInSearchPath(
  records: readonly StatementRecord[],
  literals: ReadonlyMap<string, Literal>,
): StatementRecord[] {
  const statements = records.map((r) => sqlTokens(r.text));
  if (!statements.some((toks) => pathSet(toks, literals) !== undefined)) return [...records];
  const objects = namedObjects(records);
  let path = usable(DEFAULT_PATH);
  /** "schema\0name" of each object the file has made so far. */
  const made = new Set<string>();
  const nameOf = (t: Tok) => (t.kind === "quoted" ? t.value : fold(t.value));
  return records.map((record, n) => {
    const toks = statements[n];
    const set = pathSet(toks, literals);
    if (set !== undefined) {
      path = usable(set);
      return record;
    }
    let { text } = record;
    const inserts: Array<{ at: number; schema: string }> = [];
    for (const { role, first, parts } of objects[n]) {
      const bare = parts === (role === "column" ? 2 : 1);
      const at = toks.indexOf(first);
      if (!bare) {
        if (role === "make" && isOp(toks[at + 1], ".")) made.add(`${nameOf(first)}\0${nameOf(toks[at + 2])}`);
        continue;
      }
      const name = nameOf(first);
      const schema = role === "make" ? path[0] : (path.find((s) => made.has(`${s}\0${name}`)) ?? path[0]);
      if (schema === undefined) continue;
      if (role === "make") made.add(`${schema}\0${name}`);
      if (schema !== "public") inserts.push({ at: first.start, schema });
    }
    // A table renamed keeps its schema.
    const rename = toks.findIndex((t, k) => is(t, "RENAME") && is(toks[k + 1], "TO") && isName(toks[k + 2]));
    if (is(toks[0], "ALTER") && is(toks[1], "TABLE") && rename > 0 && objects[n].length > 0) {
      const target = objects[n][0];
      const at = toks.indexOf(target.first);
      const schema =
        target.parts > 1
          ? nameOf(target.first)
          : (path.find((s) => made.has(`${s}\0${nameOf(target.first)}`)) ?? path[0]);
      if (schema !== undefined && rename === at + 2 * target.parts - 1)
        made.add(`${schema}\0${nameOf(toks[rename + 2])}`);
    }
    for (const { at, schema } of inserts.sort((a, b) => b.at - a.at))
      text = `${text.slice(0, at)}${quoted(schema)}.${text.slice(at)}`;
    return text === record.text ? record : { ...record, text };
  });
}
