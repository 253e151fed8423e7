// @vitest-environment happy-dom
// The canvas's and the palette's chunks come after the first frame: until
// then their places show the empty canvas and no palette, and what was asked
// for meanwhile shows once they have come.
import { act } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The chunks are held back until the test lets them come.
const arrival = vi.hoisted(() => {
  let open!: () => void;
  const came = new Promise<void>((resolve) => (open = resolve));
  return { came, open };
});
vi.mock("../diagram/Diagram", async () => {
  await arrival.came;
  return {
    Diagram: ({ fitRequest }: { fitRequest: number }) => <div className="diagram" data-canvas={fitRequest} />,
  };
});
vi.mock("./CommandPalette", async () => {
  await arrival.came;
  return { CommandPalette: ({ mode }: { mode: string | null }) => mode && <div role="dialog">{mode}</div> };
});

const { App } = await import("./App");
const { setPaletteMode } = await import("./paletteMode");

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

it("shows the empty canvas and no palette until their code has come, then both, a palette opened meanwhile included", async () => {
  // Rendered as the entry renders it, in one synchronous pass.
  act(() => flushSync(() => root.render(<App />)));
  const canvasPane = () => host.querySelector(".canvas-pane")!;
  expect(canvasPane().querySelector(".diagram")).not.toBeNull();
  expect(canvasPane().querySelector("[data-canvas]")).toBeNull();
  expect(canvasPane().textContent).toContain("2 tables");

  act(() => setPaletteMode("tables"));
  expect(host.querySelector("[role=dialog]")).toBeNull();

  await act(async () => arrival.open());
  await vi.waitFor(() => expect(canvasPane().querySelector("[data-canvas]")).not.toBeNull());
  expect(canvasPane().querySelectorAll(".diagram")).toHaveLength(1);
  await vi.waitFor(() => expect(host.querySelector("[role=dialog]")?.textContent).toBe("tables"));
  act(() => setPaletteMode(null));
  expect(host.querySelector("[role=dialog]")).toBeNull();
});
