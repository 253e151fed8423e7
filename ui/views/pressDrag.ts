// A drag that starts when a control is pressed. After an HTML drag and drop
// (a tab moved in the tab bar) WebKit loses the next pointerdown and delivers
// only the mousedown, so a drag that waited for pointerdown would not start
// on that press. It starts on mousedown and follows the mouse on the window
// until the button is released or the window loses the focus.
import type { MouseEvent as ReactMouseEvent } from "react";

export interface PressDrag {
  /** Each move while the button is held. */
  move: (event: MouseEvent) => void;
  end?: () => void;
}

/** Starts a drag from a primary-button mousedown; other buttons are left alone. */
export function startPressDrag(event: ReactMouseEvent | MouseEvent, drag: PressDrag): void {
  if (event.button !== 0) return;
  const target = event.currentTarget;
  // No text selection and no native drag while the control is dragged; the
  // focus the press would have given is given here.
  event.preventDefault();
  if (target instanceof HTMLElement) target.focus({ preventScroll: true });
  const end = () => {
    window.removeEventListener("mousemove", drag.move, true);
    window.removeEventListener("mouseup", end, true);
    window.removeEventListener("blur", end);
    drag.end?.();
  };
  window.addEventListener("mousemove", drag.move, true);
  window.addEventListener("mouseup", end, true);
  window.addEventListener("blur", end);
}
