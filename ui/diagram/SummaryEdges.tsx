// The compact mode's counted edges, one per table pair, drawn together beneath
// the cards in one SVG whose box holds them all. The canvas library gives each
// edge an SVG of its own whose drawing overflows its box, and WebKit repaints
// all of such an SVG's drawing at any change inside it: with a large diagram in
// view that was most of each frame of a card drag.

import { EdgeLabelRenderer, getSmoothStepPath, Position, type Node } from "@xyflow/react";
import { memo, useMemo, useRef, type MouseEvent } from "react";
import { cardHeaderHeight, cardWidth } from "../document/picture/geometry";
import { useDrawnBox } from "./drawnBox";
import type { SummaryEdgeSpec } from "./model";

/** The label's box: digits of the library's 10-pixel edge text, with its padding around them. */
const labelDigitWidth = 6;
const labelPadX = 2;
const labelHeight = 20;

interface Placed {
  x: number;
  y: number;
  height: number;
}

interface Ends {
  sx: number;
  sy: number;
  tx: number;
  ty: number;
}

interface SummaryEdgeProps extends Ends {
  id: string;
  label: string | null;
}

/** The library's smooth-step edge from a card's right side to another's left side, with its defaults. */
const smoothStep = ({ sx, sy, tx, ty }: Ends) =>
  getSmoothStepPath({
    sourceX: sx,
    sourceY: sy,
    sourcePosition: Position.Right,
    targetX: tx,
    targetY: ty,
    targetPosition: Position.Left,
  });

const SummaryEdge = memo(function SummaryEdge({ id, label, ...ends }: SummaryEdgeProps) {
  const [path, labelX, labelY] = smoothStep(ends);
  const width = label === null ? 0 : label.length * labelDigitWidth + 2 * labelPadX;
  return (
    <g className="react-flow__edge react-flow__edge-smoothstep" data-id={id}>
      <path className="react-flow__edge-path" d={path} fill="none" />
      {label !== null && (
        <g className="react-flow__edge-textwrapper" transform={`translate(${labelX} ${labelY})`}>
          <rect
            className="react-flow__edge-textbg"
            x={-width / 2}
            y={-labelHeight / 2}
            width={width}
            height={labelHeight}
            rx={2}
            ry={2}
          />
          <text className="react-flow__edge-text" textAnchor="middle" dy="0.3em">
            {label}
          </text>
        </g>
      )}
    </g>
  );
});

/** Whether the box around both cards meets the view, as the library decides for its own edges. */
function inView(a: Placed, b: Placed, view: View): boolean {
  const left = Math.min(a.x, b.x);
  const top = Math.min(a.y, b.y);
  const right = Math.max(a.x, b.x) + cardWidth;
  const bottom = Math.max(a.y + a.height, b.y + b.height);
  return right > view.x && left < view.x2 && bottom > view.y && top < view.y2;
}

interface View {
  x: number;
  y: number;
  x2: number;
  y2: number;
}

/** Room around the cards for the edges' bends and the counts. */
const boxMargin = 64;

function box(cards: Iterable<Placed>): View | null {
  let out: View | null = null;
  for (const { x, y, height } of cards) {
    out = union(out ?? { x, y, x2: x, y2: y }, { x, y, x2: x + cardWidth, y2: y + height });
  }
  return out && { x: out.x - boxMargin, y: out.y - boxMargin, x2: out.x2 + boxMargin, y2: out.y2 + boxMargin };
}

function union(a: View, b: View): View {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), x2: Math.max(a.x2, b.x2), y2: Math.max(a.y2, b.y2) };
}

/** Where the cards stand; the previous map when none moved or changed size (a selection), so that the edges stay as drawn. */
function placedCards(nodes: readonly Node[], previous: Map<string, Placed> | null): Map<string, Placed> {
  const out = new Map<string, Placed>();
  let same = previous !== null;
  for (const node of nodes) {
    if (node.type !== "table") continue;
    const at = { ...node.position, height: node.height ?? cardHeaderHeight };
    out.set(node.id, at);
    if (same) {
      const before = previous!.get(node.id);
      same = !!before && before.x === at.x && before.y === at.y && before.height === at.height;
    }
  }
  return same && out.size === previous!.size ? previous! : out;
}

/** Where an edge starts and ends, or none when a card is missing or the edge is out of view. */
function ends(edge: SummaryEdgeSpec, placed: Map<string, Placed>, view: View): Ends | null {
  const source = placed.get(edge.source);
  const target = placed.get(edge.target);
  if (!source || !target || !inView(source, target, view)) return null;
  const middle = cardHeaderHeight / 2;
  return { sx: source.x + cardWidth, sy: source.y + middle, tx: target.x, ty: target.y + middle };
}

function drawn(edges: readonly SummaryEdgeSpec[], placed: Map<string, Placed>, view: View, labels: boolean) {
  const out = [];
  for (const edge of edges) {
    const at = ends(edge, placed, view);
    if (at) out.push(<SummaryEdge key={edge.id} id={edge.id} {...at} label={labels ? edge.label : null} />);
  }
  return out;
}

