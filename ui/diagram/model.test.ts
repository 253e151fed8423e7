import { describe, expect, it } from "vitest";
import type { Schema } from "../dbml/model";
import { paintColor, snap } from "../document/picture/geometry";
import {
  DiagramNodeCache,
  diagnosticCounts,
  diagramEdges,
  diagramNodes,
  freeSpotBelow,
  gridPlacement,
  nextTableName,
  referenceFromConnection,
  refMarkerEnds,
  type CardNode,
  type DiagramEdge,
  type GroupAreaNode,
  type InferredRef,
  type Positions,
} from "./model";
import { group, index, ref, schema, table } from "./testSchema";

const positions = (entries: Record<string, [number, number]>): Positions => Object.assign(Object.create(null), entries);

describe("refMarkerEnds", () => {
  const users = table("users", [
    { name: "id", pk: true },
    { name: "email", unique: true },
  ]);
  const cases: [string, Schema, string[]][] = [
    [
      "n-1 with a not-null foreign key",
      schema(
        [users, table("orders", ["id", { name: "user_id", notNull: true }])],
        [ref("orders.user_id", "n-1", "users.id", { inline: true })],
      ),
      ["zero-many", "one"],
    ],
    [
      "n-1 with a nullable foreign key",
      schema([users, table("orders", ["id", "user_id"])], [ref("orders.user_id", "n-1", "users.id", { inline: true })]),
      ["zero-many", "zero-one"],
    ],
    [
      "1-n from the parent",
      schema(
        [users, table("orders", ["id", { name: "user_id", notNull: true }])],
        [ref("users.id", "1-n", "orders.user_id")],
      ),
      ["one", "zero-many"],
    ],
    [
      "inline 1-1 treats from as the child",
      schema(
        [users, table("profiles", [{ name: "user_id", notNull: true }])],
        [ref("profiles.user_id", "1-1", "users.id", { inline: true })],
      ),
      ["zero-one", "one"],
    ],
    [
      "standalone 1-1 treats to as the child",
      schema(
        [users, table("profiles", [{ name: "user_id", notNull: true }])],
        [ref("users.id", "1-1", "profiles.user_id")],
      ),
      ["one", "zero-one"],
    ],
    [
      "a foreign key that is the child's whole primary key is unique",
      schema([users, table("profiles", [{ name: "user_id", pk: true }])], [ref("profiles.user_id", "n-1", "users.id")]),
      ["zero-one", "one"],
    ],
    [
      "a composite key covered by a unique index is unique, and a pk index makes it mandatory",
      schema(
        [table("p", ["a", "b"]), table("c", ["a", "b", "x"], { indexes: [index(["a", "b"], { pk: true })] })],
        [ref("c.(a, b)", "n-1", "p.(a, b)")],
      ),
      ["zero-one", "one"],
    ],
    [
      "a unique index within the key makes it unique",
      schema(
        [table("p", ["a", "b"]), table("c", ["a", "b"], { indexes: [index(["a"], { unique: true })] })],
        [ref("c.(a, b)", "n-1", "p.(a, b)")],
      ),
      ["zero-one", "zero-one"],
    ],
    [
      "a unique index reaching beyond the key does not",
      schema(
        [table("p", ["a", "b"]), table("c", ["a", "b", "x"], { indexes: [index(["a", "x"], { unique: true })] })],
        [ref("c.(a, b)", "n-1", "p.(a, b)")],
      ),
      ["zero-many", "zero-one"],
    ],
    [
      "a child column the table lacks is neither mandatory nor unique",
      schema([users, table("orders", ["id"])], [ref("orders.user_id", "n-1", "users.id")]),
      ["zero-many", "zero-one"],
    ],
    ["a missing child table", schema([users], [ref("orders.user_id", "n-1", "users.id")]), ["zero-many", "zero-one"]],
    ["n-n", schema([users, table("tags")], [ref("users.id", "n-n", "tags.id")]), ["zero-many", "zero-many"]],
  ];
  it.each(cases)("%s", (_, s, expected) => {
    expect(refMarkerEnds(s.refs[0], s)).toEqual(expected);
  });
});

