import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { parseDbml } from "./parser";
import { warmUpDocument, warmUpParsing, type Later } from "./warmUp";

/** Runs the slices one by one, as the page's timers would, and counts them. */
function manualLater(): { later: Later; slices: () => number; runAll: () => void } {
  const queue: (() => void)[] = [];
  let slices = 0;
  return {
    later: (work) => queue.push(work),
    slices: () => slices,
    runAll: () => {
      while (queue.length > 0) {
        slices++;
        queue.shift()!();
      }
    },
  };
}

describe("the parser's idle warm-up", () => {
  it("warms on a clean document that reaches every kind of block and setting", () => {
    const text = warmUpDocument(40);
    const { schema, diagnostics } = parseDbml(text);
    expect(diagnostics).toEqual([]);
    expect(schema.project).toBeDefined();
    expect(schema.tables).toHaveLength(40);
    expect(schema.enums.length).toBeGreaterThan(0);
    expect(schema.groups.length).toBeGreaterThan(0);
    expect(schema.refs.length).toBeGreaterThan(40);
    const columns = schema.tables.flatMap((t) => t.columns);
    expect(columns.some((c) => c.pk && c.increment)).toBe(true);
    expect(columns.some((c) => c.default?.kind === "expression")).toBe(true);
    expect(columns.some((c) => c.default?.kind === "number")).toBe(true);
    expect(columns.some((c) => c.default?.kind === "boolean")).toBe(true);
    expect(schema.tables.some((t) => t.alias && t.schema && t.indexes.length === 3)).toBe(true);
    expect(schema.tables.some((t) => t.checks.length > 0)).toBe(true);
  });

  it("works in slices, goes on after each, and resolves after its rounds", async () => {
    const { later, slices, runAll } = manualLater();
    let done = false;
    const warm = warmUpParsing({ tables: 30, rounds: 2, sliceMs: 0 }, later).then(() => (done = true));
    expect(slices()).toBe(0);
    runAll();
    await warm;
    expect(done).toBe(true);
    // A zero-length slice still gets on: at least the lexer, the blocks and the lint of each round.
    expect(slices()).toBeGreaterThan(2 * 3);
  });

  it("does nothing with no rounds", async () => {
    const { later, slices, runAll } = manualLater();
    await warmUpParsing({ rounds: 0 }, later);
    runAll();
    expect(slices()).toBe(0);
  });

  it("leaves nothing behind that changes a later parse", async () => {
    const shop = readFileSync(join(__dirname, "fixtures/dbml/shop.dbml"), "utf8");
    const before = parseDbml(shop);
    const { later, runAll } = manualLater();
    const warm = warmUpParsing({ tables: 20, rounds: 1 }, later);
    runAll();
    await warm;
    expect(parseDbml(shop)).toEqual(before);
  });
});
