// A quoted default is turned into the column's type when the table is made,
// and a read of the database gives back what the server stored: PostgreSQL's
// 'f' on a boolean is false, its '0.0000' on a double precision is 0 (on a
// numeric the number 0.0000), and
// MariaDB's '0.00' on a decimal the number 0.00, its '' on a BINARY(32) the
// 32 zero bytes it pads to. The import keeps such a default as the server
// stores it, so that its document is the schema the script makes.
import { normalizeType, type Column, type Schema } from "../dbml";
import type { ImportDialect } from "./statementScanner";

const PLAIN_NUMBER = /^\s*[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\s*$/;
const POSTGRES_NUMBERS = /^(?:smallint|integer|bigint|real|double precision|numeric)(?:\(|$)/;
const POSTGRES_FLOATS: ReadonlySet<string> = new Set(["real", "double precision"]);
const MYSQL_NUMBER = /^(?:tinyint|smallint|mediumint|int|bigint|decimal|float|double)(?:\(|\s|$)/;
/** PostgreSQL's words for a truth value: any prefix of true, false, yes, no; on and off; 1 and 0. */
const TRUTH_WORDS: readonly [string, boolean, number][] = [
  ["true", true, 1],
  ["false", false, 1],
  ["yes", true, 1],
  ["no", false, 1],
  ["on", true, 2],
  ["off", false, 2],
];

/** The truth value PostgreSQL reads from the text, or undefined where it refuses it. */
export function postgresTruth(text: string): boolean | undefined {
  const word = text.trim().toLowerCase();
  if (word === "1" || word === "0") return word === "1";
  const match = TRUTH_WORDS.find(([full, , least]) => word.length >= least && full.startsWith(word));
  return match?.[1];
}

/**
 * The float's shortest writing, as PostgreSQL prints a double precision or
 * (rounded to its 24 bits) a real, where it and JavaScript's agree: from
 * 1e-4 up to 15 digits before the point, a real's up to 6 (beyond them
 * PostgreSQL writes an exponent).
 */
function floatText(text: string, real: boolean): string | undefined {
  let value = Number(text.trim());
  if (!Number.isFinite(value)) return undefined;
  const size = Math.abs(value);
  if (size !== 0 && (size < 1e-4 || size >= (real ? 1e6 : 1e15))) return undefined;
  if (!real) return String(value);
  value = Math.fround(value);
  for (let digits = 1; digits < 9; digits++) {
    const shortest = Number(value.toPrecision(digits));
    if (Math.fround(shortest) === value) return String(shortest);
  }
  return String(Number(value.toPrecision(9)));
}

function settled(column: Column, dialect: ImportDialect): Column["default"] {
  const value = column.default;
  if (value?.kind !== "string") return value;
  const type = normalizeType(column.type, dialect);
  if (dialect === "postgres") {
    if (column.type.array) return value;
    if (type === "boolean") {
      const truth = postgresTruth(value.value);
      return truth === undefined ? value : { kind: "boolean", value: String(truth) };
    }
    if (!POSTGRES_NUMBERS.test(type) || !PLAIN_NUMBER.test(value.value)) return value;
    const number = POSTGRES_FLOATS.has(type) ? floatText(value.value, type === "real") : value.value.trim();
    return number === undefined ? value : { kind: "number", value: number };
  }
  if (dialect === "mysql") {
    if (MYSQL_NUMBER.test(type) && PLAIN_NUMBER.test(value.value)) return { kind: "number", value: value.value.trim() };
    const width = /^binary\((\d+)\)$/.exec(type)?.[1];
    if (width !== undefined && value.value.length < Number(width))
      return { kind: "string", value: value.value.padEnd(Number(width), "\u0000") };
  }
  return value;
}

/** Every quoted default of the schema as the dialect's server stores it for its column's type, in place. */
export function settleQuotedDefaults(schema: Schema, dialect: ImportDialect): void {
  if (dialect !== "postgres" && dialect !== "mysql") return;
  for (const table of schema.tables)
    for (const column of table.columns) {
      const value = settled(column, dialect);
      if (value !== column.default) column.default = value;
    }
}
