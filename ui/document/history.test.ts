import { describe, expect, it } from "vitest";
import { defaultSidecar } from "../dbml/sidecar";
import { EditHistory, type HistorySnapshot } from "./history";

const sidecar = defaultSidecar();
const at = (text: string): HistorySnapshot => ({ text, sidecar });

/** Types each character of `typed` after `text`, `gap` ms apart, from time `start`. */
function type(history: EditHistory, text: string, typed: string, gap: number, start = 0): string {
  let now = start;
  for (const ch of typed) {
    history.record(at(text), true, now);
    text += ch;
    now += gap;
  }
  return text;
}

describe("EditHistory", () => {
  it("merges keystrokes less than 500 ms apart into one step", () => {
    const h = new EditHistory();
    const text = type(h, "a", "bcd", 100);
    expect(h.past).toHaveLength(1);
    expect(h.undo(at(text))).toEqual(at("a"));
    expect(h.redo(at("a"))).toEqual(at("abcd"));
  });

  it.each<[string, (h: EditHistory) => void, number]>([
    ["two keystrokes 600 ms apart", (h) => (h.record(at("a"), true, 0), h.record(at("ab"), true, 600)), 2],
    ["a keystroke then an edit operation", (h) => (h.record(at("a"), true, 0), h.record(at("ab"), false, 100)), 2],
    ["an edit operation then a keystroke", (h) => (h.record(at("a"), false, 0), h.record(at("ab"), true, 100)), 2],
    ["exactly 500 ms apart", (h) => (h.record(at("a"), true, 0), h.record(at("ab"), true, 500)), 2],
    ["499 ms apart", (h) => (h.record(at("a"), true, 0), h.record(at("ab"), true, 499)), 1],
  ])("%s", (_name, steps, count) => {
    const h = new EditHistory();
    steps(h);
    expect(h.past).toHaveLength(count);
  });

  it("starts a new step after an undo even within 500 ms, and any step empties the redo list", () => {
    const h = new EditHistory();
    h.record(at("a"), false, 0);
    h.record(at("ab"), true, 10);
    expect(h.undo(at("abc"))).toEqual(at("ab"));
    expect(h.future).toHaveLength(1);
    h.record(at("ab"), true, 20);
    expect(h.past).toHaveLength(2);
    expect(h.future).toEqual([]);
    // A merged keystroke also clears the redo list.
    h.undo(at("abx"));
    h.redo(at("ab"));
    h.record(at("abx"), true, 30);
    h.undo(at("abxy"));
    h.record(at("abx"), true, 40);
    h.record(at("abxz"), true, 50);
    expect(h.future).toEqual([]);
  });

  it("keeps 200 steps", () => {
    const h = new EditHistory();
    for (let i = 0; i <= 200; i++) h.record(at(`s${i}`), false, i);
    expect(h.past).toHaveLength(200);
    let state = at("s201");
    for (let i = 0; i < 200; i++) state = h.undo(state)!;
    expect(state).toEqual(at("s1"));
    expect(h.undo(state)).toBeUndefined();
  });

  it("does nothing on empty lists but forget the typing time", () => {
    const h = new EditHistory();
    h.record(at("a"), true, 0);
    h.undo(at("ab"));
    h.redo(at("a"));
    expect(h.redo(at("ab"))).toBeUndefined();
    expect(h.inputAt).toBeNull();
    expect(h.past).toHaveLength(1);
    const empty = new EditHistory();
    empty.inputAt = 5;
    expect(empty.undo(at("x"))).toBeUndefined();
    expect(empty).toMatchObject({ past: [], future: [], inputAt: null });
  });

  it("restores the sidecar that went with the text", () => {
    const h = new EditHistory();
    const before = defaultSidecar();
    const after = defaultSidecar();
    after.tables.users = [8, 8];
    h.record({ text: "t", sidecar: before }, false, 0);
    expect(h.undo({ text: "t", sidecar: after })!.sidecar).toBe(before);
    expect(h.redo({ text: "t", sidecar: before })!.sidecar).toBe(after);
  });
});
