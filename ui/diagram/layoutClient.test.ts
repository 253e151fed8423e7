import { afterAll, beforeEach, describe, expect, it } from "vitest";
import type { LayoutRequest } from "./layout";
import {
  LayoutCancelled,
  layoutWorkerForTests,
  startLayout,
  warmLayoutEngine,
  warmLayoutEngineForLargeSchemas,
} from "./layoutClient";
import { warmForLargeSchemas } from "./layoutEngine";
import { schema, table } from "./testSchema";

/** A stand-in for a worker: records what it was sent and whether it was ended. */
class Fake {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  sent: { data: unknown; ports: number }[] = [];
  terminated = false;
  postMessage(data: unknown, transfer: Transferable[] = []) {
    this.sent.push({ data, ports: transfer.length });
    for (const port of transfer) (port as MessagePort).close();
  }
  terminate() {
    this.terminated = true;
  }
  fail(message: string) {
    this.onerror?.({ message, preventDefault() {} } as ErrorEvent);
  }
}

let workers: Fake[] = [];
let engines: Fake[] = [];
beforeEach(() => {
  workers = [];
  engines = [];
  layoutWorkerForTests.set(
    () => (workers.push(new Fake()), workers.at(-1) as unknown as Worker),
    () => (engines.push(new Fake()), engines.at(-1) as unknown as Worker),
  );
});
afterAll(() => layoutWorkerForTests.set(null));

const request: LayoutRequest = { schema: schema([table("a")]), positions: {}, all: true };
const answer = (worker: Fake) => worker.onmessage?.({ data: { positions: { a: [8, 8] } } } as MessageEvent);

describe("the kept layout engine between requests", () => {
  it("is handed to one request after another; each request's worker still ends with its reply", async () => {
    warmLayoutEngine();
    expect(engines).toHaveLength(1);
    for (let i = 0; i < 2; i++) {
      const job = startLayout(request);
      answer(workers[i]);
      expect(await job.result).toEqual({ a: [8, 8] });
      expect(workers[i].terminated).toBe(true);
      // the request reaches the engine through a port of its own
      expect(workers[i].sent[0].ports).toBe(1);
      expect(engines[0].sent[i].ports).toBe(1);
    }
    expect(engines).toHaveLength(1);
    expect(engines[0].terminated).toBe(false);
  });

  it("ends with a cancelled or failed request, so that no abandoned work goes on", async () => {
    const cancelled = startLayout(request);
    cancelled.cancel();
    await expect(cancelled.result).rejects.toBeInstanceOf(LayoutCancelled);
    expect([workers[0].terminated, engines[0].terminated]).toEqual([true, true]);

    const refused = startLayout(request);
    workers[1].onmessage?.({ data: { error: "engine exploded" } } as MessageEvent);
    await expect(refused.result).rejects.toThrow("engine exploded");
    expect(engines[1].terminated).toBe(true);

    const broken = startLayout(request);
    engines[2].fail("out of memory");
    await expect(broken.result).rejects.toThrow("The layout engine failed: out of memory");
    expect([workers[2].terminated, engines[2].terminated]).toEqual([true, true]);

    // the next request starts a new engine
    const next = startLayout(request);
    answer(workers[3]);
    await next.result;
    expect(engines).toHaveLength(4);
  });

  it("gives requests running at once an engine each and keeps one of them afterwards", async () => {
    const first = startLayout(request);
    const second = startLayout(request);
    expect(engines).toHaveLength(2);
    answer(workers[0]);
    answer(workers[1]);
    await Promise.all([first.result, second.result]);
    expect(engines.map((e) => e.terminated)).toEqual([false, true]);
    const third = startLayout(request);
    answer(workers[2]);
    await third.result;
    expect(engines).toHaveLength(2);
    expect(engines[0].sent).toHaveLength(2);
  });
});

describe("warming the kept engine up for a large schema", () => {
  it("asks each engine once, a new engine again", async () => {
    warmLayoutEngineForLargeSchemas();
    warmLayoutEngineForLargeSchemas();
    expect(engines[0].sent).toEqual([{ data: warmForLargeSchemas, ports: 0 }]);
    // a cancelled request ends that engine; the next one is asked afresh
    const cancelled = startLayout(request);
    cancelled.cancel();
    await expect(cancelled.result).rejects.toBeInstanceOf(LayoutCancelled);
    warmLayoutEngineForLargeSchemas();
    expect(engines[1].sent).toEqual([{ data: warmForLargeSchemas, ports: 0 }]);
  });
});

describe("the layout worker started ahead of a request", () => {
  beforeEach(() =>
    layoutWorkerForTests.set(
      () => (workers.push(new Fake()), workers.at(-1) as unknown as Worker),
      () => (engines.push(new Fake()), engines.at(-1) as unknown as Worker),
      true,
    ),
  );

  it("becomes the next request's worker, which gets that one request; the next one starts after the reply", async () => {
    warmLayoutEngine();
    expect(workers).toHaveLength(1);
    expect(workers[0].sent).toEqual([]);
    const job = startLayout(request);
    expect(workers).toHaveLength(1);
    expect(workers[0].sent).toHaveLength(1);
    answer(workers[0]);
    await job.result;
    expect(workers[0].terminated).toBe(true);
    expect(workers).toHaveLength(2);
    expect(workers[1].sent).toEqual([]);
  });

  it("is dropped when it fails before any request: the request starts its own and reports that one's failure", async () => {
    warmLayoutEngine();
    workers[0].fail("no such script");
    expect(workers[0].terminated).toBe(true);
    const job = startLayout(request);
    expect(workers).toHaveLength(2);
    workers[1].fail("no such script");
    await expect(job.result).rejects.toThrow("no such script");
  });

  it("is left alone by a request that brings its own worker", async () => {
    warmLayoutEngine();
    const own = new Fake();
    const job = startLayout(request, () => own as unknown as Worker);
    own.onmessage?.({ data: { positions: {} } } as MessageEvent);
    await job.result;
    expect(workers[0].sent).toEqual([]);
    expect(workers[0].terminated).toBe(false);
  });
});
