import { describe, expect, it } from "vitest";
import type { GraphEdge, GraphNode } from "./layout";
import { stressStart } from "./stressStart";

const nodes = (n: number): GraphNode[] =>
  Array.from({ length: n }, (_, i) => ({ id: `t${i}`, width: 280, height: 40 + 28 * (i % 4) }));
const edges = (pairs: [number, number][]): GraphEdge[] =>
  pairs.map(([a, b], i) => ({ id: `r${i}`, sources: [`t${a}`], targets: [`t${b}`] }));
const centres = (graph: GraphNode[], at: Map<string, [number, number]>) =>
  graph.map((n) => [at.get(n.id)![0] + n.width / 2, at.get(n.id)![1] + n.height / 2]);

describe("where stress starts", () => {
  it("lays a chain along a line in its order, a reference's length apart", () => {
    for (const n of [2, 3, 4, 12, 60]) {
      const graph = nodes(n);
      const chain = edges(Array.from({ length: n - 1 }, (_, i) => [i + 1, i] as [number, number]));
      const c = centres(graph, stressStart(graph, chain, 300));
      const along = c.map(([x]) => x * Math.sign(c[n - 1][0] - c[0][0]));
      for (let i = 1; i < n; i++) expect(along[i] - along[i - 1]).toBeCloseTo(300, 3);
      for (const [, y] of c) expect(Math.abs(y)).toBeLessThan(1e-3);
    }
  });

  it("keeps apart cards that stand alike in the graph, and gives the same start every time", () => {
    // the leaves of a star, and the corners of a square of references
    const cases: [number, [number, number][]][] = [
      [9, Array.from({ length: 8 }, (_, i) => [i + 1, 0] as [number, number])],
      [
        4,
        [
          [0, 1],
          [1, 2],
          [2, 3],
          [3, 0],
        ],
      ],
    ];
    for (const [n, pairs] of cases) {
      const graph = nodes(n);
      const c = centres(graph, stressStart(graph, edges(pairs), 300));
      for (let i = 0; i < n; i++)
        for (let j = i + 1; j < n; j++) expect(Math.hypot(c[i][0] - c[j][0], c[i][1] - c[j][1])).toBeGreaterThan(4);
      expect(centres(graph, stressStart(graph, edges(pairs), 300))).toEqual(c);
    }
  });

  it("lays out each connected part on its own, centred on the origin; a lone card, self-references and unknown ends change nothing", () => {
    const graph = nodes(6);
    const links: GraphEdge[] = [
      ...edges([
        [0, 1],
        [1, 2],
        [3, 4],
        [5, 5],
      ]),
      { id: "ghost", sources: ["t0"], targets: ["nowhere"] },
    ];
    const c = centres(graph, stressStart(graph, links, 300));
    const apart = (i: number, j: number) => Math.hypot(c[i][0] - c[j][0], c[i][1] - c[j][1]);
    expect(apart(0, 1)).toBeCloseTo(300, 3);
    expect(apart(0, 2)).toBeCloseTo(600, 3);
    expect(apart(3, 4)).toBeCloseTo(300, 3);
    expect(c[1][0]).toBeCloseTo(0, 6);
    expect(c[3][0] + c[4][0]).toBeCloseTo(0, 6);
    expect(c[5]).toEqual([0, 0]);
  });
});
