import ELK from "elkjs/lib/elk.bundled.js";
import type { ElkNode } from "elkjs/lib/elk-api";
import { describe, expect, it } from "vitest";
import type { Schema } from "../dbml/model";
import { cardHeight, cardWidth } from "../document/picture/geometry";
import {
  computeLayout,
  layeredOptionsFor,
  overlapLayoutOptions,
  stressLayoutOptions,
  type LayoutEngine,
  type PositionMap,
} from "./layout";
import { group, ref, schema, syntheticSchema, table } from "./testSchema";

/** Records every graph and answers with positions chosen by the test; the overlap pass keeps those it is given. */
function recordingEngine(place: (id: string, index: number) => [number, number] = (_, i) => [i * 400, 0]) {
  const graphs: ElkNode[] = [];
  const engine: LayoutEngine = {
    layout: (async (graph: ElkNode) => {
      graphs.push(structuredClone(graph));
      const keep = graph.layoutOptions?.["elk.algorithm"] === "sporeOverlap";
      return {
        ...graph,
        children: (graph.children ?? []).map((c, i) => ({
          ...c,
          ...(keep ? {} : { x: place(c.id, i)[0], y: place(c.id, i)[1] }),
        })),
      };
    }) as LayoutEngine["layout"],
  };
  return { engine, graphs };
}

const realEngine = () => new ELK();

function positionsOf(reply: Awaited<ReturnType<typeof computeLayout>>): PositionMap {
  if ("error" in reply) throw new Error(`layout failed: ${reply.error}`);
  return reply.positions;
}

function boxes(s: Schema, p: PositionMap) {
  return s.tables
    .filter((t) => p[t.id])
    .map((t) => ({ id: t.id, x: p[t.id][0], y: p[t.id][1], w: cardWidth, h: cardHeight(t.columns.length) }));
}

function overlapping(s: Schema, p: PositionMap): string[] {
  const b = boxes(s, p);
  const hits: string[] = [];
  for (let i = 0; i < b.length; i++)
    for (let j = i + 1; j < b.length; j++) {
      const [u, v] = [b[i], b[j]];
      if (u.x < v.x + v.w && v.x < u.x + u.w && u.y < v.y + v.h && v.y < u.y + u.h) hits.push(`${u.id}/${v.id}`);
    }
  return hits;
}

