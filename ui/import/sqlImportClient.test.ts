import { afterEach, describe, expect, it } from "vitest";
import type { ImportProgress } from "./importTypes";
import { answerImport, type SqlImportReply, type SqlImportRequest } from "./sqlImport.worker";
import { importSqlInWorker, sqlImportForTests } from "./sqlImportClient";

/** The real importer takes seconds to load on a busy machine. */
const IMPORT_TIMEOUT_MS = 120_000;

/** A worker that answers in this thread with the worker's own handler, messages cloned as a worker's are. */
class InProcessWorker {
  onmessage: ((event: { data: SqlImportReply }) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  terminated = false;
  requests: SqlImportRequest[] = [];

  postMessage(data: SqlImportRequest): void {
    this.requests.push(data);
    void answerImport(structuredClone(data), (reply) => {
      if (!this.terminated) this.onmessage?.({ data: structuredClone(reply) });
    });
  }

  terminate(): void {
    this.terminated = true;
  }
}

/** A worker that never answers. */
class SilentWorker extends InProcessWorker {
  override postMessage(data: SqlImportRequest): void {
    this.requests.push(data);
  }
}

function useWorkers<T extends InProcessWorker>(make: () => T): T[] {
  const made: T[] = [];
  sqlImportForTests.setWorker(() => {
    const w = make();
    made.push(w);
    return w as unknown as Worker;
  });
  return made;
}

afterEach(() => {
  sqlImportForTests.setWorker(null);
  sqlImportForTests.setTimeLimit(null);
});

describe("importSqlInWorker", { timeout: IMPORT_TIMEOUT_MS }, () => {
  it("answers the printed DBML and the skipped statements, with progress, from one kept worker", async () => {
    const workers = useWorkers(() => new InProcessWorker());
    const seen: ImportProgress["stage"][] = [];
    const first = await importSqlInWorker(
      "SET x = 1;\nCREATE TABLE a (id int PRIMARY KEY);\nCREATE TABLE b (a_id int REFERENCES a (id));",
      "postgres",
      (p) => seen.push(p.stage),
    );
    expect(first.dbml).toBe(
      "Project {\n  database_type: 'PostgreSQL'\n}\n\nTable a {\n  id int [pk, not null]\n}\n\nTable b {\n  a_id int\n}\n\nRef b_a_id_fkey: b.a_id > a.id\n",
    );
    expect(first.skipped).toEqual([{ statement: "SET x = 1;", reason: expect.any(String), line: 1 }]);
    expect(seen).toEqual(["loading", "scanning", "importing", "finishing"]);
    // The second import goes to the same worker, whose importer is loaded.
    await expect(importSqlInWorker("CREATE TABLE c (x int);", "mysql")).resolves.toMatchObject({ skipped: [] });
    expect(workers).toHaveLength(1);
    expect(workers[0].requests.map((r) => r.dialect)).toEqual(["postgres", "mysql"]);
  });

  it("rejects with the import's own failure", async () => {
    useWorkers(() => new InProcessWorker());
    await expect(importSqlInWorker("CREATE TABLE a (id int);\nCREATE TABLE a (id int);", "postgres")).rejects.toThrow(
      'Table "a" existed',
    );
  });

  it("stops a worker that outlasts the time limit, and starts a fresh one for the next import", async () => {
    const workers = useWorkers(() => new SilentWorker());
    sqlImportForTests.setTimeLimit(50);
    await expect(importSqlInWorker("CREATE TABLE a (id int);", "postgres")).rejects.toThrow(
      "The SQL import did not finish within 0.05 seconds",
    );
    expect(workers[0].terminated).toBe(true);
    await expect(importSqlInWorker("CREATE TABLE a (id int);", "postgres")).rejects.toThrow();
    expect(workers).toHaveLength(2);
  });

  it("fails the imports of a worker that breaks", async () => {
    const workers = useWorkers(() => new SilentWorker());
    const pending = importSqlInWorker("CREATE TABLE a (id int);", "postgres");
    const event = { message: "Script error", preventDefault: () => {} } as ErrorEvent;
    workers[0].onerror!(event);
    await expect(pending).rejects.toThrow("The SQL import stopped: Script error");
    expect(workers[0].terminated).toBe(true);
  });
});
