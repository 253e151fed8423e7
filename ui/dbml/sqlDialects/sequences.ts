// PostgreSQL's sequences as a default names them. The model holds no
// sequences: a column numbers itself only from a sequence it owns (serial,
// identity); nextval of any other sequence is a default like any other, and
// the sequence itself is not carried. The scripts create such a sequence,
// with its settings left to the server, so that the default can run.
import type { Column } from "../model";

/**
 * The sequence of a default that is nextval on one literal name ('s',
 * 's'::regclass, ('s'::text)::regclass): the literal's text, as PostgreSQL's
 * catalog writes it. As the core's reader takes it.
 */
export function nextvalSequence(expression: string): string | undefined {
  const e = expression.trim();
  const m = /^nextval\((\(*)'((?:[^']|'')*)'((?:\s*(?:::\s*[A-Za-z_][\w]*(?:\s+[A-Za-z_]\w*)*|\)))*)$/.exec(e);
  if (!m) return undefined;
  // Only casts and the closing parentheses after the literal, the last closing the call.
  const closes = (m[3].match(/\)/g) ?? []).length;
  if (closes !== m[1].length + 1 || !/\)\s*$/.test(m[3])) return undefined;
  return m[2].replace(/''/g, "'");
}

/**
 * A relation's name as a regclass literal holds it ("app.s", "\"Odd\"", s):
 * its parts, an unquoted one folded to lower case as PostgreSQL folds it.
 */
export function regclassParts(text: string): string[] | undefined {
  const parts: string[] = [];
  let i = 0;
  const blank = () => {
    while (i < text.length && /\s/.test(text[i])) i++;
  };
  for (;;) {
    blank();
    let part = "";
    if (text[i] === '"') {
      i++;
      for (;;) {
        if (i >= text.length) return undefined;
        if (text[i] === '"') {
          if (text[i + 1] !== '"') break;
          i++;
        }
        part += text[i++];
      }
      i++;
      if (part === "") return undefined;
    } else {
      const word = /^[A-Za-z_\u0080-\uffff][\w$\u0080-\uffff]*/.exec(text.slice(i));
      if (!word) return undefined;
      part = word[0].toLowerCase();
      i += word[0].length;
    }
    parts.push(part);
    blank();
    if (i === text.length) return parts.length <= 3 ? parts : undefined;
    if (text[i] !== ".") return undefined;
    i++;
  }
}

/** Two sequence names as the same relation, PostgreSQL's default schema named or not. */
export function sameSequence(a: readonly string[], b: readonly string[]): boolean {
  const plain = (p: readonly string[]) => (p.length === 2 && p[0] === "public" ? p.slice(1) : p).join("\0");
  return plain(a) === plain(b);
}

/**
 * The sequence a PostgreSQL column's default draws from when the column does
 * not own it (an auto-increment column writes no default): the name's parts,
 * unqualified when the default leaves it so.
 */
export function defaultSequence(column: Pick<Column, "default" | "increment">): string[] | undefined {
  const def = column.default;
  if (column.increment || def?.kind !== "expression") return undefined;
  const text = nextvalSequence(def.value);
  return text === undefined ? undefined : regclassParts(text);
}

/** The script's statement that makes the sequence a default draws from, when the database lacks it. */
export function sequenceCreated(parts: readonly string[], quote: (name: string) => string): string {
  return `CREATE SEQUENCE IF NOT EXISTS ${parts.map(quote).join(".")};`;
}

/**
 * Where a script may make a default's sequence: in a schema the script itself
 * works in (unqualified, PostgreSQL's default schema, or one of `schemas`).
 * A sequence elsewhere, or named with its database, is left to exist.
 */
export function sequenceInSchemas(parts: readonly string[], schemas: ReadonlySet<string>): boolean {
  return parts.length === 1 || (parts.length === 2 && (parts[0] === "public" || schemas.has(parts[0])));
}

/** The sequences a script has made so far, each once whether its default names PostgreSQL's default schema or not. */
export class SequencesMade {
  private readonly made: string[][] = [];

  /** Whether `parts` is new to the script; it is counted as made from here on. */
  add(parts: readonly string[]): boolean {
    if (this.made.some((m) => sameSequence(m, parts))) return false;
    this.made.push([...parts]);
    return true;
  }
}

export const sequenceSettingsNotCarried = (label: string, sequence: string): string =>
  `${label}: sequence ${sequence} is created with the server's default settings where it does not exist; its own start, step, current value and owner are not carried.`;

export const sequenceLeftToExist = (label: string, sequence: string): string =>
  `${label}: sequence ${sequence} is outside the schemas this script makes; it must exist where the script runs.`;

export const sequenceNumbersRows = (label: string, sequence: string): string =>
  `${label}: the table's existing rows each take a number from sequence ${sequence} as the column is added.`;
