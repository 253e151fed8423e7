// The part of the diagram that the canvas draws as in view, in flow
// coordinates: the view grown by a margin on each side. It stays the same
// while a pan keeps the view inside it and is made anew when the view leaves
// it or the zoom changes, so what is drawn to it (the counted edges culled to
// it, the box of each reference edge's SVG) changes now and then during a
// pan, not at every frame: a large diagram's pan was mostly that work.

import { useViewportStore } from "@xyflow/react";
import { useRef } from "react";

export interface FlowBox {
  x: number;
  y: number;
  x2: number;
  y2: number;
  zoom: number;
}

/** The margin on each side, as a share of the view's width and height. */
export const drawnMargin = 0.125;

/** The view itself: the canvas's transform [x, y, zoom] over a pane of this size. */
export function flowView([tx, ty, zoom]: readonly [number, number, number], width: number, height: number): FlowBox {
  return { x: -tx / zoom, y: -ty / zoom, x2: (width - tx) / zoom, y2: (height - ty) / zoom, zoom };
}

/** `previous` while it still holds the view at the same zoom, else the view grown by the margin. */
export function nextDrawnBox(previous: FlowBox | null, view: FlowBox): FlowBox {
  if (
    previous !== null &&
    previous.zoom === view.zoom &&
    previous.x <= view.x &&
    previous.y <= view.y &&
    previous.x2 >= view.x2 &&
    previous.y2 >= view.y2
  ) {
    return previous;
  }
  const dx = (view.x2 - view.x) * drawnMargin;
  const dy = (view.y2 - view.y) * drawnMargin;
  return { x: view.x - dx, y: view.y - dy, x2: view.x2 + dx, y2: view.y2 + dy, zoom: view.zoom };
}

/** The drawn box of this canvas, or null while its pane has no size; the same object while it holds. */
export function useDrawnBox(): FlowBox | null {
  const last = useRef<FlowBox | null>(null);
  return useViewportStore((s) => {
    if (!s.width || !s.height) return null;
    return (last.current = nextDrawnBox(last.current, flowView(s.transform, s.width, s.height)));
  });
}