describe("diagnosticCounts", () => {
  it("counts errors and warnings per table and skips info and table-less diagnostics", () => {
    const counts = diagnosticCounts([
      { code: "QVL001", severity: "warning", message: "", table: "a" },
      { code: "QVL002", severity: "warning", message: "", table: "a" },
      { code: "DBML_DUPLICATE", severity: "error", message: "", table: "a" },
      { code: "DBML_OPAQUE", severity: "info", message: "", table: "b" },
      { code: "DBML_SYNTAX", severity: "error", message: "" },
    ]);
    expect([...counts]).toEqual([["a", { error: 1, warning: 2 }]]);
  });
});

describe("diagramNodes", () => {
  const s = schema(
    [table("users", ["id", "email"]), table("orders", ["id", "user_id", "total"]), table("unplaced"), table("hidden")],
    [],
    [
      group("commerce", ["users", "orders"], "#4779ad"),
      group("empty", ["unplaced"]),
      group("evil", ["hidden", "users"], "red;background:url(x)"),
    ],
  );
  const base = {
    schema: s,
    positions: positions({ users: [0, 0], orders: [400, 96], hidden: [800, 0], stale_key: [5000, 5000] }),
    visible: new Set(["users", "orders", "unplaced"]),
    compact: false,
    selectedTableId: "orders",
    counts: new Map([["orders", { error: 1, warning: 0 }]]),
  };

  it("draws group areas first, then a card per visible table with a position", () => {
    const nodes = diagramNodes(base);
    expect(nodes.map((n) => n.id)).toEqual(["group:0", "group:2", "users", "orders"]);
    const orders = nodes[3] as CardNode;
    expect(orders).toMatchObject({
      type: "table",
      position: { x: 400, y: 96 },
      width: 280,
      height: 40 + 28 * 3,
      measured: { width: 280, height: 124 },
      style: { marginLeft: 400, marginTop: 96 },
      selected: true,
      data: { compact: false, counts: { error: 1, warning: 0 } },
    });
    expect((nodes[2] as CardNode).selected).toBe(false);
  });

  it("boxes a group's cards with its margins, paints only valid colours, and sits beneath the cards", () => {
    const [commerce, evil] = diagramNodes(base) as GroupAreaNode[];
    // left 0-24, top 0-48, right 400+280+24, bottom 96+124+24
    expect(commerce).toMatchObject({
      type: "groupArea",
      position: { x: -24, y: -48 },
      width: 704 + 24,
      height: 244 + 48,
      data: { name: "commerce", color: "#4779ad" },
      selectable: false,
      draggable: false,
      zIndex: -1,
    });
    // only users is on the canvas; the invalid colour is not painted
    expect(evil).toMatchObject({
      position: { x: -24, y: -48 },
      width: 328,
      height: 48 + 96 + 24,
      data: { color: null },
    });
  });

  it("puts handles at fixed points: header middle for the table, row middles for columns", () => {
    const users = diagramNodes(base).find((n) => n.id === "users") as CardNode;
    expect(users.handles).toEqual([
      { id: null, type: "target", position: "left", x: 0, y: 20, width: 0, height: 0 },
      { id: null, type: "source", position: "right", x: 280, y: 20, width: 0, height: 0 },
      { id: "id", type: "target", position: "left", x: 0, y: 54, width: 0, height: 0 },
      { id: "id", type: "source", position: "right", x: 280, y: 54, width: 0, height: 0 },
      { id: "email", type: "target", position: "left", x: 0, y: 82, width: 0, height: 0 },
      { id: "email", type: "source", position: "right", x: 280, y: 82, width: 0, height: 0 },
    ]);
  });

  it("shrinks cards, handles and areas in compact mode", () => {
    const nodes = diagramNodes({ ...base, compact: true });
    const orders = nodes.find((n) => n.id === "orders") as CardNode;
    expect(orders.height).toBe(40);
    expect(new Set(orders.handles.map((h) => h.y))).toEqual(new Set([20]));
    expect(nodes[0]).toMatchObject({ id: "group:0", height: 96 + 40 + 24 + 48 });
  });

  it("shows nothing for a schema with no tables", () => {
    expect(diagramNodes({ ...base, schema: schema([]), visible: new Set() })).toEqual([]);
  });

  it("hands back the same nodes for what did not change, so a selection redraws two cards, not all", () => {
    const cache = new DiagramNodeCache();
    const first = diagramNodes(base, cache);
    // equal input: the very same list
    expect(diagramNodes({ ...base, counts: new Map([["orders", { error: 1, warning: 0 }]]) }, cache)).toBe(first);
    // another selection: only the two cards whose mark changed are new, their data and handles kept
    const moved = diagramNodes({ ...base, selectedTableId: "users" }, cache) as CardNode[];
    expect(moved).not.toBe(first);
    const changed = moved.filter((n, i) => n !== first[i]).map((n) => n.id);
    expect(changed).toEqual(["users", "orders"]);
    expect(moved[3].data).toBe((first[3] as CardNode).data);
    expect(moved[3].handles).toBe((first[3] as CardNode).handles);
    // a moved card changes itself and its group's area, nothing else
    const dragged = diagramNodes(
      { ...base, selectedTableId: "users", positions: { ...base.positions, orders: [408, 96] } },
      cache,
    );
    expect(dragged.filter((n, i) => n !== moved[i]).map((n) => n.id)).toEqual(["group:0", "orders"]);
    // another mode makes every card anew
    const compact = diagramNodes({ ...base, compact: true }, cache) as CardNode[];
    expect(compact[3].data).not.toBe(first[3].data);
  });
});

