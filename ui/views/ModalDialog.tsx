import { useLayoutEffect, useRef, type ReactNode } from "react";

interface Props {
  /** The element naming the dialog; or `label` names it directly. */
  labelledBy?: string;
  label?: string;
  className?: string;
  kind?: string;
  /** The dialog's own cancel request (Escape); the dialog never closes itself. */
  onCancel: () => void;
  children: ReactNode;
}

/**
 * A modal dialog element opened on mount; its owner removes it. It opens and
 * listens in the commit that adds it: a passive effect left a frame in which
 * the dialog was in the page but neither modal nor hearing Escape.
 */
export function ModalDialog({ labelledBy, label, className, kind, onCancel, children }: Props) {
  const ref = useRef<HTMLDialogElement>(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (!dialog.open) dialog.showModal();
    const onCancelEvent = (event: Event) => {
      event.preventDefault();
      cancel.current();
    };
    dialog.addEventListener("cancel", onCancelEvent);
    return () => {
      dialog.removeEventListener("cancel", onCancelEvent);
      if (dialog.open) dialog.close();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      className={["modal", className].filter(Boolean).join(" ")}
      aria-labelledby={labelledBy}
      aria-label={label}
      data-kind={kind}
    >
      {children}
    </dialog>
  );
}
