// The nodes the canvas draws: cards and group areas of the visible tables,
// derived from the document store, with the moving position of a card while
// it is dragged; the drag's end writes the card's position.
import type { Node, NodeChangeset } from "@xyflow/react";
import { useCallback, useMemo, useRef, useState } from "react";
import { hasKey } from "../dbml/sidecar";
import { isStale, useDocumentStore } from "../document/documentStore";
import { snap } from "../document/picture/geometry";
import { DiagramNodeCache, cardPlace, diagnosticCounts, diagramNodes } from "./model";
import { visibleTableIds } from "./visibleTables";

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
    const position = move.position ?? node.position;
    // A card is drawn where its margins say (see cardPlace), so they move with it.
    const style = node.type === "table" ? cardPlace(position) : node.style;
    return { ...node, position, style, dragging: move.dragging };
  });
}

export function useCardNodes(compact: boolean) {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const positions = useDocumentStore((s) => s.sidecar.tables);
  const views = useDocumentStore((s) => s.sidecar.views);
  const selectedTableId = useDocumentStore((s) => s.selectedTableId);
  const diagnostics = useDocumentStore((s) => s.diagnostics);
  const focus = useDocumentStore((s) => s.focus);
  const activeView = useDocumentStore((s) => s.activeView);

  const view = activeView !== null && hasKey(views, activeView) ? views[activeView] : null;
  // The selection decides what is visible only around a focused table: otherwise selecting changes two cards, not the set.
  const focusedOn = focus > 0 && view === null ? selectedTableId : null;
  const visible = useMemo(() => visibleTableIds(schema, focusedOn, focus, view), [schema, focusedOn, focus, view]);
  const counts = useMemo(() => diagnosticCounts(diagnostics), [diagnostics]);
  const cache = useRef(new DiagramNodeCache());
  const derivedNodes = useMemo(
    () =>
      diagramNodes(
        { schema, positions, visible, compact, selectedTableId, counts },
        cache.current,
      ) as unknown as Node[],
    [schema, positions, visible, compact, selectedTableId, counts],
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

  const onNodeDragStart = useCallback(() => {
    dragging.current = true;
  }, []);

  const onNodeDragStop = useCallback((_: unknown, node: Node) => {
    dragging.current = false;
    const state = useDocumentStore.getState();
    if (isStale(state) || node.type !== "table") return;
    state.setPositions({ [node.id]: [snap(node.position.x), snap(node.position.y)] }, true);
  }, []);

  // The same set while the same tables have cards, so that the edges are not derived again for a selection.
  const lastOnCanvas = useRef<ReadonlySet<string>>(new Set());
  const onCanvas = useMemo(() => {
    const ids = new Set(derivedNodes.filter((n) => n.type === "table").map((n) => n.id));
    const last = lastOnCanvas.current;
    if (ids.size === last.size && [...ids].every((id) => last.has(id))) return last;
    lastOnCanvas.current = ids;
    return ids;
  }, [derivedNodes]);

  return { nodes, storedNodes: derivedNodes, onCanvas, onNodesChange, onNodeDragStart, onNodeDragStop };
}
