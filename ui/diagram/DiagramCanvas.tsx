// The diagram pane: the active document's last valid schema as cards, group
// areas and reference edges, and the diagram's edits (moving, adding,
// renaming and deleting tables, drawing and changing references).

import {
  Background,
  BackgroundVariant,
  ConnectionMode,
  Controls,
  ReactFlow,
  useReactFlow,
  useViewportStore,
  type Edge,
  type Node,
} from "@xyflow/react";
import { useEffect, useLayoutEffect, useMemo, useRef, type RefObject } from "react";
import { judgements } from "../ai/pelk/judgements";
import { isStale, useDocumentStore } from "../document/documentStore";
import { useDocumentValue } from "../document/tabsStore";
import { DiagramOverlays } from "./DiagramOverlays";
import { useDrawnBox } from "./drawnBox";
import { diagramEdgeTypes, diagramNodeTypes } from "./diagramTypes";
import { diagramEdges, gridPlacementThreshold, type SummaryEdgeSpec } from "./model";
import { usePlacement, usePlacementRequests } from "./placement";
import { EdgeMarkers } from "./RefEdge";
import { SummaryEdges } from "./SummaryEdges";
import { useCanvasEditing } from "./useCanvasEditing";
import { useCardNodes } from "./useCardNodes";
import { useMovingPane } from "./movingPane";
import { measureDeferredTitles } from "./titleFit";
import { largeSchemaZoom, useViewportRules } from "./useViewportRules";

export { fitDelayMs } from "./useViewportRules";

export interface DiagramProps {
  /** Counters kept by the host; every change of value is one request. */
  addTableRequest: number;
  layoutRequest: number;
  fitRequest: number;
  onSelectTable: (tableId: string) => void;
}

/** Below this zoom, cards shrink to their headers and references collapse per table pair. */
export const compactZoom = 0.5;

/**
 * Below this zoom the cards' text is a few pixels high and the background's
 * dots would be closer than six pixels: cards are drawn as plain boxes and
 * the dots are left out, which keeps each frame cheap with a whole large
 * diagram in view.
 */
export const farOutZoom = 0.25;

const snapGrid: [number, number] = [8, 8];

/** Marks the frame that first shows cards on the page's timeline, where the benchmarks read it. */
let firstCardsMarked = false;
function useFirstCardsMark(shown: boolean) {
  useEffect(() => {
    if (!shown || firstCardsMarked) return;
    firstCardsMarked = true;
    requestAnimationFrame(() => performance.mark("diagram-first-cards"));
  }, [shown]);
}
const proOptions = { hideAttribution: true };

/**
 * Whether every node lies inside the view. The library's culling asks each
 * frame of a drag which nodes and edges are in view; with all of them in view
 * the answer is all of them, so it is left out then.
 */
function useAllInView(nodes: readonly Node[]): boolean {
  const bounds = useMemo(() => {
    if (nodes.length === 0) return null;
    const box = { x: Infinity, y: Infinity, x2: -Infinity, y2: -Infinity };
    for (const { position, width = 0, height = 0 } of nodes) {
      box.x = Math.min(box.x, position.x);
      box.y = Math.min(box.y, position.y);
      box.x2 = Math.max(box.x2, position.x + width);
      box.y2 = Math.max(box.y2, position.y + height);
    }
    return box;
  }, [nodes]);
  return useViewportStore((s) => {
    if (!bounds || !s.width || !s.height) return false;
    const [x, y, zoom] = s.transform;
    return (
      bounds.x * zoom + x >= 0 &&
      bounds.y * zoom + y >= 0 &&
      bounds.x2 * zoom + x <= s.width &&
      bounds.y2 * zoom + y <= s.height
    );
  });
}

/**
 * The drawn box (the part of the diagram in view and a margin around it, see
 * `useDrawnBox`) as the CSS variables `--edge-box-x`, `--edge-box-y`,
 * `--edge-box-width` and `--edge-box-height` of the edges' container. The
 * canvas library draws each edge in an SVG of its own whose drawing
 * overflows its box; the stylesheet gives each such SVG this box instead.
 * WebKit otherwise keeps, per edge, a backing of everything the edge spans:
 * at full-card zoom a large diagram's edges took gigabytes and seconds of
 * painting at a click.
 *
 * Custom properties are inherited, so each write restyles the element's
 * whole subtree: they go on the edges' own container, not on one that holds
 * the cards too, and change only when the drawn box does. Written at every
 * frame of a pan on the diagram's root, they restyled every card each frame.
 */
