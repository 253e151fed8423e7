// What the diagram draws, as pure functions of the document: the crow's-foot
// marks of a reference, the canvas's nodes and edges, and where new cards go.

import { Position } from "@xyflow/system";
import type { Diagnostic, Endpoint, Schema, Table } from "../dbml/model";
import {
  cardHeaderHeight,
  cardHeight,
  cardRowHeight,
  cardWidth,
  paintColor,
  type Point,
} from "../document/picture/geometry";
import { refMarkerEnds, type MarkerName } from "../document/picture/markers";
import type { InferredRef } from "../ai/pelk/judgements";

export { refMarkerEnds, type MarkerName };

// ---- crow's-foot marks ----

export const markerNames: readonly MarkerName[] = ["zero-one", "one", "zero-many"];

export function markerId(name: MarkerName, selected = false): string {
  return `crow-${name}${selected ? "-selected" : ""}`;
}

// ---- diagnostics per table ----

export interface DiagnosticCounts {
  error: number;
  warning: number;
}

export function diagnosticCounts(diagnostics: readonly Diagnostic[]): Map<string, DiagnosticCounts> {
  const counts = new Map<string, DiagnosticCounts>();
  for (const d of diagnostics) {
    if (d.table == null || (d.severity !== "error" && d.severity !== "warning")) continue;
    let entry = counts.get(d.table);
    if (!entry) counts.set(d.table, (entry = { error: 0, warning: 0 }));
    entry[d.severity] += 1;
  }
  return counts;
}

// ---- nodes ----

export interface CardData extends Record<string, unknown> {
  table: Table;
  compact: boolean;
  counts: DiagnosticCounts | null;
}

export interface GroupAreaData extends Record<string, unknown> {
  name: string;
  /** Only a colour that may be painted; see paintColor. */
  color: string | null;
}

export interface HandleSpec {
  id: string | null;
  type: "source" | "target";
  position: Position;
  x: number;
  y: number;
  width: number;
  height: number;
}

interface NodeBaseSpec {
  id: string;
  position: { x: number; y: number };
  width: number;
  height: number;
  measured: { width: number; height: number };
}

export interface CardNode extends NodeBaseSpec {
  type: "table";
  data: CardData;
  handles: HandleSpec[];
  selected: boolean;
  /** Where the card is drawn, the same as `position`; see `cardPlace`. */
  style: CardPlace;
}

export interface CardPlace {
  marginLeft: number;
  marginTop: number;
}

/**
 * A card is drawn at its position by margins in a grid cell it shares with
 * every other card (see the stylesheet), not by the canvas's transform: in
 * WebKit a transformed or positioned element is a layer of its own, and a
 * pan walked a thousand cards' layers (and their handles') at every frame.
 */
export function cardPlace({ x, y }: { x: number; y: number }): CardPlace {
  return { marginLeft: x, marginTop: y };
}

export interface GroupAreaNode extends NodeBaseSpec {
  type: "groupArea";
  data: GroupAreaData;
  selectable: false;
  draggable: false;
  zIndex: number;
}

export type DiagramNode = CardNode | GroupAreaNode;

/** Margins of a group's area around its member cards. */
export const groupAreaMargin = { left: 24, top: 48, right: 24, bottom: 24 } as const;

export type Positions = Record<string, Point>;

function ownPosition(positions: Positions, id: string): Point | undefined {
  return Object.prototype.hasOwnProperty.call(positions, id) ? positions[id] : undefined;
}

/** Handles at fixed points, so that the canvas never measures a card. */
export function cardHandles(table: Table, compact: boolean): HandleSpec[] {
  const handles: HandleSpec[] = [];
  const pair = (id: string | null, y: number) => {
    handles.push({ id, type: "target", position: Position.Left, x: 0, y, width: 0, height: 0 });
    handles.push({ id, type: "source", position: Position.Right, x: cardWidth, y, width: 0, height: 0 });
  };
  const middleOfHeader = cardHeaderHeight / 2;
  pair(null, middleOfHeader);
  table.columns.forEach((column, i) =>
    pair(column.name, compact ? middleOfHeader : cardHeaderHeight + cardRowHeight * i + cardRowHeight / 2),
  );
  return handles;
}

