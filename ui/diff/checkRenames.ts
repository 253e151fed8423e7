// A check follows a rename of the columns it names: the server rewrites its
// expression and keeps the constraint, so the old expression with those names
// mapped is the same check, not one dropped and made again.
import type { Check, Column, Dialect } from "../dbml";

/**
 * Servers whose column rename rewrites the checks naming the column, each
 * seen to on a live server. SQL Server is left to drop and add them.
 */
const REWRITTEN = new Set<Dialect>(["postgres", "mysql", "sqlite"]);

const BARE = /^[A-Za-z_][A-Za-z0-9_$]*$/;

/** The characters that open a quoted name, with the one that closes it. */
function nameQuotes(dialect: Dialect): ReadonlyMap<string, string> {
  if (dialect === "mysql") return new Map([["`", "`"]]);
  if (dialect === "postgres") return new Map([['"', '"']]);
  return new Map([
    ['"', '"'],
    ["`", "`"],
    ["[", "]"],
  ]);
}

/** Whether a bare word names the column `name`, as the server folds it. */
function bareNames(word: string, name: string, dialect: Dialect): boolean {
  // PostgreSQL folds a bare word to lower case; the others match column names in any case.
  return dialect === "postgres" ? word.toLowerCase() === name : word.toLowerCase() === name.toLowerCase();
}

function quoted(name: string, open: string, close: string): string {
  return open + name.split(close).join(close + close) + close;
}

/**
 * `expression` with each whole name of a renamed column (`renames`, old name to new) written as
 * the new name, in the quotes it had, or bare where it was bare and the new name reads so; names
 * inside string literals, called functions, types after "::" and qualified names are left as
 * they are. Undefined when the dialect's servers keep no check through a rename, or nothing is
 * renamed in it.
 */
export function checkAcrossRenames(
  expression: string,
  renames: ReadonlyMap<string, string>,
  dialect: Dialect,
): string | undefined {
  if (!REWRITTEN.has(dialect)) return undefined;
  const quotes = nameQuotes(dialect);
  // On MySQL a double-quoted run is a string, as a single-quoted one is everywhere.
  const strings = dialect === "mysql" ? new Set(["'", '"']) : new Set(["'"]);
  let out = "";
  let changed = false;
  let i = 0;
  const n = expression.length;
  /** The last character before `at` other than a blank, and the next one from `at`. */
  const before = (at: number) => {
    let j = at - 1;
    while (j >= 0 && /\s/.test(expression[j])) j--;
    return j >= 0 ? expression[j] : "";
  };
  const after = (at: number) => {
    let j = at;
    while (j < n && /\s/.test(expression[j])) j++;
    return j < n ? expression[j] : "";
  };
  const renamedAt = (start: number, end: number, name: string): string | undefined => {
    const prev = before(start);
    if (prev === "." || after(end) === "." || after(end) === "(") return undefined;
    if (prev === ":" && /::\s*$/.test(expression.slice(0, start))) return undefined;
    return renames.get(name);
  };
  while (i < n) {
    const c = expression[i];
    if (strings.has(c)) {
      let j = i + 1;
      while (j < n) {
        if (expression[j] === "\\" && dialect === "mysql") j += 2;
        else if (expression[j] === c && expression[j + 1] === c) j += 2;
        else if (expression[j] === c) break;
        else j++;
      }
      out += expression.slice(i, j + 1);
      i = j + 1;
      continue;
    }
    const close = quotes.get(c);
    if (close !== undefined) {
      let j = i + 1;
      let name = "";
      while (j < n) {
        if (expression[j] === close && expression[j + 1] === close && close !== "]") {
          name += close;
          j += 2;
        } else if (expression[j] === close) break;
        else name += expression[j++];
      }
      const to = j < n ? renamedAt(i, j + 1, name) : undefined;
      if (to !== undefined) {
        out += quoted(to, c, close);
        changed = true;
      } else out += expression.slice(i, j + 1);
      i = j + 1;
      continue;
    }
    if (/[A-Za-z_0-9$]/.test(c)) {
      let j = i + 1;
      while (j < n && /[A-Za-z_0-9$]/.test(expression[j])) j++;
      const word = expression.slice(i, j);
      const renamed = /^[0-9$]/.test(word) ? undefined : [...renames.keys()].find((k) => bareNames(word, k, dialect));
      const to = renamed !== undefined ? renamedAt(i, j, renamed) : undefined;
      if (to !== undefined) {
        const plain = BARE.test(to) && (dialect !== "postgres" || to === to.toLowerCase());
        const [open, end] = dialect === "mysql" ? ["`", "`"] : ['"', '"'];
        out += plain ? to : quoted(to, open, end);
        changed = true;
      } else out += word;
      i = j;
      continue;
    }
    out += c;
    i++;
  }
  return changed ? out : undefined;
}

/**
 * A before table's checks as its servers hold them once `renames` (old column name to new) ran;
 * `originals` gives each changed check back. Only a named check is kept so: an unnamed one, and a
 * column's, go by a name the scripts make of the expression or the column, which the rename
 * changes, so they are made again under the new name. Undefined when none changes.
 */
export function checksAcross(
  checks: readonly Check[],
  renames: ReadonlyMap<string, string>,
  dialect: Dialect,
): { checks: Check[]; originals: Map<Check, Check> } | undefined {
  if (!REWRITTEN.has(dialect)) return undefined;
  const originals = new Map<Check, Check>();
  const moved = checks.map((check) => {
    const expression = check.name === undefined ? undefined : checkAcrossRenames(check.expression, renames, dialect);
    if (expression === undefined) return check;
    const across = { ...check, expression };
    originals.set(across, check);
    return across;
  });
  return originals.size === 0 ? undefined : { checks: moved, originals };
}

/**
 * The one column of `columns` a check's expression names, as the server finds it when it names the
 * check itself (table_column_check); undefined when it names none or several. MySQL's names are
 * one in any case and may stand in backquotes; a double-quoted run there is a string.
 */
export function soleNamedColumn(
  expression: string,
  columns: readonly Column[],
  dialect: Dialect = "postgres",
): string | undefined {
  const mysql = dialect === "mysql";
  const named = new Set<string>();
  const text = expression.replace(mysql ? /'(?:[^'\\]|''|\\.)*'|"(?:[^"\\]|""|\\.)*"/g : /'(?:[^']|'')*'/g, "''");
  const words = mysql ? /`((?:[^`]|``)*)`|([A-Za-z_][\w$]*)/g : /"((?:[^"]|"")*)"|([A-Za-z_][\w$]*)/g;
  for (const m of text.matchAll(words)) {
    const word = m[1] !== undefined ? m[1].replace(mysql ? /``/g : /""/g, mysql ? "`" : '"') : m[2].toLowerCase();
    const column = columns.find((c) => (mysql ? c.name.toLowerCase() === word.toLowerCase() : c.name === word));
    if (column) named.add(column.name);
  }
  return named.size === 1 ? [...named][0] : undefined;
}
