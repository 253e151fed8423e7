// The multi-dialect SQL DDL importer (@dbml/core), loaded on first use as an
// asset of its own; once loaded it stays.
import type { SqlDdlImporter } from "./importSql";

let loading: Promise<SqlDdlImporter> | null = null;

export function loadSqlImporter(): Promise<SqlDdlImporter> {
  loading ??= import("@dbml/core").then(
    ({ importer }) => ({ import: (script, dialect) => importer.import(script, dialect) }),
    (error: unknown) => {
      // A failed load may be retried by the next import.
      loading = null;
      throw new Error(
        `The SQL importer could not be loaded: ${error instanceof Error ? error.message : String(error)}`,
      );
    },
  );
  return loading;
}