describe("diagramEdges", () => {
  const users = table("users", [{ name: "id", pk: true }, "org_id"]);
  const orders = table("orders", ["id", { name: "user_id", notNull: true }, "buyer_id"]);
  const orgs = table("orgs", ["id"]);
  const byUser = ref("orders.user_id", "n-1", "users.id", { inline: true });
  const byBuyer = ref("orders.buyer_id", "n-1", "users.id", { inline: true });
  const composite = ref("orders.(user_id, gone)", "n-1", "users.(id, org_id)");
  const toOrg = ref("users.org_id", "n-1", "orgs.id");
  const self = ref("users.org_id", "n-1", "users.id", { id: "self:0" });
  const s = schema([users, orders, orgs], [byUser, byBuyer, composite, toOrg, self]);
  const inferred: InferredRef = {
    id: "pelk:orders:buyer_id",
    from: { table: "orders", columns: ["buyer_id"] },
    to: { table: "users", columns: ["id"] },
    cardinality: "n-1",
    inline: false,
    confidence: 0.9,
  };
  const base = {
    schema: s,
    onCanvas: new Set(["users", "orders"]),
    compact: false,
    stale: false,
    selectedRefId: null as string | null,
    inferredRefs: [inferred],
  };
  const summary = (edges: DiagramEdge[]) =>
    edges.map((e) => [e.id, e.source, e.sourceHandle, e.target, e.targetHandle]);

  it("draws one edge per column pair whose columns exist, between drawn tables only", () => {
    const edges = diagramEdges(base);
    expect(summary(edges)).toEqual(
      [...s.refs]
        .filter((r) => r !== toOrg)
        .map((r) =>
          r === composite
            ? [`${r.id}:0`, "orders", "user_id", "users", "id"] // the pair with the missing column draws nothing
            : [`${r.id}:0`, r.from.table, r.from.columns[0], r.to.table, r.to.columns[0]],
        )
        .concat([["pelk:orders:buyer_id", "orders", "buyer_id", "users", "id"]]),
    );
    const first = edges.find((e) => e.id === `${byUser.id}:0`)!;
    expect(first).toMatchObject({
      type: "ref",
      markerStart: "crow-zero-many",
      markerEnd: "crow-one",
      selectable: true,
      data: { refId: byUser.id },
    });
    const dashed = edges.at(-1)!;
    expect(dashed).toMatchObject({ selectable: false, data: { inferred: true } });
    expect(dashed).not.toHaveProperty("markerStart");
  });

  it("gives every edge of the selected reference the selected markers", () => {
    const edges = diagramEdges({ ...base, selectedRefId: byUser.id });
    expect(edges.find((e) => e.id === `${byUser.id}:0`)).toMatchObject({
      markerStart: "crow-zero-many-selected",
      markerEnd: "crow-one-selected",
      selected: true,
    });
    expect(edges.find((e) => e.id === `${byBuyer.id}:0`)).toMatchObject({
      markerStart: "crow-zero-many",
      selected: false,
    });
  });

  it("collapses references to one counted edge per table pair in compact mode", () => {
    const edges = diagramEdges({ ...base, compact: true, onCanvas: new Set(["users", "orders", "orgs"]) });
    expect(edges.map((e) => [e.id, e.source, e.target, "label" in e ? e.label : undefined, e.sourceHandle])).toEqual([
      [`summary:["orders","users"]`, "orders", "users", "3", null],
      [`summary:["orgs","users"]`, "users", "orgs", "1", null],
      [`summary:["users","users"]`, "users", "users", "1", null],
      ["pelk:orders:buyer_id", "orders", "users", undefined, null],
    ]);
    expect(edges[0]).toMatchObject({ type: "smoothstep", selectable: false, data: { aggregate: true } });
  });

  it("draws no inferred references while stale", () => {
    expect(diagramEdges({ ...base, stale: true }).some((e) => e.data && "inferred" in e.data)).toBe(false);
  });
});

