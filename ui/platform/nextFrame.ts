// Work that should wait until the page has drawn what it just changed: on the
// next animation frame, or after a short while when no frame comes (a page
// busy drawing a large diagram, or not drawn at all while hidden), so that
// the work is never held back for good.

/** The longest wait for a frame. */
export const frameWaitLimitMs = 100;

/** Runs `run` once: on the next animation frame or after `frameWaitLimitMs`, whichever comes first. */
export function onNextFrame(run: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    run();
  };
  const frame = requestAnimationFrame(once);
  const timer = setTimeout(once, frameWaitLimitMs);
}
