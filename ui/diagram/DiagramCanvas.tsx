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
} from "@xyflow/react";
import { useEffect, useMemo, useRef } from "react";
import { isStale, useDocumentStore } from "../document/documentStore";
import { DiagramOverlays } from "./DiagramOverlays";
import { diagramEdgeTypes, diagramNodeTypes } from "./diagramTypes";
import { diagramEdges, gridPlacementThreshold, type InferredRef } from "./model";
import { usePlacement, usePlacementRequests } from "./placement";
import { EdgeMarkers } from "./RefEdge";
import { useCanvasEditing } from "./useCanvasEditing";
import { useCardNodes } from "./useCardNodes";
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

export function DiagramCanvas({ addTableRequest, layoutRequest, fitRequest, onSelectTable }: DiagramProps) {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const stale = useDocumentStore(isStale);
  const inferredRefs = useDocumentStore((s) => s.inferredRefs) as InferredRef[];
  const compact = useViewportStore((s) => s.transform[2] < compactZoom);
  const farOut = useViewportStore((s) => s.transform[2] < farOutZoom);
  const flow = useReactFlow();
  const container = useRef<HTMLDivElement>(null);

  const { nodes, onCanvas, ...dragging } = useCardNodes(compact);
  useFirstCardsMark(onCanvas.size > 0);
  const { placement, layoutError, layoutRevision } = usePlacement();
  const addTableAt = usePlacementRequests(placement, { layoutRequest, addTableRequest, container, flow });
  const editing = useCanvasEditing({ container, flow, nodes, onSelectTable, addTableAt });
  useViewportRules({ fitRequest, layoutRevision, connecting: editing.isConnecting, onSwitch: editing.clearRef });

  const edges = useMemo(
    () =>
      diagramEdges({
        schema,
        onCanvas,
        compact,
        stale,
        selectedRefId: editing.selectedRef,
        inferredRefs,
      }) as unknown as Edge[],
    [schema, onCanvas, compact, stale, editing.selectedRef, inferredRefs],
  );

  const defaultViewport = useMemo(
    () => ({
      x: 0,
      y: 0,
      zoom: useDocumentStore.getState().lastGoodSchema.tables.length >= gridPlacementThreshold ? largeSchemaZoom : 1,
    }),
    [],
  );

  return (
    <div className={farOut ? "diagram far-out" : "diagram"} ref={container} {...editing.containerHandlers}>
      <EdgeMarkers />
      <ReactFlow
        nodes={nodes}
        edges={edges}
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
        onlyRenderVisibleElements
        elevateEdgesOnSelect
        proOptions={proOptions}
      >
        {!farOut && <Background variant={BackgroundVariant.Dots} gap={24} size={1} />}
        <Controls showInteractive={false} />
      </ReactFlow>
      <DiagramOverlays
        layoutError={layoutError}
        edgeMenu={editing.edgeMenu}
        chooseCardinality={editing.chooseCardinality}
      />
    </div>
  );
}
