// Where cards stand: every table without a position gets one (a grid for
// large schemas, else the layout worker), a relayout the host asks for runs
// until its positions are written, and new tables are placed clear of the
// others. One store per canvas; the canvas calls its actions.
import type { ReactFlowInstance } from "@xyflow/react";
import { useCallback, useEffect, useState, type RefObject } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { hasKey } from "../dbml/sidecar";
import { isStale, useDocumentStore } from "../document/documentStore";
import { cardWidth, type Point } from "../document/picture/geometry";
import { largeSchemaTables } from "./layout";
import {
  LayoutCancelled,
  prepareAfterEditMs,
  prepareAutoLayout,
  startLayout,
  warmLayoutEngineForLargeSchemas,
  type LayoutJob,
} from "./layoutClient";
import { besideSelectedGap, freeSpotBelow, gridPlacement, gridPlacementThreshold, nextTableName } from "./model";

export interface PlacementState {
  /** The last layout's failure, until the next layout starts. */
  layoutError: string | null;
  /** Rises whenever positions were written or a table was added; the view is fitted after it. */
  layoutRevision: number;
  /** When the running layout started (the page's clock), or null while none runs. */
  layoutSince: number | null;
  /**
   * The placement step for the live document: runs when its schema, staleness
   * or identity or the host's relayout request changes. Ends the running layout.
   */
  place(layoutRequest: number): void;
  /** Adds a table once per new value of the host's request, where `centre` finds the middle of the view. */
  serveAddTable(addTableRequest: number, centre: () => Point): void;
  /** Adds a table at the point, else beside the selected card, else at the centre of the view. */
  addTableAt(at: Point | null, centre: () => Point): void;
  /** Ends the running layout; its reply is lost. */
  cancel(): void;
}

export function createPlacement() {
  let job: LayoutJob | null = null;
  /** The relayout and add-table requests last served. */
  let layoutServed = 0;
  let addServed = 0;
  /** The document whose Auto Layout was last laid out ahead. */
  let preparedFor: number | null = null;

  return createStore<PlacementState>()((set, get) => {
    const written = () => set((s) => ({ layoutRevision: s.layoutRevision + 1 }));

    return {
      layoutError: null,
      layoutRevision: 0,
      layoutSince: null,

      place(layoutRequest) {
        get().cancel();
        const state = useDocumentStore.getState();
        if (isStale(state)) return;
        const schema = state.lastGoodSchema;
        const stored = state.sidecar.tables;
        const pending = layoutRequest !== layoutServed;
        // A document this large opens on a grid, and its Auto Layout is likely to
        // follow: until it does, the engine warms up for it (above the large
        // schema's size), or lays it out ahead, at once for a document just shown.
        if (!pending && schema.tables.length > largeSchemaTables) warmLayoutEngineForLargeSchemas();
        else if (!pending && schema.tables.length >= gridPlacementThreshold) {
          prepareAutoLayout(schema, preparedFor === state.documentId ? prepareAfterEditMs : 0);
          preparedFor = state.documentId;
        }
        if (!pending && schema.tables.every((t) => hasKey(stored, t.id))) return;
        if (!pending && schema.tables.length >= gridPlacementThreshold) {
          state.setPositions(gridPlacement(schema, stored), state.path !== null, false);
          written();
          return;
        }
        set({ layoutError: null, layoutSince: performance.now() });
        const forDocument = state.documentId;
        const started = startLayout({ schema, positions: stored, all: pending });
        job = started;
        started.result.then(
          (positions) => {
            if (job === started) {
              job = null;
              set({ layoutSince: null });
            }
            const now = useDocumentStore.getState();
            if (now.documentId !== forDocument) return;
            if (pending) layoutServed = layoutRequest;
            now.setPositions(positions, pending || now.path !== null, pending);
            written();
            // Where the benchmarks read when a relayout was applied.
            if (pending) performance.mark("diagram-relayout-written");
          },
          (error: Error) => {
            if (job === started) {
              job = null;
              set({ layoutSince: null });
            }
            if (error instanceof LayoutCancelled || useDocumentStore.getState().documentId !== forDocument) return;
            set({ layoutError: error.message });
          },
        );
      },

      serveAddTable(addTableRequest, centre) {
        if (addTableRequest === addServed) return;
        addServed = addTableRequest;
        get().addTableAt(null, centre);
      },

      addTableAt(at, centre) {
        const state = useDocumentStore.getState();
        if (isStale(state)) return;
        const schema = state.lastGoodSchema;
        let start = at;
        const selected = state.selectedTableId;
        if (!start && selected !== null && hasKey(state.sidecar.tables, selected)) {
          const [x, y] = state.sidecar.tables[selected];
          start = [x + cardWidth + besideSelectedGap, y];
        }
        const position = freeSpotBelow(start ?? centre(), schema, state.sidecar.tables);
        state.dispatchOp({ type: "addTable", name: nextTableName(schema), position });
        written();
      },

      cancel() {
        const running = job;
        job = null;
        if (running) set({ layoutSince: null });
        running?.cancel();
      },
    };
  });
}

export type Placement = ReturnType<typeof createPlacement>;

/** The canvas's placement store and what it shows of it. */
export function usePlacement() {
  const [placement] = useState(createPlacement);
  const layoutError = useStore(placement, (s) => s.layoutError);
  const layoutRevision = useStore(placement, (s) => s.layoutRevision);
  const layoutSince = useStore(placement, (s) => s.layoutSince);
  return { placement, layoutError, layoutRevision, layoutSince };
}

export interface PlacementRequests {
  layoutRequest: number;
  addTableRequest: number;
  container: RefObject<HTMLDivElement | null>;
  flow: ReactFlowInstance;
}

/**
 * Runs the placement step whenever the live document's schema, staleness or
 * identity or the relayout request changes, serves add-table requests, and
 * gives the canvas its way to add a table at a point.
 */
export function usePlacementRequests(
  placement: Placement,
  { layoutRequest, addTableRequest, container, flow }: PlacementRequests,
): (at: Point | null) => void {
  const schema = useDocumentStore((s) => s.lastGoodSchema);
  const stale = useDocumentStore(isStale);
  const documentId = useDocumentStore((s) => s.documentId);

  useEffect(() => placement.getState().place(layoutRequest), [placement, schema, layoutRequest, stale, documentId]);
  useEffect(() => () => placement.getState().cancel(), [placement]);

  const centre = useCallback((): Point => {
    const box = container.current!.getBoundingClientRect();
    const at = flow.screenToFlowPosition({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
    return [at.x, at.y];
  }, [container, flow]);

  useEffect(() => {
    if (container.current) placement.getState().serveAddTable(addTableRequest, centre);
  }, [placement, container, addTableRequest, centre]);

  return useCallback(
    (at: Point | null) => {
      if (container.current) placement.getState().addTableAt(at, centre);
    },
    [placement, container, centre],
  );
}
