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
  type Connection,
  type Edge,
  type Node,
  type NodeChangeset,
  type OnConnectStartParams,
  type Viewport,
} from "@xyflow/react";
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent as ReactMouseEvent,
} from "react";
import type { Cardinality } from "../document/dbml/model";
import { hasKey } from "../document/dbml/sidecar";
import { isStale, useDocumentStore } from "../document/documentStore";
import { setTabUi, useTabsStore } from "../document/tabsStore";
import { useStore } from "zustand";
import { diagramEdgeTypes, diagramNodeTypes } from "./diagramTypes";
import { snap, type Point } from "../document/picture/geometry";
import {
  CardDataCache,
  diagnosticCounts,
  diagramEdges,
  diagramNodes,
  gridPlacementThreshold,
  referenceFromConnection,
  visibleTableIds,
  type InferredRef,
} from "./model";
import { createPlacement } from "./placement";
import { EdgeMarkers } from "./RefEdge";

export interface DiagramProps {
  /** Counters kept by the host; every change of value is one request. */
  addTableRequest: number;
  layoutRequest: number;
  fitRequest: number;
  onSelectTable: (tableId: string) => void;
}

/** Below this zoom, cards shrink to their headers and references collapse per table pair. */
export const compactZoom = 0.5;
/** Each fit waits this long; a newer run of the same rule cancels a waiting one. */
export const fitDelayMs = 80;
const fitPadding = 0.18;
const navigationPadding = 0.5;
const largeSchemaZoom = 0.4;

const cardinalities: Cardinality[] = ["n-1", "1-n", "1-1", "n-n"];
const snapGrid: [number, number] = [8, 8];
const proOptions = { hideAttribution: true };

interface EdgeMenu {
  ref: string;
  x: number;
  y: number;
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target.isContentEditable ||
    target.tagName === "INPUT" ||
    target.tagName === "TEXTAREA" ||
    target.tagName === "SELECT"
  );
}

function storedViewport(documentId: number): Viewport | undefined {
  const tab = useTabsStore.getState().tabs.find((t) => t.id === documentId);
  const value = tab?.ui.get("viewport") as Viewport | undefined;
  return value && typeof value.zoom === "number" ? value : undefined;
}

/** Copies pointer moves of dragged cards into the nodes shown, ignoring selection (the store owns it). */
function applyMoves(nodes: Node[], changes: NodeChangeset<Node>): Node[] {
  const moves = new Map<string, { position?: { x: number; y: number }; dragging?: boolean }>();
  for (const change of changes) {
    if (change.type === "position") moves.set(change.id, { position: change.position, dragging: change.dragging });
  }
  if (moves.size === 0) return nodes;
  return nodes.map((node) => {
    const move = moves.get(node.id);
    if (!move) return node;
    return { ...node, position: move.position ?? node.position, dragging: move.dragging };
  });
}

