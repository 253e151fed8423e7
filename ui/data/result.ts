// How a query result reads: cell texts, number columns, the CSV text and the
// grid's virtual window.
import { errorText } from "../platform/errorText";
import type { Cell, QueryResult } from "./commands";

/** What a cell shows and copies. */
export function cellText(cell: Cell): string {
  if (cell === null) return "NULL";
  return typeof cell === "string" ? cell : JSON.stringify(cell);
}

/** Result type names whose values are numbers. */
export const numericTypes: ReadonlySet<string> = new Set([
  "INT2",
  "INT4",
  "INT8",
  "SMALLINT",
  "INT",
  "INTEGER",
  "BIGINT",
  "TINYINT",
  "MEDIUMINT",
  "SMALLINT UNSIGNED",
  "INT UNSIGNED",
  "BIGINT UNSIGNED",
  "TINYINT UNSIGNED",
  "MEDIUMINT UNSIGNED",
  "NUMERIC",
  "DECIMAL",
  "FLOAT4",
  "FLOAT8",
  "FLOAT",
  "DOUBLE",
  "REAL",
]);

export function isNumericType(type: string): boolean {
  return numericTypes.has(type.toUpperCase());
}

const PLAIN_NUMBER = /^-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?$/;
/** Starts a formula in a spreadsheet that opens the file. */
const FORMULA_START = /^[=+\-@\t\r]/;

function csvField(text: string, numeric: boolean): string {
  const guarded = FORMULA_START.test(text) && !(numeric && PLAIN_NUMBER.test(text)) ? `'${text}` : text;
  return `"${guarded.replaceAll('"', '""')}"`;
}

/** The result as CSV: every field quoted, lines ended by CR LF, no line end after the last. */
export function resultCsv(result: QueryResult): string {
  const numeric = result.columns.map((c) => isNumericType(c.type));
  const lines = [result.columns.map((c) => csvField(c.name, false)).join(",")];
  for (const row of result.rows) {
    lines.push(row.map((cell, i) => csvField(cell === null ? "" : cellText(cell), numeric[i] ?? false)).join(","));
  }
  return lines.join("\r\n");
}

/** Every body row of the grid is this high, so the window follows from the scroll offset alone. */
export const resultRowHeight = 26;

/** Rows drawn beyond each edge of the viewport. */
const OVERSCAN = 5;

export interface RowWindow {
  start: number;
  end: number;
  /** Heights of the spacers above and below the drawn rows. */
  before: number;
  after: number;
}

/** The rows [start, end) to draw for a scroll offset and viewport height. */
export function visibleRows(count: number, offset: number, viewport: number, rowHeight = 30): RowWindow {
  const start = Math.min(count, Math.max(0, Math.floor(offset / rowHeight) - OVERSCAN));
  const end = Math.min(count, Math.ceil((offset + viewport) / rowHeight) + OVERSCAN);
  return { start, end, before: start * rowHeight, after: (count - end) * rowHeight };
}

/** The data tab shows failures by the page's one rule. */
export const dataErrorText = errorText;
