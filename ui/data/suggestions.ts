// Schema suggestions from sampled column statistics: columns that could be
// NOT NULL, enum candidates, oversized varchar limits and UNIQUE candidates.
// Advice only; nothing in the document changes.
import type { Column, Diagnostic, Schema, Table } from "../dbml";
import type { ColumnStats } from "./commands";

/** At most this many distinct values make an enum candidate… */
const ENUM_MAX_DISTINCT = 16;
/** …and at most this share of the sampled rows. */
const ENUM_MAX_SHARE = 0.01;
/** A varchar limit more than this many times the longest value is oversized. */
const VARCHAR_SLACK = 4;

interface Rule {
  code: string;
  text: string;
  holds: (column: Column, stats: ColumnStats, table: Table) => boolean;
}

function inPrimaryKey(table: Table, column: Column): boolean {
  return (
    column.pk ||
    table.indexes.some(
      (index) => index.pk && index.parts.some((part) => "column" in part && part.column === column.name),
    )
  );
}

/** Marked unique, the only primary-key column, or the one column of a unique or primary-key index. */
function alreadyUnique(table: Table, column: Column): boolean {
  if (column.unique) return true;
  const pkColumns = table.columns.filter((c) => c.pk);
  if (pkColumns.length === 1 && pkColumns[0] === column) return true;
  return table.indexes.some(
    (index) =>
      (index.pk || index.unique) &&
      index.parts.length === 1 &&
      "column" in index.parts[0]! &&
      index.parts[0].column === column.name,
  );
}

function oversizedVarchar(column: Column, stats: ColumnStats): boolean {
  const base = column.type.base.toLowerCase();
  if ((base !== "varchar" && base !== "character varying") || column.type.array || stats.maxLength === null) {
    return false;
  }
  const arg = column.type.args[0];
  const limit = arg === undefined || arg.trim() === "" ? NaN : Number(arg);
  return limit > VARCHAR_SLACK * stats.maxLength;
}

const rules: readonly Rule[] = [
  {
    code: "QVL101",
    text: "NULL がないため NOT NULL の候補です",
    holds: (column, stats, table) => !column.notNull && !inPrimaryKey(table, column) && stats.nullCount === 0,
  },
  {
    code: "QVL102",
    text: "値の種類が少ないため enum またはマスタテーブルの候補です",
    holds: (_, { distinctCount, rowCount }) =>
      distinctCount > 0 && distinctCount <= ENUM_MAX_DISTINCT && distinctCount <= rowCount * ENUM_MAX_SHARE,
  },
  {
    code: "QVL103",
    text: "varchar の上限が最大長の 4 倍を超えています",
    holds: (column, stats) => oversizedVarchar(column, stats),
  },
  {
    code: "QVL104",
    text: "すべての値が異なるため UNIQUE の候補です",
    holds: (column, stats, table) =>
      !alreadyUnique(table, column) && stats.nullCount === 0 && stats.distinctCount === stats.rowCount,
  },
];

/** Suggestions for every table that has statistics (keyed by table id), in document order. */
export function profileSuggestions(schema: Schema, statistics: ReadonlyMap<string, ColumnStats[]>): Diagnostic[] {
  const out: Diagnostic[] = [];
  for (const table of schema.tables) {
    for (const stats of statistics.get(table.id) ?? []) {
      const column = table.columns.find((c) => c.name === stats.column);
      if (!column || stats.rowCount === 0) continue;
      for (const rule of rules) {
        if (!rule.holds(column, stats, table)) continue;
        out.push({
          code: rule.code,
          severity: "info",
          table: table.id,
          column: column.name,
          ...(column.src ? { span: column.src.name } : {}),
          message: `${column.name}: ${rule.text}（サンプル ${stats.rowCount} 行での提案）`,
        });
      }
    }
  }
  return out;
}
