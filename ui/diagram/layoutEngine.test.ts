import ELK from "elkjs/lib/elk.bundled.js";
import { MessageChannel, type MessagePort } from "node:worker_threads";
import { afterEach, describe, expect, it } from "vitest";
import { computeLayout, type LayoutEngine, type LayoutRequest } from "./layout";
import { engineOverPort, largeWarmUpGraph, serveEngine, type EnginePort } from "./layoutEngine";
import { group, ref, schema, syntheticSchema, table } from "./testSchema";

const opened: MessagePort[] = [];
afterEach(() => {
  for (const port of opened.splice(0)) port.close();
});

/** A request's engine: the given kept engine, reached over a real message channel as the layout worker reaches it. */
function overChannel(kept: LayoutEngine): LayoutEngine {
  const { port1, port2 } = new MessageChannel();
  opened.push(port1, port2);
  const asPort = (port: MessagePort): EnginePort => {
    const wrapper: EnginePort = {
      onmessage: null,
      postMessage: (message) => port.postMessage(message),
    };
    port.on("message", (data) => wrapper.onmessage?.({ data } as MessageEvent));
    return wrapper;
  };
  serveEngine(asPort(port1), kept);
  return engineOverPort(asPort(port2));
}

const grouped = schema(
  [table("a", ["id", "b_id"]), table("b"), table("c", ["id", "a_id", "x"]), table("d"), table("e")],
  [ref("a.b_id", "n-1", "b.id"), ref("c.a_id", "n-1", "a.id"), ref("e.id", "n-1", "d.id")],
  [group("left", ["a", "b"]), group("right", ["d", "e"])],
);

describe("the kept layout engine", () => {
  it("answers every request as a fresh engine would, whatever it laid out before, a warm-up included", async () => {
    // stress and overlap removal below 201 tables, layered above, with and without groups
    const requests: LayoutRequest[] = [
      { schema: grouped, positions: {}, all: true },
      { schema: syntheticSchema(24), positions: {}, all: true },
      { schema: syntheticSchema(210), positions: {}, all: true },
      { schema: grouped, positions: { a: [0, 0], b: [400, 0] }, all: false },
    ];
    const fresh = [];
    for (const request of requests) fresh.push(await computeLayout(new ELK(), request));

    // warmed up as for a large schema: the warm-up graph is one the engine takes
    const kept = new ELK();
    await expect(kept.layout(largeWarmUpGraph())).resolves.toHaveProperty("children");
    // in the other order, each after the others: no answer depends on the ones before it
    for (const request of [...requests].reverse()) {
      expect(await computeLayout(overChannel(kept), request)).toEqual(fresh[requests.indexOf(request)]);
    }
  }, 120_000);

  it("carries the engine's failure back to the request as its error text", async () => {
    const failing: LayoutEngine = {
      layout: (async () => Promise.reject(new Error("engine exploded"))) as LayoutEngine["layout"],
    };
    expect(await computeLayout(overChannel(failing), { schema: grouped, positions: {}, all: true })).toEqual({
      error: "engine exploded",
    });
    // a graph the real engine refuses
    const engine = overChannel(new ELK());
    await expect(
      engine.layout({
        id: "root",
        children: [{ id: "n", width: 1, height: 1 }],
        edges: [{ id: "e", sources: ["n"], targets: ["gone"] }],
      }),
    ).rejects.toThrow(/gone|not exist|shape/i);
  });
});
