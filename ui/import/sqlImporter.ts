// The multi-dialect SQL DDL importer (@dbml/core), loaded on first use as an
// asset of its own, with its stages apart (statementImporter.ts); once loaded
// it stays.
import type { SqlDdlImporter } from "./importSql";

let loading: Promise<SqlDdlImporter> | null = null;

export function loadSqlImporter(): Promise<SqlDdlImporter> {
  loading ??= Promise.all([import("@dbml/core"), import("./statementImporter")]).then(
    ([{ importer }, { statementStages }]) => ({
      import: (script, dialect) => importer.import(script, dialect),
      stages: statementStages,
    }),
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
