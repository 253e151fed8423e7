// The core's commands behind the diff tab: the committed text of the
// document, a live schema with its fingerprint, the guarded apply and the
// script's file.
import type { Schema } from "../dbml";
import { invoke } from "../platform/bridge";
import { saveFileDialog } from "../platform/fileDialogs";

export type MigrationStatus =
  | "applied"
  | "preflight_failed"
  | "rolled_back"
  | "partial"
  | "rejected_write"
  | "rejected_drift"
  | "rejected_sql"
  | "rejected_confirmation";

export interface MigrationResult {
  status: MigrationStatus;
  appliedStatements: number;
  totalStatements: number;
  /** Counted from 1. */
  failedStatement?: number;
  error?: string;
  /** The database read back after the statements ran. */
  after?: Schema;
}

export interface Snapshot {
  schema: Schema;
  fingerprint: string;
}

export interface ApplyRequest {
  profileId: string;
  schemas: string[];
  sql: string;
  baseFingerprint: string;
  /** Only for a production profile. */
  confirmDatabase?: string;
}

export const gitShowHead = (path: string) => invoke<string>("git_show_head", { path });

export const introspectWithFingerprint = (profileId: string, schemas: string[]) =>
  invoke<Snapshot>("introspect_with_fingerprint", { profileId, schemas });

export function applyMigration(request: ApplyRequest): Promise<MigrationResult> {
  const { confirmDatabase, ...args } = request;
  return invoke<MigrationResult>(
    "apply_migration",
    confirmDatabase === undefined ? { ...args } : { ...args, confirmDatabase },
  );
}

/** True when written, false when the save dialog was cancelled. */
export async function saveMigrationSql(sql: string): Promise<boolean> {
  const path = await saveFileDialog({ defaultPath: "migration.sql", filters: [{ name: "SQL", extensions: ["sql"] }] });
  if (path === null) return false;
  await invoke<null>("write_text", { path, text: sql });
  return true;
}