export interface NodeInput {
  schema: Schema;
  positions: Positions;
  visible: ReadonlySet<string>;
  compact: boolean;
  selectedTableId: string | null;
  counts: ReadonlyMap<string, DiagnosticCounts>;
}

const sameCounts = (a: DiagnosticCounts | null, b: DiagnosticCounts | null) =>
  a === b || (a !== null && b !== null && a.error === b.error && a.warning === b.warning);

/**
 * Keeps node objects alive while what they show stays the same, so that a
 * change to one card (a selection, a move) hands the canvas one new node and
 * leaves the rest as they were: the canvas library then takes up and redraws
 * only that one, whatever the size of the schema.
 */
export class DiagramNodeCache {
  private cards = new Map<string, CardNode>();
  private areas = new Map<string, GroupAreaNode>();
  private last: DiagramNode[] = [];

  card(table: Table, at: Point, compact: boolean, counts: DiagnosticCounts | null, selected: boolean): CardNode {
    const prev = this.cards.get(table.id);
    if (
      prev &&
      prev.data.table === table &&
      prev.data.compact === compact &&
      sameCounts(prev.data.counts, counts) &&
      prev.position.x === at[0] &&
      prev.position.y === at[1] &&
      prev.selected === selected
    ) {
      return prev;
    }
    const sameData =
      prev && prev.data.table === table && prev.data.compact === compact && sameCounts(prev.data.counts, counts);
    const height = cardHeight(table.columns.length, compact);
    const card: CardNode = {
      id: table.id,
      type: "table",
      data: sameData ? prev.data : { table, compact, counts },
      position: { x: at[0], y: at[1] },
      width: cardWidth,
      height,
      measured: { width: cardWidth, height },
      handles: sameData ? prev.handles : cardHandles(table, compact),
      selected,
      style: cardPlace({ x: at[0], y: at[1] }),
    };
    this.cards.set(table.id, card);
    return card;
  }

  area(area: GroupAreaNode): GroupAreaNode {
    const prev = this.areas.get(area.id);
    if (
      prev &&
      prev.data.name === area.data.name &&
      prev.data.color === area.data.color &&
      prev.position.x === area.position.x &&
      prev.position.y === area.position.y &&
      prev.width === area.width &&
      prev.height === area.height
    ) {
      return prev;
    }
    this.areas.set(area.id, area);
    return area;
  }

  /** The list as before when it holds the same nodes, so that an unchanged diagram is not handed over again. */
  list(nodes: DiagramNode[]): DiagramNode[] {
    const last = this.last;
    if (nodes.length === last.length && nodes.every((n, i) => n === last[i])) return last;
    this.last = nodes;
    // Nodes of tables and groups no longer shown are let go.
    const kept = new Set(nodes.map((n) => n.id));
    for (const id of this.cards.keys()) if (!kept.has(id)) this.cards.delete(id);
    for (const id of this.areas.keys()) if (!kept.has(id)) this.areas.delete(id);
    return nodes;
  }
}

/** Group areas (in group order) beneath the cards (in table order). */
export function diagramNodes(input: NodeInput, cache = new DiagramNodeCache()): DiagramNode[] {
  const { schema, positions, visible, compact, selectedTableId, counts } = input;
  const cards: CardNode[] = [];
  const cardById = new Map<string, CardNode>();
  for (const table of schema.tables) {
    if (!visible.has(table.id) || cardById.has(table.id)) continue;
    const at = ownPosition(positions, table.id);
    if (!at) continue;
    const card = cache.card(table, at, compact, counts.get(table.id) ?? null, table.id === selectedTableId);
    cards.push(card);
    cardById.set(table.id, card);
  }
  const areas: GroupAreaNode[] = [];
  schema.groups.forEach((group, index) => {
    let left = Infinity;
    let top = Infinity;
    let right = -Infinity;
    let bottom = -Infinity;
    for (const id of group.tables) {
      const card = cardById.get(id);
      if (!card) continue;
      left = Math.min(left, card.position.x);
      top = Math.min(top, card.position.y);
      right = Math.max(right, card.position.x + cardWidth);
      bottom = Math.max(bottom, card.position.y + card.height);
    }
    if (left === Infinity) return;
    const x = left - groupAreaMargin.left;
    const y = top - groupAreaMargin.top;
    const width = right + groupAreaMargin.right - x;
    const height = bottom + groupAreaMargin.bottom - y;
    areas.push(
      cache.area({
        id: `group:${index}`,
        type: "groupArea",
        data: { name: group.name, color: paintColor(group.color) ?? null },
        position: { x, y },
        width,
        height,
        measured: { width, height },
        selectable: false,
        draggable: false,
        zIndex: -1,
      }),
    );
  });
  return cache.list([...areas, ...cards]);
}