function EdgeViewBox({ container }: { container: RefObject<HTMLDivElement | null> }) {
  const box = useDrawnBox();
  useLayoutEffect(() => {
    const style = container.current?.querySelector<HTMLElement>(".react-flow__edges")?.style;
    if (!style || !box) return;
    style.setProperty("--edge-box-x", `${box.x}px`);
    style.setProperty("--edge-box-y", `${box.y}px`);
    style.setProperty("--edge-box-width", `${box.x2 - box.x}px`);
    style.setProperty("--edge-box-height", `${box.y2 - box.y}px`);
  }, [container, box]);
  return null;
}

export function DiagramCanvas({ addTableRequest, layoutRequest, fitRequest, onSelectTable }: DiagramProps) {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const stale = useDocumentStore(isStale);
  const { inferredRefs } = useDocumentValue(judgements);
  const compact = useViewportStore((s) => s.transform[2] < compactZoom);
  const farOut = useViewportStore((s) => s.transform[2] < farOutZoom);
  const flow = useReactFlow();
  const container = useRef<HTMLDivElement>(null);

  const { nodes, storedNodes, onCanvas, ...dragging } = useCardNodes(compact);
  const allInView = useAllInView(storedNodes);
  // Compact cards are a header each: keeping all of them costs less than the
  // library's culling, which at every frame of a pan tests every node against
  // the view and mounts and unmounts the cards at its edge. Full cards are
  // culled unless all are in view.
  const culled = !compact && !allInView;
  useFirstCardsMark(onCanvas.size > 0);
  const { placement, layoutError, layoutRevision, layoutSince } = usePlacement();
  const addTableAt = usePlacementRequests(placement, { layoutRequest, addTableRequest, container, flow });
  const editing = useCanvasEditing({ container, flow, nodes, onSelectTable, addTableAt });
  useViewportRules({ fitRequest, layoutRevision, connecting: editing.isConnecting, onSwitch: editing.clearRef });
  useMovingPane(container);
  // Cards drawn far out have titles that were not laid out to measure.
  useEffect(() => {
    if (!farOut) measureDeferredTitles();
  }, [farOut]);

  // The counted edges of compact mode are drawn by the canvas itself; the library draws the rest.
  const { flowEdges, summaryEdges } = useMemo(() => {
    const all = diagramEdges({
      schema,
      onCanvas,
      compact,
      stale,
      selectedRefId: editing.selectedRef,
      inferredRefs,
    });
    const summaries: SummaryEdgeSpec[] = [];
    const others: Edge[] = [];
    for (const edge of all) {
      if (edge.type === "smoothstep") summaries.push(edge);
      else others.push(edge as unknown as Edge);
    }
    return { flowEdges: others, summaryEdges: summaries };
  }, [schema, onCanvas, compact, stale, editing.selectedRef, inferredRefs]);

  const defaultViewport = useMemo(
    () => ({
      x: 0,
      y: 0,
      zoom: useDocumentStore.getState().lastGoodSchema.tables.length >= gridPlacementThreshold ? largeSchemaZoom : 1,
    }),
    [],
  );

  return (
    <div
      className={`diagram${compact ? " compact" : ""}${farOut ? " far-out" : ""}`}
      ref={container}
      {...editing.containerHandlers}
    >
      <EdgeMarkers />
      <ReactFlow
        nodes={nodes}
        edges={flowEdges}
        nodeTypes={diagramNodeTypes}
        edgeTypes={diagramEdgeTypes}
        {...dragging}
        {...editing.flowHandlers}
        defaultViewport={defaultViewport}
        minZoom={0.02}
        maxZoom={2}
        panOnScroll
        zoomOnScroll={false}
        zoomActivationKeyCode="Meta"
        zoomOnDoubleClick={false}
        nodesDraggable={!stale}
        nodesConnectable={!stale}
        snapToGrid
        snapGrid={snapGrid}
        connectionMode={ConnectionMode.Loose}
        edgesReconnectable={false}
        deleteKeyCode={null}
        selectionKeyCode={null}
        multiSelectionKeyCode={null}
        onlyRenderVisibleElements={culled}
        elevateEdgesOnSelect
        proOptions={proOptions}
      >
        <EdgeViewBox container={container} />
        <SummaryEdges edges={summaryEdges} stored={storedNodes} nodes={nodes} labels={!farOut} />
        {!farOut && <Background variant={BackgroundVariant.Dots} gap={24} size={1} />}
        <Controls showInteractive={false} />
      </ReactFlow>
      <DiagramOverlays
        layoutSince={layoutSince}
        layoutError={layoutError}
        edgeMenu={editing.edgeMenu}
        chooseCardinality={editing.chooseCardinality}
      />
    </div>
  );
}
