// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { UnsavedChangesDialog } from "./UnsavedChangesDialog";

afterEach(cleanup);

const primary = () => document.querySelector(".button-primary")!.textContent;

describe("UnsavedChangesDialog", () => {
  it("lists the names and offers to save them all", () => {
    const onAnswer = vi.fn();
    render(<UnsavedChangesDialog onAnswer={onAnswer} names={[{ id: 3, name: "Untitled.dbml" }]} />);
    const dialog = screen.getByRole("dialog", { hidden: true }) as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    expect(screen.getByRole("listitem", { hidden: true }).textContent).toBe("Untitled.dbml");
    fireEvent.click(screen.getByText("すべて保存"));
    fireEvent.click(screen.getByText("保存しない"));
    fireEvent.click(screen.getByText("キャンセル"));
    fireEvent.click(screen.getByLabelText("閉じる"));
    expect(onAnswer.mock.calls.map((c) => c[0])).toEqual(["save", "discard", "cancel", "cancel"]);
  });

  it("closing the tab in view shows no list and the plain save button", () => {
    render(<UnsavedChangesDialog onAnswer={() => {}} />);
    expect(screen.queryByRole("list", { hidden: true })).toBeNull();
    expect(primary()).toBe("保存");
  });

  it("closing a tab out of view names its document, with the plain save button", () => {
    render(<UnsavedChangesDialog onAnswer={() => {}} closing="orders.dbml" />);
    expect(screen.getByRole("listitem", { hidden: true }).textContent).toBe("orders.dbml");
    expect(primary()).toBe("保存");
  });

  it("answers cancel on Escape and stays open until its owner removes it", () => {
    const onAnswer = vi.fn();
    render(<UnsavedChangesDialog onAnswer={onAnswer} />);
    const dialog = screen.getByRole("dialog", { hidden: true }) as HTMLDialogElement;
    const event = new Event("cancel", { cancelable: true });
    dialog.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(onAnswer).toHaveBeenCalledWith("cancel");
    expect(dialog.open).toBe(true);
  });
});
