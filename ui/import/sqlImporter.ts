// The multi-dialect SQL DDL importer (@dbml/core), loaded on first use as an
// asset of its own, with its stages apart (statementImporter.ts); once loaded
// it stays. Whole reads go through the same stages, so both kinds give DBML
// by the same rules.
import type { SqlDdlImporter } from "./importTypes";

let loading: Promise<SqlDdlImporter> | null = null;

export function loadSqlImporter(): Promise<SqlDdlImporter> {
  loading ??= import("./statementImporter").then(
    ({ importScript, statementStages }) => ({ import: importScript, stages: statementStages }),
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
