// A pan moves one layer in the compositor instead of repainting the diagram.
//
// The canvas library writes its view as one transform, translate and scale,
// on the viewport element. WebKit repaints everything under a transformed
// element that has no layer of its own at every change of that transform:
// with a large diagram in view, each frame of a pan painted every card. Given
// a layer, it paints the layer's content at the scale of the layer's own
// coordinates and scales the bitmap: far out, that is the whole diagram at
// full size, gigabytes. So the two are split here: the viewport keeps only the
// scale and the fraction of a pixel of the translation, painted with the
// cards; the pane around it, a layer of its own (see the stylesheet), moves by
// the whole pixels, which the compositor does without painting. A layer whose
// transform is whole pixels is drawn without resampling, so the cards look as
// they did. The viewport's own transform, still written by the library, is
// overridden by the stylesheet.

import { useReactFlowStoreApi, type Transform } from "@xyflow/react";
import { useLayoutEffect, type RefObject } from "react";

export interface PaneMove {
  /** The pane's translation, whole pixels. */
  pane: string;
  /** The viewport's translation within the pane, under a pixel. */
  translate: string;
  scale: string;
}

/**
 * The viewport's rest is kept to this share of a pixel, far below what shows:
 * a pan by whole pixels then leaves it exactly as it was, where the float
 * arithmetic of the pan would change its last digits and repaint every card.
 */
const restStep = 1 / 1024;

/** The view's transform as the pane's whole-pixel move and the viewport's rest. */
export function paneMove([x, y, zoom]: Transform): PaneMove {
  const rx = Math.round(x / restStep) * restStep;
  const ry = Math.round(y / restStep) * restStep;
  const px = Math.floor(rx);
  const py = Math.floor(ry);
  return {
    pane: `translate(${px}px, ${py}px)`,
    translate: `${rx - px}px ${ry - py}px`,
    scale: `${zoom}`,
  };
}

/** Keeps the pane and the viewport of the canvas in `container` on the view's transform. */
export function useMovingPane(container: RefObject<HTMLDivElement | null>): void {
  const { viewportStore } = useReactFlowStoreApi();
  useLayoutEffect(() => {
    let pane: HTMLElement | null = null;
    let viewport: HTMLElement | null = null;
    let last: Transform | null = null;
    let written: PaneMove | null = null;
    const apply = () => {
      // Looked up when needed: the canvas may put its parts in after this first runs, or anew.
      if (!pane?.isConnected || !viewport?.isConnected) {
        pane = container.current?.querySelector<HTMLElement>(".react-flow__pane") ?? null;
        viewport = container.current?.querySelector<HTMLElement>(".react-flow__viewport") ?? null;
        if (!pane || !viewport) return;
        last = null;
        written = null;
      }
      const { transform } = viewportStore.getState();
      // The store tells of every change, the pane's size and a pan's start among them.
      if (last && transform[0] === last[0] && transform[1] === last[1] && transform[2] === last[2]) return;
      last = transform;
      const next = paneMove(transform);
      // Only the pane's move changes at each frame of a pan; the viewport's rest stays put.
      if (next.pane !== written?.pane) pane.style.transform = next.pane;
      if (next.translate !== written?.translate) viewport.style.setProperty("translate", next.translate);
      if (next.scale !== written?.scale) viewport.style.setProperty("scale", next.scale);
      written = next;
    };
    apply();
    return viewportStore.subscribe(apply);
  }, [container, viewportStore]);
}
