// The page's side of the import worker: one worker, started on the first
// import and kept with its importer loaded; an import that outlasts its time
// limit, or a worker that fails, ends that worker and the next import starts
// a fresh one.
import type { ImportProgress, SkippedStatement } from "./importTypes";
import type { ImportDialect } from "./statementScanner";
import type { SqlImportReply, SqlImportRequest } from "./sqlImport.worker";

/** An import still running after this long is stopped and reported. */
export const SQL_IMPORT_TIME_LIMIT_MS = 600_000;

export interface ImportedSql {
  dbml: string;
  skipped: SkippedStatement[];
  /** What the schema model could not hold, one sentence each (the SQLite road's read names it). */
  notCarried?: string[];
}

function startWorker(): Worker {
  return new Worker(new URL("./sqlImport.worker.ts", import.meta.url), { type: "module" });
}

let workerFactory: () => Worker = startWorker;
let timeLimitMs = SQL_IMPORT_TIME_LIMIT_MS;

/** Test seams: where workers come from and how long an import may take (null restores each). */
export const sqlImportForTests = {
  setWorker(factory: (() => Worker) | null): void {
    workerFactory = factory ?? startWorker;
    dropWorker();
  },
  setTimeLimit(ms: number | null): void {
    timeLimitMs = ms ?? SQL_IMPORT_TIME_LIMIT_MS;
  },
};

interface Waiting {
  resolve: (result: ImportedSql) => void;
  reject: (error: Error) => void;
  onProgress?: (progress: ImportProgress) => void;
  timer: ReturnType<typeof setTimeout>;
}

let worker: Worker | null = null;
let nextId = 1;
const waiting = new Map<number, Waiting>();

/** Ends the worker and fails every import it still owed. */
function dropWorker(reason?: Error): void {
  worker?.terminate();
  worker = null;
  for (const [id, w] of waiting) {
    clearTimeout(w.timer);
    waiting.delete(id);
    w.reject(reason ?? new Error("The SQL import was stopped"));
  }
}

function ensureWorker(): Worker {
  if (worker) return worker;
  const w = workerFactory();
  w.onmessage = (event: MessageEvent<SqlImportReply>) => {
    const reply = event.data;
    const entry = waiting.get(reply.id);
    if (!entry) return;
    if (reply.type === "progress") {
      entry.onProgress?.(reply.progress);
      return;
    }
    clearTimeout(entry.timer);
    waiting.delete(reply.id);
    if (reply.type === "done")
      entry.resolve({ dbml: reply.dbml, skipped: reply.skipped, notCarried: reply.notCarried });
    else entry.reject(new Error(reply.message));
  };
  w.onerror = (event: ErrorEvent) => {
    event.preventDefault();
    dropWorker(new Error(`The SQL import stopped: ${event.message || "its worker could not run"}`));
  };
  w.onmessageerror = () => dropWorker(new Error("The SQL import sent an unreadable answer"));
  worker = w;
  return w;
}

/** Imports the file's text in the worker; progress is reported as it comes. */
export function importSqlInWorker(
  text: string,
  dialect: ImportDialect,
  onProgress?: (progress: ImportProgress) => void,
): Promise<ImportedSql> {
  return new Promise<ImportedSql>((resolve, reject) => {
    const id = nextId++;
    const timer = setTimeout(
      () => dropWorker(new Error(`The SQL import did not finish within ${timeLimitMs / 1000} seconds`)),
      timeLimitMs,
    );
    waiting.set(id, { resolve, reject, onProgress, timer });
    try {
      const request: SqlImportRequest = { id, text, dialect };
      ensureWorker().postMessage(request);
    } catch (error) {
      dropWorker(
        new Error(`The SQL import could not start: ${error instanceof Error ? error.message : String(error)}`),
      );
    }
  });
}
