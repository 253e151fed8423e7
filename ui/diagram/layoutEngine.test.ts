import ELK from "elkjs/lib/elk.bundled.js";
import type { ElkNode } from "elkjs/lib/elk-api";
import { describe, expect, it } from "vitest";
import { computeLayout, errorText, type LayoutEngine, type LayoutRequest } from "./layout";
import { largeWarmUpGraph, LayoutsAhead, warmUpForFirstPlacement } from "./layoutEngine";
import { group, ref, schema, syntheticSchema, table } from "./testSchema";

const grouped = schema(
  [table("a", ["id", "b_id"]), table("b"), table("c", ["id", "a_id", "x"]), table("d"), table("e")],
  [ref("a.b_id", "n-1", "b.id"), ref("c.a_id", "n-1", "a.id"), ref("e.id", "n-1", "d.id")],
  [group("left", ["a", "b"]), group("right", ["d", "e"])],
);

describe("the kept layout engine", () => {
  it("answers every request as a fresh engine would, whatever it laid out before, its warm-ups included", async () => {
    // stress and overlap removal below 201 tables, layered above, with and without groups
    const requests: LayoutRequest[] = [
      { schema: grouped, positions: {}, all: true },
      { schema: syntheticSchema(24), positions: {}, all: true },
      { schema: syntheticSchema(210), positions: {}, all: true },
      { schema: grouped, positions: { a: [0, 0], b: [400, 0] }, all: false },
    ];
    const fresh = [];
    for (const request of requests) fresh.push(await computeLayout(new ELK(), request));

    // warmed up as at its start and as for a large schema: the warm-up graphs are ones the engine takes
    const kept = new ELK();
    const warmUps: Promise<ElkNode>[] = [];
    await warmUpForFirstPlacement(
      { layout: ((graph: ElkNode) => (warmUps.push(kept.layout(graph)), warmUps.at(-1))) as LayoutEngine["layout"] },
      () => false,
    );
    expect(warmUps).toHaveLength(2);
    for (const laid of await Promise.all(warmUps)) expect(laid.children?.length).toBeGreaterThan(0);
    await expect(kept.layout(largeWarmUpGraph())).resolves.toHaveProperty("children");
    // in the other order, each after the others: no answer depends on the ones before it
    for (const request of [...requests].reverse()) {
      expect(await computeLayout(kept, request)).toEqual(fresh[requests.indexOf(request)]);
    }
  }, 120_000);

  it("leaves the rest of its start-up warm-up to the first request", async () => {
    // requests come: before the warm-up, after its first graph, never
    for (const [requestedAfter, laid] of [
      [0, 0],
      [1, 1],
      [Infinity, 2],
    ]) {
      let calls = 0;
      const counting = { layout: (async () => (calls++, { id: "root" })) as LayoutEngine["layout"] };
      await warmUpForFirstPlacement(counting, () => calls >= requestedAfter);
      expect(calls).toBe(laid);
    }
  });

  it("answers a relayout of the schema laid out ahead with that layout, and any other request anew", async () => {
    const s = syntheticSchema(24);
    const other = syntheticSchema(12);
    const real = new ELK();
    const fresh = await computeLayout(new ELK(), { schema: s, positions: {}, all: true });
    let calls = 0;
    const counting: LayoutEngine = {
      layout: ((graph: ElkNode) => (calls++, real.layout(graph))) as LayoutEngine["layout"],
    };
    const layouts = new LayoutsAhead(counting);
    layouts.prepare(s);
    layouts.prepare(structuredClone(s));
    // asked for while it is still laid out, and again afterwards; the stored positions play no part
    const early = layouts.answer({ schema: structuredClone(s), positions: { m0_t0: [800, 800] }, all: true });
    expect(await early).toEqual(fresh);
    expect(await layouts.answer({ schema: s, positions: {}, all: true })).toEqual(fresh);
    expect(calls).toBe(2);

    // placing only the new tables reads the stored positions: laid out anew
    const stored = { m0_t0: [0, 0] as [number, number] };
    expect(await layouts.answer({ schema: s, positions: stored, all: false })).toEqual(
      await computeLayout(new ELK(), { schema: s, positions: stored, all: false }),
    );
    expect(calls).toBe(4);

    // another schema's request: the layout ahead stops at its next pass and the request is answered
    calls = 0;
    layouts.prepare(s);
    const answered = await layouts.answer({ schema: other, positions: {}, all: true });
    expect(answered).toEqual(await computeLayout(new ELK(), { schema: other, positions: {}, all: true }));
    expect(calls).toBe(3);
  });

  it("answers anew when the layout ahead failed", async () => {
    let fail = true;
    const flaky: LayoutEngine = {
      layout: (async (graph: ElkNode) => {
        if (fail) throw new Error("engine exploded");
        return new ELK().layout(graph);
      }) as LayoutEngine["layout"],
    };
    const layouts = new LayoutsAhead(flaky);
    layouts.prepare(grouped);
    const request = { schema: grouped, positions: {}, all: true };
    const answer = layouts.answer(request);
    fail = false;
    expect(await answer).toEqual(await computeLayout(new ELK(), request));
  });

  it("gives the engine's failure back to the request as its error text", async () => {
    const failing: LayoutEngine = {
      layout: (async () => Promise.reject(new Error("engine exploded"))) as LayoutEngine["layout"],
    };
    expect(await computeLayout(failing, { schema: grouped, positions: {}, all: true })).toEqual({
      error: "engine exploded",
    });
    // a graph the real engine refuses
    const refused = await new ELK()
      .layout({
        id: "root",
        children: [{ id: "n", width: 1, height: 1 }],
        edges: [{ id: "e", sources: ["n"], targets: ["gone"] }],
      })
      .then(() => "laid out", errorText);
    expect(refused).toMatch(/gone|not exist|shape/i);
  });
});
