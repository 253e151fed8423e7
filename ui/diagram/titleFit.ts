// A card's title is clipped (for its ellipsis) only when it does not fit: a
// clip makes an element a layer of its own, and WebKit walked a thousand
// titles' layers at every frame of a pan. Titles are measured together, all
// reads before any write, in the frame after they are drawn; until then, and
// while they are not laid out (far out), they stay clipped.
import { useLayoutEffect, type RefObject } from "react";

const unmeasured = new Set<HTMLElement>();
/** Titles drawn while not laid out, measured when the canvas comes closer again. */
const deferred = new Set<HTMLElement>();
let scheduled = false;

function measure() {
  scheduled = false;
  const fits: [HTMLElement, boolean][] = [];
  for (const title of unmeasured) {
    if (!title.isConnected) continue;
    // A clipped box scrolls as wide as its text, or as itself when the text fits.
    if (title.clientWidth > 0) fits.push([title, title.scrollWidth <= title.clientWidth]);
    else deferred.add(title);
  }
  unmeasured.clear();
  for (const [title, fit] of fits) title.classList.toggle("fits", fit);
}

function schedule(title: HTMLElement) {
  unmeasured.add(title);
  if (scheduled) return;
  scheduled = true;
  requestAnimationFrame(measure);
}

/** Measures the title again whenever one of `inputs` changes (its text, what sits beside it). */
export function useTitleFit(title: RefObject<HTMLElement | null>, ...inputs: unknown[]): void {
  useLayoutEffect(() => {
    if (title.current) schedule(title.current);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, inputs);
}

/** Measures the titles that were drawn while not laid out; the canvas calls it when they are laid out again. */
export function measureDeferredTitles(): void {
  const titles = [...deferred];
  deferred.clear();
  for (const title of titles) if (title.isConnected) schedule(title);
}
