// Automatic layout: table groups are laid out first, each on its own, then
// placed as boxes among the ungrouped tables, so that a group's members stay
// together in one block. Runs in the layout worker; the engine is passed in so
// that tests can run it in Node.

import type { ELK, ElkExtendedEdge, ElkNode, LayoutOptions } from "elkjs/lib/elk-api";
import type { Schema, Table } from "../dbml/model";
import { cardHeight, cardWidth, snap, type Point } from "../document/picture/geometry";
import { stressStart } from "./stressStart";

export const stressLayoutOptions: LayoutOptions = {
  "elk.algorithm": "stress",
  "elk.stress.desiredEdgeLength": "300",
  "elk.spacing.componentComponent": "48",
  // Stress starts from the positions given (see `stressStart`), not from the
  // engine's force-directed layout.
  "elk.interactive": "true",
  // From that start stress settles within a few dozen rounds; the engine's
  // default stopping point left layouts short of it. A chain laid out along a
  // line gains a little each round without end: the limit stops it.
  "elk.stress.epsilon": "0.00001",
  "elk.stress.iterationLimit": "200",
  // Cards have no labels or ports for the engine to size them by.
  "elk.omitNodeMicroLayout": "true",
};

export const overlapLayoutOptions: LayoutOptions = {
  "elk.algorithm": "sporeOverlap",
  "elk.spacing.nodeNode": "48",
  "elk.underlyingLayoutAlgorithm": "fixed",
  // Each round triangulates all nodes anew; a final sweep removes any overlap
  // left, so a few rounds give the same result as the default 64 in a tenth of the time.
  "elk.overlapRemoval.maxIterations": "8",
  "elk.omitNodeMicroLayout": "true",
};

export const layeredLayoutOptions: LayoutOptions = {
  "elk.algorithm": "layered",
  "elk.direction": "RIGHT",
  "elk.spacing.nodeNode": "32",
  "elk.layered.spacing.nodeNodeBetweenLayers": "64",
  "elk.spacing.componentComponent": "48",
  // A long chain of references is as many layers side by side, one strip
  // tens of thousands of pixels wide: it is wrapped into rows where one
  // reference crosses, and unconnected parts are packed, towards the shape of
  // a screen.
  "elk.layered.wrapping.strategy": "SINGLE_EDGE",
  "elk.aspectRatio": "1.6",
  // Many tables referencing a few (every cluster of a schema pointing at its
  // head) make one layer of hundreds of cards, a strip as tall as a chain is
  // wide: layers hold a bounded number of cards, see `layeredOptionsFor`.
  "elk.layered.layering.strategy": "COFFMAN_GRAHAM",
};

/**
 * The layered options for a graph of this many nodes: at most the square root
 * of them in one layer, so that as many layers as cards in each come out,
 * about a screen's shape once wrapped.
 */
export function layeredOptionsFor(nodes: number): LayoutOptions {
  return {
    ...layeredLayoutOptions,
    "elk.layered.layering.coffmanGraham.layerBound": String(Math.max(1, Math.ceil(Math.sqrt(nodes)))),
  };
}

export const groupPadding = { top: 48, left: 24, bottom: 24, right: 24 } as const;

/** Schemas with more tables than this get one layered pass per graph. */
export const largeSchemaTables = 200;

/** New tables start this far right of the rightmost existing card. */
export const gapRightOfExisting = 100;

export type PositionMap = Record<string, Point>;

export interface LayoutRequest {
  schema: Schema;
  /** The stored positions (the sidecar's tables). */
  positions: PositionMap;
  /** Every table gets a new position, else only those without one. */
  all: boolean;
}

export type LayoutReply = { positions: PositionMap } | { error: string };

export interface GraphNode {
  id: string;
  width: number;
  height: number;
}

export interface GraphEdge {
  id: string;
  sources: string[];
  targets: string[];
}

/** The part of the engine that layout needs. */
export type LayoutEngine = Pick<ELK, "layout">;

function has(map: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(map, key);
}

/**
 * The part of a schema that layout reads, so that the copy sent to a worker
 * stays small and holds nothing that cannot be copied.
 */
