import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { frameWaitLimitMs, onNextFrame } from "./nextFrame";

describe("onNextFrame", () => {
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => {
      frames[id - 1] = () => {};
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("runs once on the next frame, and the timer then does nothing", () => {
    const run = vi.fn();
    onNextFrame(run);
    expect(run).not.toHaveBeenCalled();
    frames[0](0);
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(frameWaitLimitMs * 2);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("runs once after the limit when no frame comes (a page stuck drawing), and a late frame does nothing", () => {
    const run = vi.fn();
    onNextFrame(run);
    vi.advanceTimersByTime(frameWaitLimitMs - 1);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    frames[0](0);
    expect(run).toHaveBeenCalledTimes(1);
  });
});