describe("referenceFromConnection", () => {
  const start = { table: "orders", column: "user_id" };
  it.each([
    [
      "dragged from a source handle",
      { source: "orders", sourceHandle: "user_id", target: "users", targetHandle: "id" },
      { table: "users", columns: ["id"] },
    ],
    [
      "dragged from a target handle, reported the other way round",
      { source: "users", sourceHandle: "id", target: "orders", targetHandle: "user_id" },
      { table: "users", columns: ["id"] },
    ],
    [
      "to another column of the same table",
      { source: "orders", sourceHandle: "user_id", target: "orders", targetHandle: "id" },
      { table: "orders", columns: ["id"] },
    ],
    [
      "to a table-level handle",
      { source: "orders", sourceHandle: "user_id", target: "users", targetHandle: null },
      null,
    ],
    [
      "onto the same column's other handle",
      { source: "orders", sourceHandle: "user_id", target: "orders", targetHandle: "user_id" },
      null,
    ],
  ])("%s", (_, connection, to) => {
    const result = referenceFromConnection(start, connection);
    expect(result).toEqual(to === null ? null : { from: { table: "orders", columns: ["user_id"] }, to });
  });

  it("adds nothing when the drag began on a table-level handle", () => {
    expect(
      referenceFromConnection(null, { source: "a", sourceHandle: null, target: "b", targetHandle: "id" }),
    ).toBeNull();
  });
});

describe("placing cards", () => {
  const s = schema([table("a", ["id", "x"]), table("b"), table("c", ["id", "x", "y", "z"]), table("d"), table("e")]);

  it("starts the grid at the origin when nothing is placed, rows pitched by the tallest card", () => {
    expect(gridPlacement(s, positions({}))).toEqual({
      a: [0, 0],
      b: [328, 0],
      c: [656, 0],
      d: [0, 40 + 28 * 4 + 64],
      e: [328, 216],
    });
  });

  it("starts the grid right of every stored position, stale keys included", () => {
    const out = gridPlacement(s, positions({ a: [100, 500], zombie: [1000, 0], b: [0, 0], c: [0, 0], d: [0, 0] }));
    expect(out).toEqual({ e: [1000 + 280 + 48, 0] });
  });

  it("starts at 0 when every stored card lies far left", () => {
    expect(gridPlacement(schema([table("a"), table("b")]), positions({ a: [-2000, 0] }))).toEqual({ b: [0, 0] });
  });

  it("names new tables table_n with the smallest free n", () => {
    expect(nextTableName(schema([table("table_1"), table("table_3"), table("s.table_2")]))).toBe("table_2");
    expect(nextTableName(schema([]))).toBe("table_1");
  });

  it("moves a new card down in steps of 80 past overlapping cards, visible or not", () => {
    const one = schema([table("table_1")]);
    expect(freeSpotBelow([100, 200], one, positions({ table_1: [100, 200] }))).toEqual([100, 360]);
    expect(freeSpotBelow([100 + 304, 200], one, positions({ table_1: [100, 200] }))).toEqual([404, 200]);
    expect(freeSpotBelow([100, 200 - 92], one, positions({ table_1: [100, 200] }))).toEqual([100, 108]);
  });
});

describe("geometry", () => {
  it.each([
    [403.9, 400],
    [404, 408],
    [-4, 0],
    [-12, -8],
    [3.99, 0],
  ])("snaps %d to %d", (value, expected) => {
    expect(Object.is(snap(value), expected)).toBe(true);
  });

  it.each([
    ["#abc", "#abc"],
    ["#A1B2C3", "#A1B2C3"],
    ["#abcd", undefined],
    ["red", undefined],
    ["#abc;x", undefined],
    ["#abc\n", undefined],
    [undefined, undefined],
  ])("paints %j as %j", (value, expected) => {
    expect(paintColor(value)).toBe(expected);
  });
});