// ---- edges ----

export type { InferredRef } from "../ai/pelk/judgements";

export interface RefEdgeData extends Record<string, unknown> {
  refId?: string;
  inferred?: true;
}

export interface RefEdgeSpec {
  id: string;
  type: "ref";
  source: string;
  target: string;
  sourceHandle: string | null;
  targetHandle: string | null;
  markerStart?: string;
  markerEnd?: string;
  selectable: boolean;
  selected?: boolean;
  data: RefEdgeData;
}

export interface SummaryEdgeSpec {
  id: string;
  type: "smoothstep";
  source: string;
  target: string;
  sourceHandle: null;
  targetHandle: null;
  label: string;
  selectable: false;
  /** Not selectable, so no invisible hit path is drawn beside it. */
  interactionWidth: 0;
  data: { aggregate: true };
}

export type DiagramEdge = RefEdgeSpec | SummaryEdgeSpec;

export interface EdgeInput {
  schema: Schema;
  /** Ids of the tables that have a card on the canvas. */
  onCanvas: ReadonlySet<string>;
  compact: boolean;
  stale: boolean;
  selectedRefId: string | null;
  inferredRefs: readonly InferredRef[];
}

function hasColumn(table: Table | undefined, column: string | undefined): boolean {
  return column !== undefined && table !== undefined && table.columns.some((c) => c.name === column);
}

/** Reference edges (or summary edges in compact mode), then inferred ones. */
export function diagramEdges(input: EdgeInput): DiagramEdge[] {
  const { schema, onCanvas, compact, stale, selectedRefId } = input;
  const tables = new Map<string, Table>();
  for (const t of schema.tables) if (!tables.has(t.id)) tables.set(t.id, t);
  const drawn = (ref: { from: Endpoint; to: Endpoint }) => onCanvas.has(ref.from.table) && onCanvas.has(ref.to.table);
  const edges: DiagramEdge[] = [];
  if (compact) {
    const pairs = new Map<string, SummaryEdgeSpec>();
    for (const ref of schema.refs) {
      if (!drawn(ref)) continue;
      const key = `summary:${JSON.stringify([ref.from.table, ref.to.table].sort())}`;
      const existing = pairs.get(key);
      if (existing) {
        existing.label = String(Number(existing.label) + 1);
        continue;
      }
      const edge: SummaryEdgeSpec = {
        id: key,
        type: "smoothstep",
        source: ref.from.table,
        target: ref.to.table,
        sourceHandle: null,
        targetHandle: null,
        label: "1",
        selectable: false,
        interactionWidth: 0,
        data: { aggregate: true },
      };
      pairs.set(key, edge);
      edges.push(edge);
    }
  } else {
    for (const ref of schema.refs) {
      if (!drawn(ref)) continue;
      const fromTable = tables.get(ref.from.table);
      const toTable = tables.get(ref.to.table);
      const selected = ref.id === selectedRefId;
      const [start, end] = refMarkerEnds(ref, schema);
      ref.from.columns.forEach((fromColumn, i) => {
        const toColumn = ref.to.columns[i];
        if (!hasColumn(fromTable, fromColumn) || !hasColumn(toTable, toColumn)) return;
        edges.push({
          id: `${ref.id}:${i}`,
          type: "ref",
          source: ref.from.table,
          target: ref.to.table,
          sourceHandle: fromColumn,
          targetHandle: toColumn,
          markerStart: markerId(start, selected),
          markerEnd: markerId(end, selected),
          selectable: true,
          selected,
          data: { refId: ref.id },
        });
      });
    }
  }
  if (!stale) {
    for (const inferred of input.inferredRefs) {
      if (!drawn(inferred)) continue;
      const fromColumn = inferred.from.columns[0];
      const toColumn = inferred.to.columns[0];
      if (
        !compact &&
        (!hasColumn(tables.get(inferred.from.table), fromColumn) || !hasColumn(tables.get(inferred.to.table), toColumn))
      ) {
        continue;
      }
      edges.push({
        id: inferred.id,
        type: "ref",
        source: inferred.from.table,
        target: inferred.to.table,
        sourceHandle: compact ? null : fromColumn,
        targetHandle: compact ? null : toColumn,
        selectable: false,
        data: { inferred: true },
      });
    }
  }
  return edges;
}

