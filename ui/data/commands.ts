// The data tab's calls into the core: read-only queries, table previews,
// column statistics, cancellation and the CSV file.
import { invoke } from "../platform/bridge";
import { saveFileDialog } from "../platform/fileDialogs";

/** A cell as the core converts it: nothing wider than a JSON scalar. */
export type Cell = null | boolean | number | string;

export interface ResultColumn {
  name: string;
  /** The engine's type name (INT4, BIGINT UNSIGNED, TEXT, …). */
  type: string;
}

export interface QueryResult {
  columns: ResultColumn[];
  rows: Cell[][];
  /** The server had more rows than the limit. */
  truncated: boolean;
  elapsedMs: number;
}

export interface ColumnStats {
  column: string;
  rowCount: number;
  nullCount: number;
  distinctCount: number;
  /** Longest sampled value in characters, text-like columns only. */
  maxLength: number | null;
}

export function queryReadonly(profileId: string, sql: string, queryId: string, limit = 1000): Promise<QueryResult> {
  return invoke<QueryResult>("query_readonly", { profileId, sql, queryId, limit });
}

export function queryCancel(queryId: string): Promise<null> {
  return invoke<null>("query_cancel", { queryId });
}

export function tablePreview(profileId: string, table: string, queryId: string, limit = 100): Promise<QueryResult> {
  return invoke<QueryResult>("table_preview", { profileId, table, queryId, limit });
}

export function fetchColumnStats(
  profileId: string,
  table: string,
  queryId: string,
  sample = 10000,
): Promise<ColumnStats[]> {
  return invoke<ColumnStats[]>("column_stats", { profileId, table, queryId, sample });
}

/** Asks where to save; a cancelled dialog writes nothing. */
export async function saveCsv(csv: string): Promise<void> {
  const path = await saveFileDialog({ defaultPath: "query.csv", filters: [{ name: "CSV", extensions: ["csv"] }] });
  if (path === null) return;
  await invoke("query_save_csv", { path, contents: csv });
}
