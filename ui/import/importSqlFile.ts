// One SQL file to DBML text: SQLite through the core, which evaluates the DDL
// in an in-memory database; the other dialects in the import worker.
import { keysWrittenOnce, notCarriedText, printDbml, type Dialect, type Schema } from "../dbml";
import { invoke } from "../platform/bridge";
import type { ImportProgress } from "./importTypes";
import { importSqlInWorker, type ImportedSql } from "./sqlImportClient";
import { sqliteSchemaText, withDependents } from "./sqliteSchema";

export interface FileImportProgress {
  stage: "reading" | "evaluating" | ImportProgress["stage"];
  statements: number;
  skipped: number;
}

export async function importSqlFile(
  path: string,
  dialect: Dialect,
  onProgress?: (progress: FileImportProgress) => void,
): Promise<ImportedSql> {
  onProgress?.({ stage: "reading", statements: 0, skipped: 0 });
  const text = await invoke<string>("read_text", { path });
  if (dialect === "sqlite") {
    onProgress?.({ stage: "evaluating", statements: 0, skipped: 0 });
    // The core's schema object prints as it comes: its references are inline.
    const { sql, skipped, dependents } = sqliteSchemaText(text);
    // Its views and triggers listed as a read of the database it makes lists them.
    const schema = withDependents(await invoke<Schema>("sqlite_ddl_to_schema", { sql }), dependents);
    return {
      dbml: printDbml(keysWrittenOnce(schema, "sqlite")),
      skipped,
      notCarried: (schema.notCarried ?? []).map(notCarriedText),
    };
  }
  return importSqlInWorker(text, dialect, onProgress);
}
