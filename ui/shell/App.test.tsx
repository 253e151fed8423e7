// @vitest-environment happy-dom
import { cleanup, render } from "@testing-library/react";
import { flushSync } from "react-dom";
import { afterAll, afterEach, expect, it, vi } from "vitest";
import { bridgeForTests } from "../platform/bridge";
import { App } from "./App";

// What reached the core and which chunks were asked for, in order.
const steps = vi.hoisted((): string[] => []);
vi.mock("../diagram/Diagram", () => {
  steps.push("chunk Diagram");
  return { Diagram: () => <div className="diagram" data-canvas="" /> };
});
vi.mock("./CommandPalette", () => {
  steps.push("chunk CommandPalette");
  return { CommandPalette: () => null };
});
bridgeForTests.setTransport((_id, cmd, args) => steps.push(`${cmd} ${String(args.event ?? "")}`.trim()));

afterEach(cleanup);
afterAll(() => bridgeForTests.setTransport(null));

it("asks for the canvas and palette chunks only after the first commit has listened to the core, drawing the same empty canvas until then", async () => {
  let view!: ReturnType<typeof render>;
  flushSync(() => {
    view = render(<App />);
  });
  const firstListen = steps.indexOf("plugin:event|listen menu-action");
  expect(firstListen).toBe(0);
  const emptyCanvas = view.container.querySelector(".canvas-pane .diagram");
  expect(emptyCanvas?.outerHTML).toBe('<div class="diagram"></div>');

  await vi.waitFor(() => expect(view.container.querySelector("[data-canvas]")).not.toBeNull());
  for (const chunk of ["chunk Diagram", "chunk CommandPalette"])
    expect(steps.indexOf(chunk)).toBeGreaterThan(firstListen);
});
