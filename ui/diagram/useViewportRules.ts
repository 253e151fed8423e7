// When the canvas moves its view: each document keeps its own viewport, and
// the view is fitted after requests, placements, navigation and focus. Each
// fit waits a little; a newer run of the same rule cancels a waiting one.
import { getViewportForBounds, useReactFlow, useReactFlowStoreApi, type Viewport } from "@xyflow/react";
import { useCallback, useEffect, useRef } from "react";
import { useDocumentStore } from "../document/documentStore";
import { setTabUi, useTabsStore } from "../document/tabsStore";
import { gridPlacementThreshold } from "./model";

/** Each fit waits this long; a newer run of the same rule cancels a waiting one. */
export const fitDelayMs = 80;
/** The margin a fit leaves around the cards, as a share of the view's size. */
const fitMargin = 0.18;
const navigationMargin = 0.5;
/**
 * A margin as the canvas reads it: half of it on either side, in per cent of
 * the view (a bare number would be pixels, and 0.18 of a pixel is none).
 */
const sidePadding = (margin: number): `${number}%` => `${(margin * 100) / 2}%`;
const fitPadding = sidePadding(fitMargin);
const navigationPadding = sidePadding(navigationMargin);
/** The starting zoom of a schema too large to see whole at once. */
export const largeSchemaZoom = 0.4;

function storedViewport(documentId: number): Viewport | undefined {
  const tab = useTabsStore.getState().tabs.find((t) => t.id === documentId);
  const value = tab?.ui.get("viewport") as Viewport | undefined;
  return value && typeof value.zoom === "number" ? value : undefined;
}

export interface ViewportInputs {
  fitRequest: number;
  layoutRevision: number;
  /** True while a connection is being drawn: a fit then would pull the view from under the pointer. */
  connecting: () => boolean;
  /** Called when another document is shown. */
  onSwitch: () => void;
}

export function useViewportRules({ fitRequest, layoutRevision, connecting, onSwitch }: ViewportInputs): void {
  const flow = useReactFlow();
  const flowStores = useReactFlowStoreApi();
  const documentId = useDocumentStore((s) => s.documentId);
  const focus = useDocumentStore((s) => s.focus);
  const activeView = useDocumentStore((s) => s.activeView);

  const fitTimers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const later = useCallback((rule: string, run: () => void) => {
    clearTimeout(fitTimers.current.get(rule));
    fitTimers.current.set(rule, setTimeout(run, fitDelayMs));
  }, []);
  useEffect(() => {
    const timers = fitTimers.current;
    return () => timers.forEach((t) => clearTimeout(t));
  }, []);
  /**
   * The pane's size measured now, and given to the canvas's store. A resize
   * (the inspector widens on a selection) reaches the store only when the
   * canvas's size watch runs in the next frame, which on a loaded machine may
   * come after a fit that read the old size. A hidden pane (another tab in
   * front) keeps its last known size.
   */
  const paneSize = useCallback(() => {
    const { domNode } = flowStores.optionsStore.getState();
    const stored = flowStores.viewportStore.getState();
    if (!domNode || domNode.offsetWidth === 0 || domNode.offsetHeight === 0) return stored;
    const size = { width: domNode.offsetWidth, height: domNode.offsetHeight };
    if (size.width !== stored.width || size.height !== stored.height) flowStores.viewportStore.setState(size);
    return size;
  }, [flowStores]);
  // A canvas that came while another tab was in front has never had a size:
  // a fit then would shrink the cards to dots. It fits once it is shown.
  const fitWhenShown = useRef(false);
  const fitAll = useCallback(() => {
    const size = paneSize();
    fitWhenShown.current = size.width === 0 || size.height === 0;
    if (!fitWhenShown.current) void flow.fitView({ padding: fitPadding });
  }, [flow, paneSize]);
  useEffect(
    () =>
      flowStores.viewportStore.subscribe((state) => {
        if (!fitWhenShown.current || state.width === 0 || state.height === 0) return;
        fitWhenShown.current = false;
        fitAll();
      }),
    [flowStores, fitAll],
  );
  const switched = useRef(onSwitch);
  switched.current = onSwitch;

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
    switched.current();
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
      if (!connecting()) fitAll();
    });
  }, [fitRequest, layoutRevision, later, fitAll, connecting]);

  // Fits the view to one card at once: the canvas's own fit of chosen nodes
  // waits for another frame and hands every node over again first.
  const fitCard = useCallback(
    (id: string) => {
      performance.mark("diagram-navigation-fit");
      if (!flow.getInternalNode(id)) return;
      const { minZoom } = flowStores.optionsStore.getState();
      const { width, height } = paneSize();
      const bounds = flow.getNodesBounds([id]);
      void flow.setViewport(getViewportForBounds(bounds, width, height, minZoom, 1, navigationPadding));
    },
    [flow, flowStores, paneSize],
  );
  // Navigation is taken from the store as it changes, not after the page has
  // drawn the selection, so that the wait runs while the editor and the
  // inspector follow the jump.
  useEffect(
    () =>
      useDocumentStore.subscribe((state, previous) => {
        if (state.navigation === previous.navigation) return;
        performance.mark("diagram-navigation-requested");
        const id = state.navigation?.id;
        if (!id) return;
        if (state.documentId !== previous.documentId && storedViewport(state.documentId)) return;
        later("navigation", () => fitCard(id));
      }),
    [later, fitCard],
  );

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
}
