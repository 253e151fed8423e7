import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { Schema } from "../dbml/model";
import { autoGroupTables, compareText, groupChanges, namePrefix } from "./autoGroup";
import { group, ref, schema, table } from "../diagram/testSchema";

const fk = (from: string, to: string) => ref(`${from}.${to}_id`, "n-1", `${to}.id`);
const brief = (s: Schema, mode?: "ungrouped" | "all") =>
  autoGroupTables(s, mode ? { mode } : {}).groups.map((g) => [g.name, g.tables.join(" "), g.reason]);

describe("namePrefix and compareText", () => {
  it.each([
    ["a_b", null],
    ["ab_c", "ab"],
    ["ab_", "ab"],
    ["_ab_c", null],
    ["abc", null],
    ["crm_deal_items", "crm"],
  ])("%s has the prefix %s", (name, prefix) => {
    expect(namePrefix(name)).toBe(prefix);
  });

  it("compares code units, not code points or locale", () => {
    expect([compareText("B", "a"), compareText("a", "a"), compareText("\uffff", "😀")]).toEqual([-1, 0, 1]);
  });
});

describe("autoGroupTables", () => {
  it("groups tables joined by references and names each group after its best-connected table", () => {
    const s = schema(
      [
        table("users"),
        table("orders", ["id", "users_id"]),
        table("products", ["id", "categories_id"]),
        table("categories"),
      ],
      [fk("orders", "users"), fk("products", "categories")],
    );
    expect(brief(s)).toEqual([
      ["categories", "categories products", "FK 1 本"],
      ["orders", "orders users", "FK 1 本"],
    ]);
  });

  it("groups unlinked tables that share a prefix", () => {
    expect(brief(schema([table("crm_accounts"), table("crm_contacts"), table("crm_deals")]))).toEqual([
      ["crm", "crm_accounts crm_contacts crm_deals", "接頭辞 crm_"],
    ]);
  });

  it("splits two triangles joined by one reference", () => {
    const s = schema(
      ["a1", "a2", "a3", "b1", "b2", "b3"].map((id) => table(id, ["id", "a1_id", "a2_id", "b1_id", "b2_id", "a3_id"])),
      [
        fk("a2", "a1"),
        fk("a3", "a1"),
        fk("a3", "a2"),
        fk("b2", "b1"),
        ref("b3.a1_id", "n-1", "b1.id"),
        ref("b3.b2_id", "n-1", "b2.id"),
        ref("b1.a3_id", "n-1", "a3.id"),
      ],
    );
    expect(brief(s)).toEqual([
      ["a1", "a1 a2 a3", "FK 3 本"],
      ["b1", "b1 b2 b3", "FK 3 本"],
    ]);
  });

  it.each([
    ["8 tables: a table with 3 distinct neighbours is a hub and nothing is grouped", 8, []],
    ["7 tables: no hubs", 7, [["h", "h x1 x2 x3", "FK 3 本"]]],
  ])("%s", (_, count, expected) => {
    const others = ["y1", "y2", "y3", "y4"].slice(0, count - 4).map((id) => table(id));
    const s = schema(
      [table("h"), table("x1", ["id", "h_id"]), table("x2", ["id", "h_id"]), table("x3", ["id", "h_id"]), ...others],
      // two references between the same pair still make one neighbour
      [fk("x1", "h"), fk("x2", "h"), fk("x3", "h"), ref("x3.id", "n-1", "h.id")],
    );
    expect(brief(s)).toEqual(expected.map((e) => (e.length ? [e[0], e[1], count === 7 ? "FK 4 本" : e[2]] : e)));
  });

  it.each([
    ["no links", schema([table("alpha"), table("beta"), table("gamma")])],
    ["one candidate", schema([table("orders"), table("users")], [fk("orders", "users")], [group("g", ["users"])])],
    [
      "only self-references",
      schema([table("tree", ["id", "tree_id"]), table("node")], [fk("tree", "tree"), ref("node.id", "n-1", "node.id")]),
    ],
  ])("proposes nothing for %s", (_, s) => {
    expect(autoGroupTables(s).groups).toEqual([]);
  });

  it("does not count self-references toward the FK count", () => {
    const s = schema(
      [table("orders", ["id", "users_id", "orders_id"]), table("users")],
      [fk("orders", "users"), fk("orders", "orders")],
    );
    expect(brief(s)).toEqual([["orders", "orders users", "FK 1 本"]]);
  });

  it.each([
    ["a leading digit gets g_", ["2024_a", "2024_b"], [], "g_2024"],
    ["Japanese names become one _ per character", ["顧客", "注文"], [["顧客", "注文"]], "__"],
    ["a character outside the BMP counts as two, also in a prefix", ["😀_a", "😀_b"], [], "__"],
    ["spaces and hyphens become _", ["order items", "order-lines"], [["order-lines", "order items"]], "order_items"],
  ])("names: %s", (_, names, refs, expected) => {
    const s = schema(
      names.map((n) => table(n, ["id", "ref_id"])),
      refs.map(([from, to]) => ref(`${from}.ref_id`, "n-1", `${to}.id`)),
    );
    expect(autoGroupTables(s).groups.map((g) => g.name)).toEqual([expected]);
  });

  it("avoids the names of existing groups", () => {
    const s = schema(
      [
        table("legacy"),
        table("orders", ["id", "users_id"]),
        table("users"),
        table("orders_x", ["id", "orders_id"]),
        table("keep"),
      ],
      [fk("orders", "users"), fk("orders_x", "orders")],
      [group("orders", ["legacy"]), group("orders_2", ["keep"])],
    );
    expect(autoGroupTables(s).groups.map((g) => g.name)).toEqual(["orders_3"]);
  });

  it("in mode all, takes over the overlapping group with its colour and note, and reports the rest", () => {
    const s = schema(
      [
        table("customers"),
        table("invoices", ["id", "customers_id"]),
        table("payments", ["id", "invoices_id"]),
        table("audit_log"),
        table("audit_trail"),
        table("misc"),
        table("legacy"),
      ],
      [fk("invoices", "customers"), fk("payments", "invoices")],
      [group("sales", ["invoices", "payments", "misc"], "#aa7848", "money"), group("old", ["legacy"])],
    );
    const result = autoGroupTables(s, { mode: "all" });
    expect(result.groups).toEqual([
      {
        name: "sales",
        tables: ["customers", "invoices", "payments"],
        previousName: "sales",
        color: "#aa7848",
        note: "money",
        reason: "FK 2 本",
      },
      { name: "audit", tables: ["audit_log", "audit_trail"], reason: "接頭辞 audit_" },
    ]);
    expect(result.removed).toEqual(["old"]);
    expect(result.moves).toEqual([
      { table: "audit_log", from: null, to: "audit" },
      { table: "audit_trail", from: null, to: "audit" },
      { table: "customers", from: null, to: "sales" },
      { table: "legacy", from: "old", to: null },
      { table: "misc", from: "sales", to: null },
    ]);
  });

  it("in mode all, breaks overlap ties by group name, then by the community's first table", () => {
    const s = schema(
      [table("ab_1"), table("ab_2"), table("cd_1"), table("cd_2")],
      [],
      [group("zeta", ["ab_1", "cd_1"]), group("alpha", ["ab_2", "cd_2"], undefined, "first")],
    );
    expect(autoGroupTables(s, { mode: "all" }).groups).toEqual([
      { name: "alpha", tables: ["ab_1", "ab_2"], previousName: "alpha", note: "first", reason: "接頭辞 ab_" },
      { name: "zeta", tables: ["cd_1", "cd_2"], previousName: "zeta", reason: "接頭辞 cd_" },
    ]);
  });

  it("leaves grouped tables alone in mode ungrouped and ignores references to them", () => {
    const s = schema(
      [
        table("users"),
        table("orders", ["id", "users_id"]),
        table("order_items", ["id", "orders_id"]),
        table("order_notes", ["id", "orders_id"]),
      ],
      [fk("orders", "users"), fk("order_items", "orders"), fk("order_notes", "orders")],
      [group("core", ["users", "orders"])],
    );
    const result = autoGroupTables(s);
    expect(result.groups).toEqual([{ name: "order", tables: ["order_items", "order_notes"], reason: "接頭辞 order_" }]);
    expect(result.removed).toEqual([]);
    expect(result.moves).toEqual([
      { table: "order_items", from: null, to: "order" },
      { table: "order_notes", from: null, to: "order" },
    ]);
  });

  it("splits many tables sharing one prefix along their references, leaving hubs out", () => {
    // 60 tables all named app_*, in three chains of 20 with a few links back to each chain's head
    const tables = [];
    const refs = [];
    const id = (c: number, i: number) => `app_c${c}_t${String(i).padStart(2, "0")}`;
    for (let c = 0; c < 3; c++) {
      for (let i = 0; i < 20; i++) {
        tables.push(table(id(c, i), ["id", "prev_id", "head_id"]));
        if (i > 0) refs.push(ref(`${id(c, i)}.prev_id`, "n-1", `${id(c, i - 1)}.id`));
        if (i > 1 && i % 3 === 0) refs.push(ref(`${id(c, i)}.head_id`, "n-1", `${id(c, 0)}.id`));
      }
    }
    const chains = autoGroupTables(schema(tables, refs));
    expect(chains.groups.map((g) => [g.name, g.tables[0], g.tables.length, g.reason])).toEqual([
      ["app", id(0, 0), 20, "FK 25 本・接頭辞 app_"],
      ["app_2", id(1, 0), 20, "FK 25 本・接頭辞 app_"],
      ["app_3", id(2, 0), 20, "FK 25 本・接頭辞 app_"],
    ]);
    expect(chains.groups.every((g, c) => g.tables.every((t) => t.startsWith(`app_c${c}_`)))).toBe(true);

    // every table pointing at its chain's head: the heads have 19 neighbours > 60 / 4 and stay out
    const stars = refs.concat(
      tables
        .filter((_, k) => k % 20 > 1 && (k % 20) % 3 !== 0)
        .map((t) => ref(`${t.id}.head_id`, "n-1", `${t.id.slice(0, 7)}t00.id`)),
    );
    const withHubs = autoGroupTables(schema(tables, stars));
    const grouped = withHubs.groups.flatMap((g) => g.tables);
    expect([id(0, 0), id(1, 0), id(2, 0)].filter((h) => grouped.includes(h))).toEqual([]);
    expect(grouped).toHaveLength(57);

    // without references the shared prefix alone makes one group of all 60
    expect(autoGroupTables(schema(tables)).groups.map((g) => [g.name, g.tables.length, g.reason])).toEqual([
      ["app", 60, "接頭辞 app_"],
    ]);
  });

  it("keeps its invariants on random schemas", () => {
    const names = [
      "crm_a",
      "crm_b",
      "crm_c",
      "ab_x",
      "ab_y",
      "users",
      "orders",
      "items",
      "t_1",
      "zz_top",
      "zz_end",
      "log",
    ];
    const arb = fc.record({
      size: fc.integer({ min: 0, max: names.length }),
      refs: fc.array(fc.tuple(fc.nat(11), fc.nat(11)), { maxLength: 20 }),
      // group names are unique in a schema that parsed cleanly
      groups: fc.uniqueArray(
        fc.tuple(fc.constantFrom("core", "crm", "misc", "crm_2"), fc.uniqueArray(fc.nat(11), { maxLength: 4 })),
        {
          maxLength: 3,
          selector: ([name]) => name,
        },
      ),
      mode: fc.constantFrom("ungrouped" as const, "all" as const),
    });
    fc.assert(
      fc.property(arb, ({ size, refs, groups, mode }) => {
        const ids = names.slice(0, size);
        const s = schema(
          ids.map((id) => table(id, ["id", "x"])),
          refs
            .filter(([a, b]) => a < size && b < size)
            .map(([a, b], k) => ref(`${ids[a]}.x`, "n-1", `${ids[b]}.id`, { id: `r${k}:0` })),
          groups.map(([name, members]) =>
            group(
              name,
              members.filter((m) => m < size).map((m) => ids[m]),
            ),
          ),
        );
        const result = autoGroupTables(s, { mode });
        const seen = new Set<string>();
        const listed = new Set(s.groups.flatMap((g) => g.tables));
        for (const g of result.groups) {
          expect(g.tables.length).toBeGreaterThan(1);
          expect([...g.tables].sort(compareText)).toEqual(g.tables);
          for (const t of g.tables) {
            expect(seen.has(t)).toBe(false);
            seen.add(t);
            if (mode === "ungrouped") expect(listed.has(t)).toBe(false);
          }
          if (!g.previousName) expect(s.groups.some((e) => e.name === g.name)).toBe(false);
        }
        expect(new Set(result.groups.map((g) => g.name)).size).toBe(result.groups.length);
        expect(autoGroupTables(s, { mode })).toEqual(result);
        expect(groupChanges(s, result.groups, { mode })).toEqual({ removed: result.removed, moves: result.moves });
      }),
      { numRuns: 300 },
    );
  });
});

describe("groupChanges", () => {
  const s = schema([table("a"), table("b"), table("c")], [], [group("one", ["a", "b"]), group("two", ["b"])]);

  it("reads the current group from the last listing and lets the last given group win", () => {
    expect(
      groupChanges(
        s,
        [
          { name: "x", tables: ["a"] },
          { name: "y", tables: ["a", "c"] },
        ],
        { mode: "ungrouped" },
      ),
    ).toEqual({
      removed: [],
      moves: [
        { table: "a", from: "one", to: "y" },
        { table: "c", from: null, to: "y" },
      ],
    });
  });

  it("in mode all, starts from no groups and lists every group nobody continues", () => {
    expect(groupChanges(s, [{ name: "renamed", tables: ["b"], previousName: "two" }], { mode: "all" })).toEqual({
      removed: ["one"],
      moves: [
        { table: "a", from: "one", to: null },
        { table: "b", from: "two", to: "renamed" },
      ],
    });
  });
});
