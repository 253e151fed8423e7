import { describe, expect, it } from "vitest";
import { flowView, nextDrawnBox, type FlowBox } from "./drawnBox";

describe("the drawn box", () => {
  // A 1000 x 800 pane at zoom 1 from the origin: the view is (0, 0)-(1000, 800), the box an eighth more each side.
  const first = nextDrawnBox(null, flowView([0, 0, 1], 1000, 800));

  it("is the view grown by an eighth of its size on each side", () => {
    expect(first).toEqual({ x: -125, y: -100, x2: 1125, y2: 900, zoom: 1 });
    expect(nextDrawnBox(null, flowView([-100, 50, 2], 1000, 800))).toEqual({
      x: -12.5,
      y: -75,
      x2: 612.5,
      y2: 425,
      zoom: 2,
    });
  });

  it.each<[string, [number, number, number], number, number, boolean]>([
    ["a pan inside the margin", [120, -90, 1], 1000, 800, true],
    ["a pan to the margin's edge", [125, 100, 1], 1000, 800, true],
    ["a pan past it", [126, 0, 1], 1000, 800, false],
    ["a pan past it the other way", [0, -101, 1], 1000, 800, false],
    ["a zoom that stays inside", [0, 0, 1.1], 1000, 800, false],
    ["a pane grown past it", [0, 0, 1], 1200, 800, false],
    ["a pane shrunk inside it", [0, 0, 1], 900, 700, true],
  ])("after %s is kept: %s", (_, transform, width, height, kept) => {
    const next = nextDrawnBox(first, flowView(transform, width, height));
    expect(next === first).toBe(kept);
    const view = flowView(transform, width, height);
    // Whatever it is, it holds the view.
    const holds = (b: FlowBox) => b.x <= view.x && b.y <= view.y && b.x2 >= view.x2 && b.y2 >= view.y2;
    expect(holds(next)).toBe(true);
  });
});
