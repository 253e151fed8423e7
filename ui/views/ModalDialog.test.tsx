// @vitest-environment happy-dom
import { useEffect, useState } from "react";
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ModalDialog } from "./ModalDialog";

afterEach(cleanup);

/** Shows the dialog once a promise settles, as dialogs that wait for the core do. */
function Later({ ready, onCancel }: { ready: Promise<void>; onCancel: () => void }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    void ready.then(() => setShown(true));
  }, [ready]);
  return shown ? (
    <ModalDialog label="later" onCancel={onCancel}>
      <button type="button">ok</button>
    </ModalDialog>
  ) : null;
}

describe("ModalDialog", () => {
  it("is modal and hears Escape as soon as it is in the page", async () => {
    const onCancel = vi.fn();
    let release!: () => void;
    const ready = new Promise<void>((resolve) => (release = resolve));
    render(<Later ready={ready} onCancel={onCancel} />);
    // Look at the dialog the moment it is added, before anything else runs.
    const seen = new Promise<{ open: boolean; heard: number }>((resolve) => {
      const observer = new MutationObserver(() => {
        const dialog = document.querySelector("dialog");
        if (!dialog) return;
        observer.disconnect();
        const open = dialog.open;
        dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
        resolve({ open, heard: onCancel.mock.calls.length });
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    release();
    expect(await seen).toEqual({ open: true, heard: 1 });
  });

  it("stays open on Escape and closes when its owner removes it", () => {
    const onCancel = vi.fn();
    const view = render(
      <ModalDialog label="now" onCancel={onCancel}>
        text
      </ModalDialog>,
    );
    const dialog = screen.getByRole("dialog", { hidden: true }) as HTMLDialogElement;
    const event = new Event("cancel", { cancelable: true });
    dialog.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(dialog.open).toBe(true);
    view.unmount();
    expect(dialog.open).toBe(false);
  });
});