export function layoutSchema(schema: Schema): Schema {
  return {
    tables: schema.tables.map((t) => ({ id: t.id, columns: t.columns.map((c) => ({ name: c.name })) })),
    refs: schema.refs.map((r) => ({ from: { table: r.from.table }, to: { table: r.to.table } })),
    groups: schema.groups.map((g) => ({ tables: [...g.tables] })),
  } as unknown as Schema;
}

/** A layout this close to level, in radians, is left as it is (cards of different heights tilt it a little). */
const levelTolerance = Math.PI / 18;

/**
 * A stress layout turned about its centre so that its longer extent lies
 * across the screen. Stress sets the distances between cards, not the
 * direction they run in: a chain of references came out along a diagonal, a
 * staircase that needs a low zoom to see whole.
 */
export function levelled(points: Map<string, Point>, nodes: readonly GraphNode[]): Map<string, Point> {
  const centres = nodes.map(({ id, width, height }) => {
    const [x, y] = points.get(id) ?? [0, 0];
    return { id, width, height, cx: x + width / 2, cy: y + height / 2 };
  });
  if (centres.length < 2) return points;
  const mx = centres.reduce((a, c) => a + c.cx, 0) / centres.length;
  const my = centres.reduce((a, c) => a + c.cy, 0) / centres.length;
  let sxx = 0;
  let syy = 0;
  let sxy = 0;
  for (const { cx, cy } of centres) {
    sxx += (cx - mx) ** 2;
    syy += (cy - my) ** 2;
    sxy += (cx - mx) * (cy - my);
  }
  // The direction of greatest spread; turned by minus its angle it lies along x.
  const angle = 0.5 * Math.atan2(2 * sxy, sxx - syy);
  if (Math.abs(angle) < levelTolerance) return points;
  const [cos, sin] = [Math.cos(-angle), Math.sin(-angle)];
  const out = new Map(points);
  for (const { id, width, height, cx, cy } of centres) {
    const [dx, dy] = [cx - mx, cy - my];
    out.set(id, [mx + dx * cos - dy * sin - width / 2, my + dx * sin + dy * cos - height / 2]);
  }
  return out;
}

/** One layout of a graph whose root is "root": node id -> top-left corner. */
export async function layoutGraph(
  elk: LayoutEngine,
  nodes: readonly GraphNode[],
  edges: readonly GraphEdge[],
  large: boolean,
): Promise<Map<string, Point>> {
  const children = nodes.map(({ id, width, height }) => ({ id, width, height }));
  const read = (graph: ElkNode) =>
    new Map<string, Point>((graph.children ?? []).map((c) => [c.id, [c.x ?? 0, c.y ?? 0]]));
  const elkEdges: ElkExtendedEdge[] = edges.map(({ id, sources, targets }) => ({
    id,
    sources: [...sources],
    targets: [...targets],
  }));
  if (large) {
    const layoutOptions = layeredOptionsFor(children.length);
    return read(await elk.layout({ id: "root", layoutOptions, children, edges: elkEdges }));
  }
  const start = stressStart(children, edges, Number(stressLayoutOptions["elk.stress.desiredEdgeLength"]));
  const startAt = children.map((c) => {
    const [x, y] = start.get(c.id)!;
    return { ...c, x, y };
  });
  const stressed = levelled(
    read(await elk.layout({ id: "root", layoutOptions: stressLayoutOptions, children: startAt, edges: elkEdges })),
    children,
  );
  const placed = children.map((c) => {
    const [x, y] = stressed.get(c.id) ?? [0, 0];
    return { ...c, x, y };
  });
  return read(await elk.layout({ id: "root", layoutOptions: overlapLayoutOptions, children: placed }));
}

/** A failure's text; the engine throws its own exceptions, whose text sits in the wrapped error. */
export function errorText(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  if (typeof message === "string" && message !== "") return message;
  const wrapped = (error as { g?: { message?: unknown } } | null)?.g?.message;
  return typeof wrapped === "string" && wrapped !== "" ? wrapped : String(error);
}

/** The worker's answer to one request: positions, or the failure's text. */
export async function computeLayout(elk: LayoutEngine, request: LayoutRequest): Promise<LayoutReply> {
  try {
    return { positions: await placeTables(elk, request) };
  } catch (error) {
    return { error: errorText(error) };
  }
}