export function DiagramCanvas({ addTableRequest, layoutRequest, fitRequest, onSelectTable }: DiagramProps) {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const sidecar = useDocumentStore((s) => s.sidecar);
  const stale = useDocumentStore(isStale);
  const selectedTableId = useDocumentStore((s) => s.selectedTableId);
  const diagnostics = useDocumentStore((s) => s.diagnostics);
  const focus = useDocumentStore((s) => s.focus);
  const activeView = useDocumentStore((s) => s.activeView);
  const navigation = useDocumentStore((s) => s.navigation);
  const inferredRefs = useDocumentStore((s) => s.inferredRefs) as InferredRef[];
  const documentId = useDocumentStore((s) => s.documentId);
  const compact = useViewportStore((s) => s.transform[2] < compactZoom);
  const flow = useReactFlow();

  const container = useRef<HTMLDivElement>(null);
  const [selectedRef, setSelectedRef] = useState<string | null>(null);
  const [edgeMenu, setEdgeMenu] = useState<EdgeMenu | null>(null);
  const connectionStart = useRef<{ table: string; column: string } | null>(null);
  const connecting = useRef(false);
  const [placement] = useState(createPlacement);
  const layoutError = useStore(placement, (s) => s.layoutError);
  const layoutRevision = useStore(placement, (s) => s.layoutRevision);

  // ---- what is drawn ----

  const view = activeView !== null && hasKey(sidecar.views, activeView) ? sidecar.views[activeView] : null;
  const visible = useMemo(
    () => visibleTableIds(schema, selectedTableId, focus, view),
    [schema, selectedTableId, focus, view],
  );
  const counts = useMemo(() => diagnosticCounts(diagnostics), [diagnostics]);
  const cache = useRef(new CardDataCache());
  const derivedNodes = useMemo(
    () =>
      diagramNodes(
        { schema, positions: sidecar.tables, visible, compact, selectedTableId, counts },
        cache.current,
      ) as unknown as Node[],
    [schema, sidecar.tables, visible, compact, selectedTableId, counts],
  );
  // While a card is dragged the canvas shows its moving position; any change
  // of the document replaces it with the stored one.
  const [moved, setMoved] = useState<{ base: Node[]; nodes: Node[] }>({ base: derivedNodes, nodes: derivedNodes });
  const nodes = moved.base === derivedNodes ? moved.nodes : derivedNodes;
  const latestNodes = useRef(derivedNodes);
  latestNodes.current = derivedNodes;
  // Only pointer drags move cards; the library's keyboard moves would change nothing that is saved.
  const dragging = useRef(false);
  const onNodesChange = useCallback((changes: NodeChangeset<Node>) => {
    if (!dragging.current) return;
    setMoved((prev) => {
      const base = latestNodes.current;
      const current = prev.base === base ? prev.nodes : base;
      const next = applyMoves(current, changes);
      return next === current && prev.base === base ? prev : { base, nodes: next };
    });
  }, []);

  const onCanvas = useMemo(
    () => new Set(derivedNodes.filter((n) => n.type === "table").map((n) => n.id)),
    [derivedNodes],
  );
  const edges = useMemo(
    () =>
      diagramEdges({ schema, onCanvas, compact, stale, selectedRefId: selectedRef, inferredRefs }) as unknown as Edge[],
    [schema, onCanvas, compact, stale, selectedRef, inferredRefs],
  );

  // ---- fits ----

  const fitTimers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const later = useCallback((rule: string, run: () => void) => {
    clearTimeout(fitTimers.current.get(rule));
    fitTimers.current.set(rule, setTimeout(run, fitDelayMs));
  }, []);
  useEffect(() => {
    const timers = fitTimers.current;
    return () => timers.forEach((t) => clearTimeout(t));
  }, []);
  const fitAll = useCallback(() => void flow.fitView({ padding: fitPadding }), [flow]);

  // Document switches: keep the old viewport, show the new one's.
  const shownDocument = useRef<number | null>(null);
  const switchedWithViewport = useRef(false);
  useEffect(() => {
    const left = shownDocument.current;
    if (left !== null && left !== documentId) setTabUi(left, "viewport", flow.getViewport());
    shownDocument.current = documentId;
    const stored = storedViewport(documentId);
    switchedWithViewport.current = stored !== undefined && left !== null;
    if (stored) void flow.setViewport(stored);
    else if (useDocumentStore.getState().lastGoodSchema.tables.length >= gridPlacementThreshold)
      void flow.setViewport({ x: 0, y: 0, zoom: largeSchemaZoom });
    setSelectedRef(null);
    setEdgeMenu(null);
    later("fit", () => {
      const again = storedViewport(documentId);
      if (again) void flow.setViewport(again);
      else fitAll();
    });
  }, [documentId, flow, later, fitAll]);

  const lastFit = useRef({ fitRequest, layoutRevision });
  useEffect(() => {
    if (lastFit.current.fitRequest === fitRequest && lastFit.current.layoutRevision === layoutRevision) return;
    lastFit.current = { fitRequest, layoutRevision };
    later("fit", () => {
      if (!connecting.current) fitAll();
    });
  }, [fitRequest, layoutRevision, later, fitAll]);

  const lastNavigation = useRef(navigation);
  useEffect(() => {
    if (lastNavigation.current === navigation) return;
    lastNavigation.current = navigation;
    if (!navigation?.id || switchedWithViewport.current) return;
    const id = navigation.id;
    later("navigation", () => void flow.fitView({ nodes: [{ id }], padding: navigationPadding, maxZoom: 1 }));
  }, [navigation, flow, later]);

  const lastFocus = useRef({ focus, activeView });
  useEffect(() => {
    if (lastFocus.current.focus === focus && lastFocus.current.activeView === activeView) return;
    lastFocus.current = { focus, activeView };
    if ((focus === 0 && activeView === null) || switchedWithViewport.current) return;
    later("focus", fitAll);
  }, [focus, activeView, later, fitAll]);

  // Rules above skip a fit only in the commit of the switch itself.
  useEffect(() => {
    switchedWithViewport.current = false;
  });

  // ---- placement ----

  useEffect(() => placement.getState().place(layoutRequest), [placement, schema, layoutRequest, stale, documentId]);
  useEffect(() => () => placement.getState().cancel(), [placement]);

  const centre = useCallback((): Point => {
    const box = container.current!.getBoundingClientRect();
    const at = flow.screenToFlowPosition({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
    return [at.x, at.y];
  }, [flow]);

  const addTableAt = (at: Point | null) => {
    if (container.current) placement.getState().addTableAt(at, centre);
  };

  useEffect(() => {
    if (container.current) placement.getState().serveAddTable(addTableRequest, centre);
  }, [placement, addTableRequest, centre]);

  // ---- pointer and keyboard ----

  // Handlers given to the canvas library keep their identity, so that a
  // render of this component (every frame of a drag) does not redraw every card.
  const selectTableRef = useRef(onSelectTable);
  selectTableRef.current = onSelectTable;

  const clearRef = useCallback(() => {
    setSelectedRef(null);
    setEdgeMenu(null);
  }, []);

  const onNodeClick = useCallback(
    (event: ReactMouseEvent, node: Node) => {
      if (node.type !== "table") return;
      clearRef();
      selectTableRef.current(node.id);
      const card = (event.target as HTMLElement).closest<HTMLElement>(".react-flow__node");
      if (card && document.activeElement !== card && !isEditable(document.activeElement)) {
        (document.activeElement as HTMLElement | null)?.blur?.();
        card.focus({ preventScroll: true });
      }
    },
    [clearRef],
  );

  const onPaneClick = useCallback(() => {
    clearRef();
    useDocumentStore.getState().selectTable(null);
  }, [clearRef]);

  const onEdgeClick = useCallback((event: ReactMouseEvent, edge: Edge) => {
    const refId = (edge.data as { refId?: string } | undefined)?.refId;
    if (!refId) return;
    setSelectedRef(refId);
    setEdgeMenu(null);
    useDocumentStore.getState().selectTable(null);
    (event.target as Element).closest<SVGElement>(".react-flow__edge")?.focus({ preventScroll: true });
  }, []);

  const onEdgeContextMenu = useCallback((event: ReactMouseEvent, edge: Edge) => {
    event.preventDefault();
    const refId = (edge.data as { refId?: string } | undefined)?.refId;
    if (isStale(useDocumentStore.getState()) || !refId || !container.current) return;
    const box = container.current.getBoundingClientRect();
    setEdgeMenu({ ref: refId, x: event.clientX - box.left, y: event.clientY - box.top });
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Delete" && event.key !== "Backspace") return;
    const state = useDocumentStore.getState();
    if (isStale(state) || isEditable(event.target)) return;
    event.preventDefault();
    if (selectedRef !== null) {
      state.dispatchOp({ type: "deleteRef", ref: selectedRef });
      clearRef();
    } else if (state.selectedTableId !== null) {
      state.dispatchOp({ type: "deleteTable", table: state.selectedTableId });
    }
  };

  const onDoubleClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    const target = event.target as Element;
    if (!target.closest(".react-flow__pane") || target.closest(".react-flow__node, .react-flow__edge, button")) return;
    const at = flow.screenToFlowPosition({ x: event.clientX, y: event.clientY });
    // Group areas let the pointer through; a double-click inside one is not on the empty canvas.
    const inArea = nodes.some(
      (n) =>
        n.type === "groupArea" &&
        at.x >= n.position.x &&
        at.x <= n.position.x + (n.width ?? 0) &&
        at.y >= n.position.y &&
        at.y <= n.position.y + (n.height ?? 0),
    );
    if (!inArea) addTableAt([at.x, at.y]);
  };

  const onNodeDragStart = useCallback(() => {
    dragging.current = true;
  }, []);

  const onNodeDragStop = useCallback((_: unknown, node: Node) => {
    dragging.current = false;
    const state = useDocumentStore.getState();
    if (isStale(state) || node.type !== "table") return;
    state.setPositions({ [node.id]: [snap(node.position.x), snap(node.position.y)] }, true);
  }, []);

  const onConnectStart = useCallback((_: unknown, params: OnConnectStartParams) => {
    connecting.current = true;
    connectionStart.current =
      params.nodeId && params.handleId ? { table: params.nodeId, column: params.handleId } : null;
  }, []);

  const onConnectEnd = useCallback(() => {
    connecting.current = false;
    connectionStart.current = null;
  }, []);

  const onConnect = useCallback((connection: Connection) => {
    const reference = referenceFromConnection(connectionStart.current, connection);
    if (reference) useDocumentStore.getState().dispatchOp({ type: "addRef", ...reference });
  }, []);

  const chooseCardinality = (cardinality: Cardinality) => {
    if (!edgeMenu) return;
    useDocumentStore.getState().dispatchOp({ type: "updateRef", ref: edgeMenu.ref, patch: { cardinality } });
    setEdgeMenu(null);
  };

  const defaultViewport = useMemo(
    () => ({
      x: 0,
      y: 0,
      zoom: useDocumentStore.getState().lastGoodSchema.tables.length >= gridPlacementThreshold ? largeSchemaZoom : 1,
    }),
    [],
  );

  return (
    <div className="diagram" ref={container} onKeyDown={onKeyDown} onDoubleClick={onDoubleClick}>
      <EdgeMarkers />
      <ReactFlow
        nodes={nodes}
        edges={edges}
        nodeTypes={diagramNodeTypes}
        edgeTypes={diagramEdgeTypes}
        onNodesChange={onNodesChange}
        onNodeClick={onNodeClick}
        onNodeDragStart={onNodeDragStart}
        onNodeDragStop={onNodeDragStop}
        onPaneClick={onPaneClick}
        onEdgeClick={onEdgeClick}
        onEdgeContextMenu={onEdgeContextMenu}
        onConnectStart={onConnectStart}
        onConnectEnd={onConnectEnd}
        onConnect={onConnect}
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
        <Background variant={BackgroundVariant.Dots} gap={24} size={1} />
        <Controls showInteractive={false} />
      </ReactFlow>
      {stale && (
        <div className="stale-badge" role="status">
          構文エラー: 最後に有効な図を表示中
        </div>
      )}
      {layoutError !== null && (
        <div className="layout-error" role="alert">
          自動配置に失敗しました: {layoutError}
        </div>
      )}
      {schema.tables.length === 0 && (
        <div className="empty-canvas">DBML に Table を追加すると、ここに図が表示されます。</div>
      )}
      {!stale && edgeMenu && (
        <div className="ref-menu" role="menu" style={{ left: edgeMenu.x, top: edgeMenu.y }}>
          {cardinalities.map((c) => (
            <button key={c} type="button" role="menuitem" onClick={() => chooseCardinality(c)}>
              {c}
            </button>
          ))}
        </div>
      )}
      {!stale && inferredRefs.length > 0 && (
        <div
          className="ref-menu inferred-refs"
          role="group"
          aria-label="推定 Ref"
          style={{ left: 8, top: 8, maxHeight: "40%", maxWidth: "calc(100% - 16px)", overflow: "auto" }}
        >
          {inferredRefs.map((r) => (
            <button
              key={r.id}
              type="button"
              onClick={() => useDocumentStore.getState().dispatchOp({ type: "addRef", from: r.from, to: r.to })}
            >
              {`推定 Ref を承認: ${r.from.table}.${r.from.columns[0]} → ${r.to.table}.${r.to.columns[0]}（${Math.round(r.confidence * 100)}%）`}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
