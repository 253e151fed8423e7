// Automatic layout: table groups are laid out first, each on its own, then
// placed as boxes among the ungrouped tables, so that a group's members stay
// together in one block. Runs in the layout worker; the engine is passed in so
// that tests can run it in Node.

import type { ELK, ElkExtendedEdge, ElkNode, LayoutOptions } from "elkjs/lib/elk-api";
import type { Schema, Table } from "../dbml/model";
import { cardHeight, cardWidth, snap, type Point } from "../document/picture/geometry";

export const stressLayoutOptions: LayoutOptions = {
  "elk.algorithm": "stress",
  "elk.stress.desiredEdgeLength": "300",
  "elk.spacing.componentComponent": "48",
};

export const overlapLayoutOptions: LayoutOptions = {
  "elk.algorithm": "sporeOverlap",
  "elk.spacing.nodeNode": "48",
  "elk.underlyingLayoutAlgorithm": "fixed",
};

export const layeredLayoutOptions: LayoutOptions = {
  "elk.algorithm": "layered",
  "elk.direction": "RIGHT",
  "elk.spacing.nodeNode": "32",
  "elk.layered.spacing.nodeNodeBetweenLayers": "64",
  "elk.spacing.componentComponent": "48",
};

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
    return read(await elk.layout({ id: "root", layoutOptions: layeredLayoutOptions, children, edges: elkEdges }));
  }
  const stressed = read(
    await elk.layout({ id: "root", layoutOptions: stressLayoutOptions, children, edges: elkEdges }),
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

  // New tables move as one block beside the existing diagram.
  let shift = 0;
  const stored = all ? [] : tables.filter((t) => has(positions, t.id)).map((t) => positions[t.id]);
  if (stored.length > 0 && produced.length > 0) {
    const right = Math.max(...stored.map((p) => p[0] + cardWidth));
    shift = right + gapRightOfExisting - Math.min(...produced.map(([, p]) => p[0]));
  }
  for (const [id, [x, y]] of produced) out[id] = [snap(x + shift), snap(y)];
  return out;
}
