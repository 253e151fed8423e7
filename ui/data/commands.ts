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

/** What the connection's role may do on the server beyond its data (PostgreSQL). */
export interface SessionPrivileges {
  superuser: boolean;
  /** Roles it is a member of that run programs or read and write files on the server. */
  serverRoles: string[];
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

export function sessionPrivileges(profileId: string): Promise<SessionPrivileges> {
  return invoke<SessionPrivileges>("session_privileges", { profileId });
}

/**
 * What the tab says beside a connection whose role reaches past its data:
 * the read-only guarantee then rests on the core's check of each query alone.
 */
export function privilegeNote(privileges: SessionPrivileges): string {
  const rest = "読み取り専用はクエリの検査だけで守られます。";
  if (privileges.superuser) return `この接続のロールはスーパーユーザーです。${rest}`;
  if (privileges.serverRoles.length === 0) return "";
  return `この接続のロールはサーバーのファイルやプログラムを扱えます（${privileges.serverRoles.join("、")}）。${rest}`;
}

/** Asks where to save; a cancelled dialog writes nothing. */
export async function saveCsv(csv: string): Promise<void> {
  const path = await saveFileDialog({ defaultPath: "query.csv", filters: [{ name: "CSV", extensions: ["csv"] }] });
  if (path === null) return;
  await invoke("query_save_csv", { path, contents: csv });
}
