import { describe, expect, it } from "vitest";
import { partnersByAfterWalk } from "./keyIndex";

/** The pairs by definition: the n-th after item of a key takes the n-th before item of that key. */
function expected(before: string[], after: string[], targets: Map<string, string>): number[] {
  const sources = new Map([...targets].map(([from, to]) => [to, from]));
  const taken = new Map<string, number>();
  const partner = before.map(() => 0);
  after.forEach((key, j) => {
    const source = sources.get(key) ?? (targets.has(key) ? undefined : key);
    if (source === undefined) return;
    const n = taken.get(source) ?? 0;
    const places = before.flatMap((k, i) => (k === source ? [i] : []));
    if (n < places.length) partner[places[n]] = j + 1;
    taken.set(source, n + 1);
  });
  return partner;
}

describe("partnersByAfterWalk", () => {
  it.each<[string, string[], string[], Array<[string, string]>]>([
    ["in place", ["a", "b", "c"], ["a", "b", "c"], []],
    ["one added, one dropped", ["a", "b", "c", "d"], ["a", "x", "c", "d", "e"], []],
    ["moved", ["a", "b", "c", "d"], ["c", "a", "d", "b"], []],
    ["met again where it was taken", ["a", "b"], ["b", "a", "b"], []],
    ["a key given twice after", ["a", "b", "c"], ["a", "a", "b", "c", "b"], []],
    ["a key given twice before", ["a", "b", "a", "c"], ["a", "b", "c", "a"], []],
    ["renamed", ["a", "b", "c"], ["a", "y", "c"], [["b", "y"]]],
    ["renamed onto a kept key", ["a", "b", "c"], ["b", "c"], [["a", "b"]]],
  ])("%s", (_, before, after, renames) => {
    const targets = new Map(renames);
    expect([...partnersByAfterWalk(before, after, targets)]).toEqual(expected(before, after, targets));
  });
});
