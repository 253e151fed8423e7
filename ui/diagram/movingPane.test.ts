import { describe, expect, it } from "vitest";
import { paneMove } from "./movingPane";

/** The pane's whole pixels and the viewport's rest of one move, as numbers. */
function parts(transform: [number, number, number]) {
  const move = paneMove(transform);
  const [px, py] = /translate\(([-\d]+)px, ([-\d]+)px\)/.exec(move.pane)!.slice(1).map(Number);
  const [rx, ry = 0] = move.translate.split(" ").map(parseFloat);
  return { px, py, rx, ry, scale: Number(move.scale) };
}

describe("a view's move split between the pane and the viewport", () => {
  it.each<[string, [number, number, number]]>([
    ["a fitted view", [291.921993, 82, 0.066631]],
    ["a view left of and above the origin", [-1234.75, -0.25, 1.5]],
    ["whole pixels", [40, -7, 1]],
    ["just under a whole pixel", [9.9999999, -3.0000001, 0.4]],
    ["far out on a large diagram", [51234.5, -48765.125, 2]],
  ])("adds up to the view in %s: whole pixels on the pane, under one on the viewport", (_, [x, y, zoom]) => {
    const { px, py, rx, ry, scale } = parts([x, y, zoom]);
    expect([Number.isInteger(px), Number.isInteger(py)]).toEqual([true, true]);
    for (const rest of [rx, ry]) expect(rest >= 0 && rest < 1).toBe(true);
    expect(Math.abs(px + rx - x)).toBeLessThanOrEqual(1 / 1024);
    expect(Math.abs(py + ry - y)).toBeLessThanOrEqual(1 / 1024);
    expect(scale).toBe(zoom);
  });

  it("leaves the viewport as it was through a pan by whole pixels, float error and all", () => {
    // A pan computes each step from the pointer and the view at the press, so
    // the fraction's last digits wander; a change of the viewport's text would
    // repaint every card.
    const start: [number, number, number] = [291.921993, 82.3, 0.066631];
    const first = paneMove(start);
    const panes = new Set<string>();
    for (let step = 1; step <= 60; step++) {
      const x = start[0] + 0.1 * 3 * step * (40 / 3) - 0.1 * step * 40 + 4 * step;
      const y = (start[1] * 7 + 14 * step) / 7;
      const move = paneMove([x, y, start[2]]);
      expect([move.translate, move.scale]).toEqual([first.translate, first.scale]);
      panes.add(move.pane);
    }
    expect(panes.size).toBe(60);
  });
});