describe("the layout request, structurally", () => {
  const s = schema(
    [table("a", ["id", "b_id"]), table("b"), table("c", ["id", "a_id", "x"]), table("d"), table("e")],
    [
      ref("a.b_id", "n-1", "b.id"),
      ref("c.a_id", "n-1", "a.id"),
      ref("c.x", "n-1", "a.id"),
      ref("d.id", "n-1", "e.id"),
      ref("c.x", "n-1", "c.id"),
    ],
    [group("first", ["a", "c"]), group("second", ["c", "b", "missing"]), group("third", ["ghost"])],
  );

  it("lays out groups first with their inner references, then boxes and ungrouped tables", async () => {
    const { engine, graphs } = recordingEngine();
    await computeLayout(engine, { schema: s, positions: {}, all: true });
    // small schema: every graph is a stress pass followed by an overlap pass without edges
    expect(graphs.map((g) => g.layoutOptions)).toEqual([
      stressLayoutOptions,
      overlapLayoutOptions,
      stressLayoutOptions,
      overlapLayoutOptions,
      stressLayoutOptions,
      overlapLayoutOptions,
    ]);
    expect(graphs.every((g, i) => i % 2 === 0 || g.edges === undefined)).toBe(true);
    const [first, , second, , top] = graphs;
    // c is listed by two groups and belongs to the first; the self-reference stays inside
    expect(first.children!.map((c) => [c.id, c.width, c.height])).toEqual([
      ["t0", 280, 40 + 56],
      ["t2", 280, 40 + 84],
    ]);
    const inFirst: Record<string, string> = { a: "t0", c: "t2" };
    const innerEdges = s.refs.flatMap((r, i) =>
      r.from.table in inFirst && r.to.table in inFirst
        ? [[`r${i}`, [inFirst[r.from.table]], [inFirst[r.to.table]]]]
        : [],
    );
    expect(innerEdges).toHaveLength(3);
    expect(first.edges!.map((e) => [e.id, e.sources, e.targets])).toEqual(innerEdges);
    expect(second.children!.map((c) => c.id)).toEqual(["t1"]);
    expect(second.edges).toEqual([]);
    // top level: group boxes in group order (the empty third skipped), then d and e
    expect(top.children!.map((c) => c.id)).toEqual(["g0", "g1", "t3", "t4"]);
    // group "first" laid out at t0 (0,0) and t2 (400,0): box = 24 + 400 + 280 + 24 wide, 48 + 124 + 24 high
    expect(top.children!.slice(0, 2).map((c) => [c.width, c.height])).toEqual([
      [728, 196],
      [328, 48 + 68 + 24],
    ]);
    // the reference between the groups gives a top-level edge, those inside a group none
    const indexOf = (from: string) => s.refs.findIndex((r) => r.from.table === from);
    expect(top.edges!.map((e) => [e.id, e.sources[0], e.targets[0]])).toEqual([
      [`r${indexOf("a")}`, "g0", "g1"],
      [`r${indexOf("d")}`, "t3", "t4"],
    ]);
  });

  it("gives two references between the same two group boxes two top-level edges", async () => {
    const t = schema(
      [table("a", ["id", "x", "y"]), table("b")],
      [ref("a.x", "n-1", "b.id"), ref("a.y", "n-1", "b.id")],
      [group("ga", ["a"]), group("gb", ["b"])],
    );
    const { engine, graphs } = recordingEngine();
    await computeLayout(engine, { schema: t, positions: {}, all: true });
    expect(graphs.at(-2)!.edges!.map((e) => [e.id, e.sources[0], e.targets[0]])).toEqual([
      ["r0", "g0", "g1"],
      ["r1", "g0", "g1"],
    ]);
  });

  it("places members at their box's position plus their place inside it, on the 8-pixel grid", async () => {
    const { engine } = recordingEngine((id, i) => (id.startsWith("g") ? [1000 * i + 3, 0] : [i * 400, i * 10]));
    const p = positionsOf(await computeLayout(engine, { schema: s, positions: {}, all: true }));
    // group boxes at (3, 0) and (1003, 0); a at (24, 48) and c at (424, 58) inside the first
    expect(p).toEqual({
      a: [24, 48],
      b: [1024, 48],
      c: [424, 56],
      d: [800, 24], // 20 is a half: upwards
      e: [1200, 32],
    });
  });

  it.each([
    [200, "stress"],
    [201, "layered"],
  ])("a schema of %i tables uses %s for groups and the top level", async (n, algorithm) => {
    const big = syntheticSchema(n);
    big.groups = [group("g", [big.tables[0].id, big.tables[1].id])];
    const { engine, graphs } = recordingEngine();
    await computeLayout(engine, { schema: big, positions: {}, all: true });
    const algorithms = graphs.map((g) => g.layoutOptions!["elk.algorithm"]);
    expect(algorithms).toEqual(
      algorithm === "stress" ? ["stress", "sporeOverlap", "stress", "sporeOverlap"] : ["layered", "layered"],
    );
    if (algorithm === "layered")
      for (const g of graphs) expect(g.layoutOptions).toEqual(layeredOptionsFor(g.children!.length));
  });

  it("moves only the new tables, as one block starting 100 pixels right of the rightmost card", async () => {
    // a stored at (0, 0); b, c, d produced at x 0, 23.9, 24 before the shift of 380
    const t = schema([table("a"), table("b"), table("c"), table("d")]);
    const xs: Record<string, number> = { t0: 5000, t1: 0, t2: 23.9, t3: 24 };
    const { engine } = recordingEngine((id) => [xs[id], 13]);
    const p = positionsOf(
      await computeLayout(engine, { schema: t, positions: { a: [0, 0], zombie: [9000, 0] }, all: false }),
    );
    expect(p).toEqual({ b: [384, 16], c: [400, 16], d: [408, 16] });
  });

  it.each<[string, Schema, PositionMap, boolean, PositionMap]>([
    ["a schema with no tables", schema([]), {}, true, {}],
    ["every table already placed", schema([table("a")]), { a: [7, 7] }, false, {}],
    ["no stored positions: no shift", schema([table("a"), table("b")]), {}, false, { a: [0, 0], b: [400, 0] }],
  ])("answers %s", async (_, s2, stored, all, expected) => {
    const { engine } = recordingEngine();
    expect(await computeLayout(engine, { schema: s2, positions: stored, all })).toEqual({ positions: expected });
  });

  it("answers an error, never both keys, for a malformed request or a failing engine", async () => {
    const { engine } = recordingEngine();
    const malformed = await computeLayout(engine, { schema: null as unknown as Schema, positions: {}, all: true });
    expect(Object.keys(malformed)).toEqual(["error"]);
    expect((malformed as { error: string }).error).toMatch(/tables/);
    const failing: LayoutEngine = { layout: () => Promise.reject({ toString: () => "engine exploded" }) };
    expect(await computeLayout(failing, { schema: s, positions: {}, all: true })).toEqual({ error: "engine exploded" });
    const throwing: LayoutEngine = { layout: () => Promise.reject(new Error("java.lang.IllegalStateException")) };
    expect(await computeLayout(throwing, { schema: s, positions: {}, all: true })).toEqual({
      error: "java.lang.IllegalStateException",
    });
  });
});