interface StillEdgesProps {
  edges: readonly SummaryEdgeSpec[];
  placed: Map<string, Placed>;
  view: View;
  labels: boolean;
}

/**
 * Each edge's path for one placement of the cards, made when first drawn: a
 * pan that leaves the drawn box draws the edges in view again, along the same
 * paths as long as no card moved.
 */
const pathsOf = new WeakMap<Map<string, Placed>, WeakMap<SummaryEdgeSpec, string>>();

function pathOf(edge: SummaryEdgeSpec, placed: Map<string, Placed>, at: Ends): string {
  let paths = pathsOf.get(placed);
  if (!paths) pathsOf.set(placed, (paths = new WeakMap()));
  let path = paths.get(edge);
  if (path === undefined) paths.set(edge, (path = smoothStep(at)[0]));
  return path;
}

// The edges of cards at rest: unchanged while another card is dragged, so a drag's frames skip them.
// Far out, without counts, they are one path: WebKit then paints them at once instead of one by one.
const StillEdges = memo(function StillEdges({ edges, placed, view, labels }: StillEdgesProps) {
  if (labels) return <>{drawn(edges, placed, view, labels)}</>;
  const paths: string[] = [];
  for (const edge of edges) {
    const at = ends(edge, placed, view);
    if (at) paths.push(pathOf(edge, placed, at));
  }
  return (
    <g className="react-flow__edge react-flow__edge-smoothstep">
      <path className="react-flow__edge-path" d={paths.join(" ")} fill="none" />
    </g>
  );
});

// A right-click on a counted edge opens no menu of the system's, like one on any other edge.
const noMenu = (event: MouseEvent) => event.preventDefault();

export interface SummaryEdgesProps {
  edges: readonly SummaryEdgeSpec[];
  /** The nodes from the document. */
  stored: readonly Node[];
  /** The nodes as shown: a dragged card at its moving position, the rest as stored. */
  nodes: readonly Node[];
  /** Far out the counts would be a pixel high and are left out. */
  labels: boolean;
}

export function SummaryEdges({ edges, stored, nodes, labels }: SummaryEdgesProps) {
  // Culled to the drawn box, not the view: a pan redraws them only when it leaves the box.
  const view = useDrawnBox();
  const lastPlaced = useRef<Map<string, Placed> | null>(null);
  const placed = useMemo(() => (lastPlaced.current = placedCards(stored, lastPlaced.current)), [stored]);
  const byCard = useMemo(() => {
    const out = new Map<string, SummaryEdgeSpec[]>();
    for (const edge of edges) {
      for (const end of new Set([edge.source, edge.target])) {
        let list = out.get(end);
        if (!list) out.set(end, (list = []));
        list.push(edge);
      }
    }
    return out;
  }, [edges]);
  // The cards away from their stored place: the one being dragged.
  const moving = useMemo(() => {
    const out = new Map<string, Placed>();
    if (nodes === stored) return out;
    nodes.forEach((node, i) => {
      if (node !== stored[i] && node.type === "table")
        out.set(node.id, { ...node.position, height: node.height ?? cardHeaderHeight });
    });
    return out;
  }, [nodes, stored]);
  const movingIds = [...moving.keys()].join("\n");
  const { still, moved } = useMemo(() => {
    if (movingIds === "") return { still: edges, moved: [] };
    const ids = new Set(movingIds.split("\n"));
    const movedEdges = new Set<SummaryEdgeSpec>();
    for (const id of ids) for (const edge of byCard.get(id) ?? []) movedEdges.add(edge);
    return { still: edges.filter((e) => !movedEdges.has(e)), moved: [...movedEdges] };
  }, [edges, byCard, movingIds]);
  const current = useMemo(() => {
    if (moving.size === 0) return placed;
    const out = new Map<string, Placed>();
    for (const edge of moved) {
      for (const end of [edge.source, edge.target]) {
        const at = moving.get(end) ?? placed.get(end);
        if (at) out.set(end, at);
      }
    }
    return out;
  }, [placed, moving, moved]);
  const stillBox = useMemo(() => box(placed.values()), [placed]);
  if (edges.length === 0 || !view || !stillBox) return null;
  // Nothing may be drawn outside the box (see above): it holds every card, a dragged one included.
  const { x, y, x2, y2 } = moving.size === 0 ? stillBox : union(stillBox, box(moving.values())!);
  return (
    <EdgeLabelRenderer>
      <svg className="summary-edges" style={{ left: x, top: y, width: x2 - x, height: y2 - y }} onContextMenu={noMenu}>
        <g transform={`translate(${-x} ${-y})`}>
          <StillEdges edges={still} placed={placed} view={view} labels={labels} />
          {drawn(moved, current, view, labels)}
        </g>
      </svg>
    </EdgeLabelRenderer>
  );
}
