// The diagram's edits by pointer and keyboard: selecting cards and
// references, the cardinality menu, drawing references between columns,
// deleting the selection, and adding a table by double-clicking.
import type { Connection, Edge, Node, OnConnectStartParams, ReactFlowInstance } from "@xyflow/react";
import {
  useCallback,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type RefObject,
} from "react";
import type { Cardinality, EditOp } from "../dbml/model";
import { isStale, useDocumentStore } from "../document/documentStore";
import type { Point } from "../document/picture/geometry";
import { referenceFromConnection } from "./model";

export interface EdgeMenu {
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

const dispatch = (op: EditOp) => useDocumentStore.getState().dispatchOp(op);

export interface EditingInputs {
  container: RefObject<HTMLDivElement | null>;
  flow: ReactFlowInstance;
  /** The nodes on the canvas, for telling a double-click inside a group area. */
  nodes: Node[];
  onSelectTable: (tableId: string) => void;
  addTableAt: (at: Point) => void;
}

export function useCanvasEditing({ container, flow, nodes, onSelectTable, addTableAt }: EditingInputs) {
  const [selectedRef, setSelectedRef] = useState<string | null>(null);
  const [edgeMenu, setEdgeMenu] = useState<EdgeMenu | null>(null);
  const connectionStart = useRef<{ table: string; column: string } | null>(null);
  const connecting = useRef(false);

  // Handlers given to the canvas library keep their identity, so that a
  // render of the canvas (every frame of a drag) does not redraw every card.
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

  const onEdgeContextMenu = useCallback(
    (event: ReactMouseEvent, edge: Edge) => {
      event.preventDefault();
      const refId = (edge.data as { refId?: string } | undefined)?.refId;
      if (isStale(useDocumentStore.getState()) || !refId || !container.current) return;
      const box = container.current.getBoundingClientRect();
      setEdgeMenu({ ref: refId, x: event.clientX - box.left, y: event.clientY - box.top });
    },
    [container],
  );

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Delete" && event.key !== "Backspace") return;
    const state = useDocumentStore.getState();
    if (isStale(state) || isEditable(event.target)) return;
    event.preventDefault();
    if (selectedRef !== null) {
      dispatch({ type: "deleteRef", ref: selectedRef });
      clearRef();
    } else if (state.selectedTableId !== null) {
      dispatch({ type: "deleteTable", table: state.selectedTableId });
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
    if (reference) dispatch({ type: "addRef", ...reference });
  }, []);

  const chooseCardinality = (cardinality: Cardinality) => {
    if (!edgeMenu) return;
    dispatch({ type: "updateRef", ref: edgeMenu.ref, patch: { cardinality } });
    setEdgeMenu(null);
  };

  const isConnecting = useCallback(() => connecting.current, []);

  return {
    selectedRef,
    edgeMenu,
    clearRef,
    isConnecting,
    chooseCardinality,
    containerHandlers: { onKeyDown, onDoubleClick },
    flowHandlers: { onNodeClick, onPaneClick, onEdgeClick, onEdgeContextMenu, onConnectStart, onConnectEnd, onConnect },
  };
}
