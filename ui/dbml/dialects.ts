import type { Dialect } from "./model";

/** Display names of the dialects, in this order everywhere they are listed. */
export const dialectLabels: Record<Dialect, string> = {
  postgres: "PostgreSQL",
  mysql: "MySQL",
  sqlite: "SQLite",
  mssql: "SQL Server",
};

export const dialects = Object.keys(dialectLabels) as Dialect[];
