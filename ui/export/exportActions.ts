import type { Dialect } from "../document/dbml";

/** Display names of the dialects, in this order everywhere they are listed. */
export const dialectLabels: Record<Dialect, string> = {
  postgres: "PostgreSQL",
  mysql: "MySQL",
  sqlite: "SQLite",
  mssql: "SQL Server",
};

export const dialects = Object.keys(dialectLabels) as Dialect[];

/** Every export as [action id, palette label]. */
export const exportActions: readonly (readonly [string, string])[] = [
  ...dialects.map((d) => [`export-${d}`, `Export SQL (${dialectLabels[d]})`] as const),
  ["export-svg", "Export SVG"],
  ["export-png", "Export PNG"],
  ["export-html", "Export 設計書 (HTML)"],
  ["export-xlsx", "Export 設計書 (Excel)"],
];
