import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { layoutSchema, type LayoutRequest } from "./layout";
import {
  LayoutCancelled,
  layoutWorkerForTests,
  prepareAfterEditMs,
  prepareAutoLayout,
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
  it("answers one request after another itself and is kept after each reply", async () => {
    warmLayoutEngine();
    expect(engines).toHaveLength(1);
    for (let i = 0; i < 2; i++) {
      const job = startLayout(request);
      expect(engines[0].sent[i].data).toMatchObject({ all: true, positions: {} });
      answer(engines[0]);
      expect(await job.result).toEqual({ a: [8, 8] });
    }
    expect(workers).toHaveLength(0);
    expect(engines).toHaveLength(1);
    expect(engines[0].terminated).toBe(false);
  });

  it("ends with a cancelled or failed request, so that no abandoned work goes on", async () => {
    const cancelled = startLayout(request);
    cancelled.cancel();
    await expect(cancelled.result).rejects.toBeInstanceOf(LayoutCancelled);
    expect(engines[0].terminated).toBe(true);

    const refused = startLayout(request);
    engines[1].onmessage?.({ data: { error: "engine exploded" } } as MessageEvent);
    await expect(refused.result).rejects.toThrow("engine exploded");
    expect(engines[1].terminated).toBe(true);

    const broken = startLayout(request);
    engines[2].fail("out of memory");
    await expect(broken.result).rejects.toThrow("The layout engine failed: out of memory");
    expect(engines[2].terminated).toBe(true);

    // the next request starts a new engine
    const next = startLayout(request);
    answer(engines[3]);
    await next.result;
    expect(engines).toHaveLength(4);
  });

  it("gives requests running at once an engine each and keeps one of them afterwards", async () => {
    const first = startLayout(request);
    const second = startLayout(request);
    expect(engines).toHaveLength(2);
    answer(engines[0]);
    answer(engines[1]);
    await Promise.all([first.result, second.result]);
    expect(engines.map((e) => e.terminated)).toEqual([false, true]);
    const third = startLayout(request);
    answer(engines[0]);
    await third.result;
    expect(engines).toHaveLength(2);
    expect(engines[0].sent).toHaveLength(2);
  });

  it("is left alone by a request that brings its own worker", async () => {
    warmLayoutEngine();
    const own = new Fake();
    const job = startLayout(request, () => own as unknown as Worker);
    expect(own.sent).toHaveLength(1);
    own.onmessage?.({ data: { positions: {} } } as MessageEvent);
    await job.result;
    expect(own.terminated).toBe(true);
    expect(engines[0].sent).toEqual([]);
    expect(engines[0].terminated).toBe(false);
  });

  it("is an idle engine dropped at its first error; the next request starts another", async () => {
    warmLayoutEngine();
    engines[0].fail("no such script");
    expect(engines[0].terminated).toBe(true);
    const job = startLayout(request);
    expect(engines).toHaveLength(2);
    answer(engines[1]);
    await job.result;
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

describe("laying out a document's Auto Layout ahead", () => {
  afterEach(() => vi.useRealTimers());
  const prepared = (name: string) => ({ data: { prepare: layoutSchema(schema([table(name)])) }, ports: 0 });

  it("hands the kept engine the schema's layout part, at once or once edits have paused", () => {
    vi.useFakeTimers();
    prepareAutoLayout(schema([table("a")]));
    expect(engines).toHaveLength(1);
    expect(engines[0].sent).toEqual([prepared("a")]);
    // edits: only the last schema goes, once the document has been left alone
    prepareAutoLayout(schema([table("b")]), prepareAfterEditMs);
    prepareAutoLayout(schema([table("c")]), prepareAfterEditMs);
    vi.advanceTimersByTime(prepareAfterEditMs - 1);
    expect(engines[0].sent).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(engines[0].sent).toEqual([prepared("a"), prepared("c")]);
    expect(engines).toHaveLength(1);
  });

  it("starts no second engine while a request holds the kept one, and hands it the schema once given back", async () => {
    vi.useFakeTimers();
    warmLayoutEngine();
    prepareAutoLayout(schema([table("b")]), prepareAfterEditMs);
    const job = startLayout(request);
    vi.advanceTimersByTime(prepareAfterEditMs);
    prepareAutoLayout(schema([table("c")]));
    expect(engines).toHaveLength(1);
    expect(engines[0].sent.map((m) => m.data)).toEqual([{ ...request, schema: layoutSchema(request.schema) }]);
    answer(engines[0]);
    await job.result;
    prepareAutoLayout(schema([table("d")]));
    expect(engines[0].sent.at(-1)).toEqual(prepared("d"));
  });
});
