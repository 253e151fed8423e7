// Where the stress layout starts. The engine's own start is a force-directed
// layout over every pair of cards, which cost more than the stress rounds
// after it and, cut short, left stress in a worse arrangement. Classical
// scaling of the graph distances (each reference the length stress aims at)
// starts stress near its end: fewer rounds, and the same or lower stress.

import type { Point } from "../document/picture/geometry";
import type { GraphEdge, GraphNode } from "./layout";

/** Rounds of the two-vector power iteration; it settles in far fewer for the graphs stress gets. */
const maxRounds = 200;
const settled = 1e-7;
/** Cards at the same spot would stay together under stress: each after the first starts this far off it, each in its own direction. */
const nudge = 8;
const goldenAngle = Math.PI * (3 - Math.sqrt(5));

/**
 * Top-left corners from which stress starts: each connected part laid out on
 * its own by classical scaling of its graph distances times `edgeLength`
 * (the engine packs the parts itself). The same graph gives the same corners.
 */
export function stressStart(
  nodes: readonly GraphNode[],
  edges: readonly GraphEdge[],
  edgeLength: number,
): Map<string, Point> {
  const index = new Map(nodes.map((n, i) => [n.id, i]));
  const neighbours: number[][] = nodes.map(() => []);
  for (const e of edges) {
    for (const s of e.sources)
      for (const t of e.targets) {
        const [a, b] = [index.get(s), index.get(t)];
        if (a === undefined || b === undefined || a === b) continue;
        neighbours[a].push(b);
        neighbours[b].push(a);
      }
  }
  const centres: Point[] = nodes.map(() => [0, 0]);
  const seen = new Uint8Array(nodes.length);
  for (let first = 0; first < nodes.length; first++) {
    if (seen[first]) continue;
    const part = [first];
    seen[first] = 1;
    for (let k = 0; k < part.length; k++)
      for (const v of neighbours[part[k]]) {
        if (seen[v]) continue;
        seen[v] = 1;
        part.push(v);
      }
    const [xs, ys] = part.length > 1 ? scaling(part, neighbours, edgeLength) : [[0], [0]];
    const taken = new Set<string>();
    part.forEach((node, k) => {
      const spot = `${Math.round(xs[k])},${Math.round(ys[k])}`;
      const off = taken.has(spot) ? nudge : 0;
      taken.add(spot);
      centres[node] = [xs[k] + off * Math.cos(k * goldenAngle), ys[k] + off * Math.sin(k * goldenAngle)];
    });
  }
  return new Map(nodes.map((n, i) => [n.id, [centres[i][0] - n.width / 2, centres[i][1] - n.height / 2]]));
}

/** Classical scaling of one connected part: the two main axes of its doubly centred squared distances. */
function scaling(part: number[], neighbours: number[][], edgeLength: number): [number[], number[]] {
  const s = part.length;
  const local = new Map(part.map((node, k) => [node, k]));
  // B = -1/2 J D² J, from hop counts found breadth-first from every card
  const b = new Float64Array(s * s);
  const hops = new Int32Array(s);
  const queue = new Int32Array(s);
  for (let i = 0; i < s; i++) {
    hops.fill(-1);
    hops[i] = 0;
    queue[0] = i;
    for (let head = 0, tail = 1; head < tail; head++) {
      const u = queue[head];
      for (const v of neighbours[part[u]]) {
        const w = local.get(v)!;
        if (hops[w] >= 0) continue;
        hops[w] = hops[u] + 1;
        queue[tail++] = w;
      }
    }
    for (let j = 0; j < s; j++) b[i * s + j] = (hops[j] * edgeLength) ** 2;
  }
  const rowMean = new Float64Array(s);
  let all = 0;
  for (let i = 0; i < s; i++) {
    let sum = 0;
    for (let j = 0; j < s; j++) sum += b[i * s + j];
    rowMean[i] = sum / s;
    all += sum;
  }
  all /= s * s;
  for (let i = 0; i < s; i++)
    for (let j = 0; j < s; j++) b[i * s + j] = -0.5 * (b[i * s + j] - rowMean[i] - rowMean[j] + all);

  // Two vectors multiplied by B and kept orthonormal until they span its two main axes.
  let u = Float64Array.from({ length: s }, (_, i) => i - (s - 1) / 2);
  let v = Float64Array.from({ length: s }, (_, i) => ((i * 7) % 11) - 5 + (i % 2));
  orthonormalise(u, v);
  for (let round = 0; round < maxRounds; round++) {
    const [nu, nv] = [times(b, u), times(b, v)];
    orthonormalise(nu, nv);
    const change = 2 - Math.abs(dot(nu, u)) - Math.abs(dot(nv, v));
    [u, v] = [nu, nv];
    if (change < settled) break;
  }
  // The 2×2 matrix of B on that plane, turned onto its own axes, scales each axis.
  const [bu, bv] = [times(b, u), times(b, v)];
  const [p, q, r] = [dot(u, bu), dot(u, bv), dot(v, bv)];
  const angle = 0.5 * Math.atan2(2 * q, p - r);
  const [cos, sin] = [Math.cos(angle), Math.sin(angle)];
  const first = p * cos * cos + 2 * q * sin * cos + r * sin * sin;
  const second = p * sin * sin - 2 * q * sin * cos + r * cos * cos;
  const [sx, sy] = [Math.sqrt(Math.max(first, 0)), Math.sqrt(Math.max(second, 0))];
  const xs: number[] = [];
  const ys: number[] = [];
  for (let i = 0; i < s; i++) {
    xs.push((cos * u[i] + sin * v[i]) * sx);
    ys.push((-sin * u[i] + cos * v[i]) * sy);
  }
  return [xs, ys];
}

function times(m: Float64Array, x: Float64Array): Float64Array<ArrayBuffer> {
  const s = x.length;
  const out = new Float64Array(s);
  for (let i = 0; i < s; i++) {
    let sum = 0;
    for (let j = 0; j < s; j++) sum += m[i * s + j] * x[j];
    out[i] = sum;
  }
  return out;
}

function dot(a: Float64Array, b: Float64Array): number {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += a[i] * b[i];
  return sum;
}

/** Gram–Schmidt in place, twice over for the second; a vector that (nearly) vanishes becomes a fixed one. */
function orthonormalise(a: Float64Array, b: Float64Array): void {
  if (!unit(a)) a.forEach((_, i) => (a[i] = i === 0 ? 1 : 0));
  const before = Math.sqrt(dot(b, b));
  project(b, a);
  project(b, a);
  if (Math.sqrt(dot(b, b)) > 1e-9 * before && unit(b)) return;
  b.forEach((_, i) => (b[i] = i % 2 === 0 ? 1 : -1 + i / b.length));
  project(b, a);
  project(b, a);
  unit(b);
}

function unit(x: Float64Array): boolean {
  const n = Math.sqrt(dot(x, x));
  if (n > 0) for (let i = 0; i < x.length; i++) x[i] /= n;
  return n > 0;
}

/** Takes out of x its part along the unit vector a. */
function project(x: Float64Array, a: Float64Array): void {
  const d = dot(x, a);
  for (let i = 0; i < x.length; i++) x[i] -= d * a[i];
}