async function placeTables(elk: LayoutEngine, { schema, positions, all }: LayoutRequest): Promise<PositionMap> {
  const out: PositionMap = Object.create(null);
  const tables: Table[] = schema.tables;
  const wanted = (t: Table) => all || !has(positions, t.id);
  if (!tables.some(wanted)) return out;

  const large = tables.length > largeSchemaTables;
  const nodeOf = new Map<string, GraphNode>();
  tables.forEach((t, i) => {
    if (!nodeOf.has(t.id)) nodeOf.set(t.id, { id: `t${i}`, width: cardWidth, height: cardHeight(t.columns.length) });
  });

  // A table listed by several groups belongs to the first.
  const groupOf = new Map<string, number>();
  const members: { index: number; tables: string[] }[] = [];
  schema.groups.forEach((group, index) => {
    const own = [...new Set(group.tables)].filter((id) => nodeOf.has(id) && !groupOf.has(id));
    if (own.length === 0) return;
    for (const id of own) groupOf.set(id, index);
    members.push({ index, tables: own });
  });

  // Each group on its own, shifted inside its box by the padding.
  const inner = new Map<string, Point>();
  const boxes = new Map<number, GraphNode>();
  for (const { index, tables: ids } of members) {
    const set = new Set(ids);
    const edges: GraphEdge[] = [];
    schema.refs.forEach((ref, r) => {
      if (set.has(ref.from.table) && set.has(ref.to.table)) {
        edges.push({ id: `r${r}`, sources: [nodeOf.get(ref.from.table)!.id], targets: [nodeOf.get(ref.to.table)!.id] });
      }
    });
    const laid = await layoutGraph(
      elk,
      ids.map((id) => nodeOf.get(id)!),
      edges,
      large,
    );
    const at = ids.map((id) => laid.get(nodeOf.get(id)!.id) ?? ([0, 0] as Point));
    const dx = groupPadding.left - Math.min(...at.map((p) => p[0]));
    const dy = groupPadding.top - Math.min(...at.map((p) => p[1]));
    let width = 0;
    let height = 0;
    ids.forEach((id, k) => {
      const node = nodeOf.get(id)!;
      const p: Point = [at[k][0] + dx, at[k][1] + dy];
      inner.set(id, p);
      width = Math.max(width, p[0] + node.width);
      height = Math.max(height, p[1] + node.height);
    });
    boxes.set(index, { id: `g${index}`, width: width + groupPadding.right, height: height + groupPadding.bottom });
  }

  // The top level: group boxes, then the ungrouped tables.
  const representative = (id: string) => {
    const g = groupOf.get(id);
    return g === undefined ? nodeOf.get(id)!.id : `g${g}`;
  };
  const topNodes: GraphNode[] = [...members.map((m) => boxes.get(m.index)!)];
  const seen = new Set<string>();
  for (const t of tables) {
    if (groupOf.has(t.id) || seen.has(t.id)) continue;
    seen.add(t.id);
    topNodes.push(nodeOf.get(t.id)!);
  }
  const topEdges: GraphEdge[] = [];
  schema.refs.forEach((ref, r) => {
    if (!nodeOf.has(ref.from.table) || !nodeOf.has(ref.to.table)) return;
    const source = representative(ref.from.table);
    const target = representative(ref.to.table);
    if (source !== target) topEdges.push({ id: `r${r}`, sources: [source], targets: [target] });
  });
  const top = await layoutGraph(elk, topNodes, topEdges, large);

  const produced: [string, Point][] = [];
  for (const t of tables) {
    if (!wanted(t)) continue;
    const [rx, ry] = top.get(representative(t.id)) ?? [0, 0];
    const [ix, iy] = inner.get(t.id) ?? [0, 0];
    out[t.id] = [rx + ix, ry + iy];
  }
  for (const id of Object.keys(out)) produced.push([id, out[id]]);

  const storedTables = all ? [] : tables.filter((t) => has(positions, t.id));
  if (storedTables.length === 0) {
    for (const [id, [x, y]] of produced) out[id] = [snap(x), snap(y)];
    return out;
  }
  // A new table that references a placed one, or is referenced by it, stands
  // next to it; the rest move as one block beside the existing diagram.
  const cards = new Map<string, Box>();
  for (const t of storedTables) {
    const [x, y] = positions[t.id];
    cards.set(t.id, { x, y, w: cardWidth, h: cardHeight(t.columns.length) });
  }
  const beside = placeBesideNeighbours(schema, new Set(produced.map(([id]) => id)), cards);
  const loose = produced.filter(([id]) => !beside.has(id));
  let shift = 0;
  if (loose.length > 0) {
    const right = Math.max(...[...cards.values()].map((b) => b.x + b.w));
    shift = right + gapRightOfExisting - Math.min(...loose.map(([, p]) => p[0]));
  }
  for (const [id, [x, y]] of produced) {
    const near = beside.get(id);
    out[id] = near ? [snap(near[0]), snap(near[1])] : [snap(x + shift), snap(y)];
  }
  return out;
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Room kept between a new card and the cards around it: across as right of the diagram, down as between grid rows. */
const besideGap = { across: gapRightOfExisting, down: 48 } as const;
/** The view's shape the placement keeps a diagram close to, so that it fits at a readable zoom. */
const viewAspect = 1.6;

/**
 * Places new tables, in schema order as their neighbours get places, next to
 * a table they are joined to by a reference: right of it, below, left or
 * above, on the first spot clear of every card that keeps the diagram's
 * outline closest to the view's shape; when all four are taken, further down.
 * Tables joined to no placed table are left out of the answer.
 */
export function placeBesideNeighbours(
  schema: Schema,
  fresh: ReadonlySet<string>,
  boxes: Map<string, Box>,
): Map<string, Point> {
  const neighbours = new Map<string, string[]>();
  for (const ref of schema.refs) {
    const [a, b] = [ref.from.table, ref.to.table];
    if (a === b) continue;
    for (const [one, other] of [
      [a, b],
      [b, a],
    ]) {
      let list = neighbours.get(one);
      if (!list) neighbours.set(one, (list = []));
      list.push(other);
    }
  }
  const heightOf = new Map(schema.tables.map((t) => [t.id, cardHeight(t.columns.length)]));
  const out = new Map<string, Point>();
  const pending = schema.tables.map((t) => t.id).filter((id, i, ids) => fresh.has(id) && ids.indexOf(id) === i);
  const outline = () => {
    let [x, y, r, b] = [Infinity, Infinity, -Infinity, -Infinity];
    for (const box of boxes.values()) {
      [x, y, r, b] = [Math.min(x, box.x), Math.min(y, box.y), Math.max(r, box.x + box.w), Math.max(b, box.y + box.h)];
    }
    return { x, y, r, b };
  };
  const clear = (c: Box) =>
    [...boxes.values()].every(
      (o) =>
        c.x >= o.x + o.w + besideGap.across / 2 ||
        o.x >= c.x + c.w + besideGap.across / 2 ||
        c.y >= o.y + o.h + besideGap.down / 2 ||
        o.y >= c.y + c.h + besideGap.down / 2,
    );
  for (;;) {
    const at = pending.findIndex((id) => (neighbours.get(id) ?? []).some((n) => boxes.has(n)));
    if (at < 0) return out;
    const [id] = pending.splice(at, 1);
    const anchor = boxes.get((neighbours.get(id) ?? []).find((n) => boxes.has(n))!)!;
    const [w, h] = [cardWidth, heightOf.get(id) ?? cardHeight(1)];
    const candidates: Box[] = [
      { x: anchor.x + anchor.w + besideGap.across, y: anchor.y, w, h },
      { x: anchor.x, y: anchor.y + anchor.h + besideGap.down, w, h },
      { x: anchor.x - besideGap.across - w, y: anchor.y, w, h },
      { x: anchor.x, y: anchor.y - besideGap.down - h, w, h },
    ];
    const { x, y, r, b } = outline();
    const cost = (c: Box) =>
      Math.max((Math.max(r, c.x + c.w) - Math.min(x, c.x)) / viewAspect, Math.max(b, c.y + c.h) - Math.min(y, c.y));
    let best: Box | null = null;
    for (const c of candidates) if (clear(c) && (!best || cost(c) < cost(best))) best = c;
    if (!best) {
      best = { ...candidates[1] };
      while (!clear(best)) best.y += besideGap.down;
    }
    boxes.set(id, best);
    out.set(id, [best.x, best.y]);
  }
}