describe("the layout with the real engine", () => {
  it("keeps cards apart and each group in its own block", async () => {
    const s = syntheticSchema(40, 8);
    s.groups = [
      group(
        "g1",
        s.tables.slice(0, 8).map((t) => t.id),
      ),
      group(
        "g2",
        s.tables.slice(8, 16).map((t) => t.id),
      ),
    ];
    const p = positionsOf(await computeLayout(realEngine(), { schema: s, positions: {}, all: true }));
    expect(Object.keys(p)).toEqual(s.tables.map((t) => t.id));
    expect(
      Object.values(p)
        .flat()
        .every((v) => v % 8 === 0),
    ).toBe(true);
    expect(overlapping(s, p)).toEqual([]);
    for (const g of s.groups) {
      const inside = boxes(s, p).filter((b) => g.tables.includes(b.id));
      const outside = boxes(s, p).filter((b) => !g.tables.includes(b.id));
      const block = {
        x: Math.min(...inside.map((b) => b.x)),
        y: Math.min(...inside.map((b) => b.y)),
        r: Math.max(...inside.map((b) => b.x + b.w)),
        b: Math.max(...inside.map((b) => b.y + b.h)),
      };
      const intruders = outside.filter(
        (o) => o.x < block.r && block.x < o.x + o.w && o.y < block.b && block.y < o.y + o.h,
      );
      expect(intruders.map((o) => o.id)).toEqual([]);
    }
  });

  /** The zoom at which the canvas fits these cards into a 600 × 560 pane, leaving 0.18 of it as margin. */
  const fitZoom = (s: Schema, p: PositionMap) => {
    const b = boxes(s, p);
    const w = Math.max(...b.map((c) => c.x + c.w)) - Math.min(...b.map((c) => c.x));
    const h = Math.max(...b.map((c) => c.y + c.h)) - Math.min(...b.map((c) => c.y));
    return Math.min(1, (600 * 0.82) / w, (560 * 0.82) / h);
  };
  const chain = schema(
    [table("a"), table("b", ["id", "a_id"]), table("c", ["id", "b_id", "note"]), table("d", ["id", "c_id"])],
    [ref("b.a_id", "n-1", "a.id"), ref("c.b_id", "n-1", "b.id"), ref("d.c_id", "n-1", "c.id")],
  );

  it("places tables typed one by one beside the table they reference, clear of the others, in a block that fits at a readable zoom", async () => {
    let stored: PositionMap = {};
    for (let n = 1; n <= chain.tables.length; n++) {
      const typed = { ...chain, tables: chain.tables.slice(0, n), refs: chain.refs.slice(0, n - 1) };
      const fresh = positionsOf(await computeLayout(realEngine(), { schema: typed, positions: stored, all: false }));
      expect(Object.keys(fresh)).toEqual([typed.tables[n - 1].id]);
      stored = { ...stored, ...fresh };
    }
    expect(overlapping(chain, stored)).toEqual([]);
    // next to its neighbour: touching its side or its top or bottom, within the gaps
    const byId = new Map(boxes(chain, stored).map((b) => [b.id, b]));
    for (const [child, parent] of [
      ["b", "a"],
      ["c", "b"],
      ["d", "c"],
    ]) {
      const [u, v] = [byId.get(child)!, byId.get(parent)!];
      const across = Math.max(u.x - (v.x + v.w), v.x - (u.x + u.w));
      const down = Math.max(u.y - (v.y + v.h), v.y - (u.y + u.h));
      expect(across <= 104 && down <= 56).toBe(true);
    }
    // two cards across and two down, not a staircase four cards wide
    expect(fitZoom(chain, stored)).toBeGreaterThanOrEqual(0.5);
  });

  it("puts new tables that reference no placed table beside the existing diagram as one block, leaving stored ones alone", async () => {
    const s = syntheticSchema(12, 6);
    const full = positionsOf(await computeLayout(realEngine(), { schema: s, positions: {}, all: true }));
    // the second cluster is joined to the first by one reference only: cut it, and it is a block of its own
    const apart = {
      ...s,
      refs: s.refs.filter((r) => !(r.from.table === s.tables[7].id && r.to.table === s.tables[0].id)),
    };
    const stored: PositionMap = Object.fromEntries(s.tables.slice(0, 6).map((t) => [t.id, full[t.id]]));
    const fresh = positionsOf(await computeLayout(realEngine(), { schema: apart, positions: stored, all: false }));
    const newIds = s.tables.slice(6).map((t) => t.id);
    expect(Object.keys(fresh)).toEqual(newIds);
    const right = Math.max(...Object.values(stored).map(([x]) => x + cardWidth));
    expect(Math.abs(Math.min(...newIds.map((id) => fresh[id][0])) - (right + 100))).toBeLessThanOrEqual(4);
    expect(overlapping(apart, { ...stored, ...fresh })).toEqual([]);
  });

  it("lays a chain of references out level, not as a diagonal staircase", async () => {
    const p = positionsOf(await computeLayout(realEngine(), { schema: chain, positions: {}, all: true }));
    expect(overlapping(chain, p)).toEqual([]);
    const tops = chain.tables.map((t) => p[t.id][1]);
    expect(Math.max(...tops) - Math.min(...tops)).toBeLessThan(cardHeight(1));
  });

  it.each([
    ["clusters of tables referencing their cluster's first", syntheticSchema(300)],
    [
      "one chain of references",
      schema(
        Array.from({ length: 300 }, (_, i) => table(`t${i}`, ["id", "prev_id"])),
        Array.from({ length: 299 }, (_, i) => ref(`t${i + 1}.prev_id`, "n-1", `t${i}.id`)),
      ),
    ],
  ])("lays out 300 tables as %s in an outline near a screen's shape", async (_, s) => {
    const p = positionsOf(await computeLayout(realEngine(), { schema: s, positions: {}, all: true }));
    const b = boxes(s, p);
    const w = Math.max(...b.map((c) => c.x + c.w)) - Math.min(...b.map((c) => c.x));
    const h = Math.max(...b.map((c) => c.y + c.h)) - Math.min(...b.map((c) => c.y));
    // a strip one card wide or one card high fits only at a zoom where nothing reads
    expect(w / h).toBeGreaterThan(0.5);
    expect(w / h).toBeLessThan(5);
    expect(overlapping(s, p)).toEqual([]);
  });

  it("lays out a large schema in one layered pass without overlaps", async () => {
    const s = syntheticSchema(240, 12);
    s.groups = [
      group(
        "g",
        s.tables.slice(0, 12).map((t) => t.id),
      ),
    ];
    const p = positionsOf(await computeLayout(realEngine(), { schema: s, positions: {}, all: true }));
    expect(Object.keys(p)).toHaveLength(240);
    expect(overlapping(s, p)).toEqual([]);
  });
});
