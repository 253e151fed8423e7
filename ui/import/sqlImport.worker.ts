// The SQL-file import's worker: reads files off the page's thread, so a large
// dump never freezes the window. It stays for later imports, with the
// importer loaded, and answers each request with progress and one result.
import { keysWrittenOnce, notCarriedText, printDbml } from "../dbml";
import { importSql } from "./importSql";
import type { ImportProgress, SkippedStatement } from "./importTypes";
import type { ImportDialect } from "./statementScanner";

export interface SqlImportRequest {
  id: number;
  text: string;
  dialect: ImportDialect;
}

export type SqlImportReply =
  | { id: number; type: "progress"; progress: ImportProgress }
  | { id: number; type: "done"; dbml: string; skipped: SkippedStatement[]; notCarried: string[] }
  | { id: number; type: "failed"; message: string };

/** Imports one request, printing the schema here so that only text crosses to the page. */
export async function answerImport(request: SqlImportRequest, post: (reply: SqlImportReply) => void): Promise<void> {
  const { id } = request;
  try {
    const { schema, skipped } = await importSql(request.text, request.dialect, {
      onProgress: (progress) => post({ id, type: "progress", progress }),
    });
    const notCarried = (schema.notCarried ?? []).map(notCarriedText);
    post({ id, type: "done", dbml: printDbml(keysWrittenOnce(schema, request.dialect)), skipped, notCarried });
  } catch (error) {
    post({ id, type: "failed", message: error instanceof Error ? error.message : String(error) });
  }
}

// Only in a worker: the module is also imported by tests.
if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  const scope = self as unknown as DedicatedWorkerGlobalScope;
  // One import at a time, in the order asked.
  let queue = Promise.resolve();
  scope.onmessage = (event: MessageEvent<SqlImportRequest>) => {
    queue = queue.then(() => answerImport(event.data, (reply) => scope.postMessage(reply)));
  };
}