// ---- drawing references ----

export interface ConnectionEnds {
  source: string;
  sourceHandle: string | null;
  target: string;
  targetHandle: string | null;
}

/**
 * The reference a completed connection drag adds: always from the column
 * where the drag began to the other end's column, whichever kinds of handle
 * the canvas reports at either end; none when the other end has no column
 * or is the same column (its left and right handles joined).
 */
export function referenceFromConnection(
  start: { table: string; column: string } | null,
  connection: ConnectionEnds,
): { from: Endpoint; to: Endpoint } | null {
  if (!start) return null;
  const sourceIsStart = connection.source === start.table && connection.sourceHandle === start.column;
  const targetIsStart = connection.target === start.table && connection.targetHandle === start.column;
  if (sourceIsStart && targetIsStart) return null;
  const other = sourceIsStart
    ? { table: connection.target, column: connection.targetHandle }
    : targetIsStart
      ? { table: connection.source, column: connection.sourceHandle }
      : null;
  if (!other?.column) return null;
  return { from: { table: start.table, columns: [start.column] }, to: { table: other.table, columns: [other.column] } };
}

// ---- placing cards ----

/** Tables from this many up are placed on a grid at once instead of by the layout worker. */
export const gridPlacementThreshold = 100;
const gridGapRight = 48;
const gridColumnPitch = cardWidth + 48;
const gridRowGap = 64;

/** Grid positions for the tables that have none, right of every stored card. */
export function gridPlacement(schema: Schema, positions: Positions): Positions {
  const unplaced = schema.tables.filter((t) => !ownPosition(positions, t.id));
  const out: Positions = Object.create(null);
  if (unplaced.length === 0) return out;
  let left = -Infinity;
  for (const key of Object.keys(positions)) left = Math.max(left, positions[key][0] + cardWidth + gridGapRight);
  if (!(left > 0)) left = 0;
  const columns = Math.ceil(Math.sqrt(unplaced.length));
  const pitch = Math.max(...unplaced.map((t) => cardHeight(t.columns.length))) + gridRowGap;
  unplaced.forEach((table, k) => {
    out[table.id] = [left + (k % columns) * gridColumnPitch, Math.floor(k / columns) * pitch];
  });
  return out;
}

/** "table_" followed by the smallest n from 1 that names no table. */
export function nextTableName(schema: Schema): string {
  const ids = new Set(schema.tables.map((t) => t.id));
  let n = 1;
  while (ids.has(`table_${n}`)) n++;
  return `table_${n}`;
}

const newCardMargin = 24;
const newCardStep = 80;
const newCardOverlapWidth = cardWidth + newCardMargin;

/** Moves a new one-column card down until it overlaps no stored card. */
export function freeSpotBelow(start: Point, schema: Schema, positions: Positions): Point {
  const [x] = start;
  let y = start[1];
  const placed = schema.tables.flatMap((t) => {
    const at = ownPosition(positions, t.id);
    return at ? [{ at, height: cardHeight(t.columns.length) }] : [];
  });
  const newHeight = cardHeight(1) + newCardMargin;
  const overlaps = () =>
    placed.some(
      ({ at: [px, py], height }) =>
        Math.abs(px - x) < newCardOverlapWidth && y < py + height + newCardMargin && y + newHeight > py,
    );
  while (overlaps()) y += newCardStep;
  return [x, y];
}

/** Where an added table starts when no point was double-clicked: right of the selected card. */
export const besideSelectedGap = 48;
