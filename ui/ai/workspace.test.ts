import { describe, expect, it } from "vitest";
import { parseDbml, type EditOp, type Sidecar } from "../dbml";
import { defaultSidecar, idMap, type Position } from "../dbml/sidecar";
import { createAiWorkspace, type AiWorkspace } from "./workspace";

const lines = (...l: string[]) => l.join("\n") + "\n";

function sidecarWith(tables: Record<string, Position> = {}, views: Record<string, string[]> = {}): Sidecar {
  return { ...defaultSidecar(), tables: idMap(Object.entries(tables)), views: idMap(Object.entries(views)) };
}

function workspace(text: string, sidecar: Sidecar = sidecarWith()): AiWorkspace {
  return createAiWorkspace(text, sidecar, { dialect: "postgres", lint: { naming: "off", disable: [] } });
}

function refId(ws: AiWorkspace, fromTable: string): string {
  const ref = ws.schema.refs.find((r) => r.from.table === fromTable || r.to.table === fromTable);
  expect(ref).toBeDefined();
  return ref!.id;
}

const SHOP = lines(
  "Table users {",
  "  id int [pk]",
  "}",
  "",
  "Table orders {",
  "  id int [pk]",
  "  user_id int",
  "}",
  "",
  "Ref: orders.user_id > users.id",
);

describe("creating a workspace", () => {
  it("refuses text that does not parse", () => {
    expect(() => workspace("Table t {")).toThrow("Cannot create a workspace from invalid DBML");
  });

  it("keeps deep copies of what it was given and hands out copies", () => {
    const sidecar = sidecarWith({ users: [8, 16] });
    const ws = workspace(SHOP, sidecar);
    sidecar.tables.users[0] = 999;
    ws.after.sidecar.tables.users[0] = 555;
    ws.schema.tables.pop();
    expect(ws.after.sidecar.tables.users).toEqual([8, 16]);
    expect(ws.schema.tables).toHaveLength(2);
    expect(Object.getPrototypeOf(ws.after.sidecar.tables)).toBeNull();
  });

  it("takes the schema's own dialect before the fallback", () => {
    expect(workspace(SHOP).dialect).toBe("postgres");
    expect(workspace("Project p { database_type: 'MySQL' }\n").dialect).toBe("mysql");
  });
});

describe("writes", () => {
  it.each<[string, (ws: AiWorkspace) => ReturnType<AiWorkspace["writeDbml"]>, string]>([
    ["write of invalid DBML", (ws) => ws.writeDbml("Table {"), "This edit would produce invalid DBML"],
    ["edit of an empty snippet", (ws) => ws.editDbml("", "x"), "old_string must occur exactly once"],
    ["edit of a missing snippet", (ws) => ws.editDbml("nothing like this", "x"), "old_string must occur exactly once"],
    [
      "edit of a snippet found twice",
      (ws) => ws.editDbml("id int [pk]", "id bigint [pk]"),
      "old_string must occur exactly once",
    ],
    [
      "edit that breaks the text",
      (ws) => ws.editDbml("Table users {", "Table users"),
      "This edit would produce invalid DBML",
    ],
    [
      "batch with an op the text cannot take",
      (ws) => ws.applyOps([{ type: "addColumn", table: "users", column: { name: "x", type: "int [pk]" } }]),
      "Invalid column type",
    ],
    ["batch naming a missing table", (ws) => ws.applyOps([{ type: "deleteTable", table: "nope" }]), "Table not found"],
  ])("%s is refused and changes nothing", (_, write, error) => {
    const ws = workspace(SHOP, sidecarWith({ users: [0, 0] }));
    const before = ws.after;
    const result = write(ws);
    expect(result).toMatchObject({ ok: false, error });
    expect(ws.after).toEqual(before);
  });

  it("reports a refused write's parse diagnostics, and an op's error under AI_OP", () => {
    const ws = workspace(SHOP);
    const parse = ws.writeDbml("Table {");
    expect(!parse.ok && parse.diagnostics?.some((d) => d.code === "DBML_SYNTAX")).toBe(true);
    const op = ws.applyOps([{ type: "deleteTable", table: "nope" }]);
    expect(op).toEqual({
      ok: false,
      error: "Table not found",
      diagnostics: [{ code: "AI_OP", severity: "error", message: "Table not found" }],
    });
  });

  it("refuses a snippet whose second occurrence overlaps the first", () => {
    const ws = workspace("Table aaa {\n  id int [pk]\n}\n");
    expect(ws.editDbml("aa", "b")).toEqual({ ok: false, error: "old_string must occur exactly once" });
  });

  it("answers the lint problems a write introduced and resolved, as multisets", () => {
    const ws = workspace(lines("Table a {", "  x int", "}", "", "Table b {", "  x int", "}"));
    const result = ws.editDbml("Table a {\n  x int", "Table a {\n  x int [pk]");
    expect(result).toMatchObject({ ok: true, introduced: [], resolved: [{ code: "QVL001", table: "a" }] });
    const again = ws.writeDbml(
      lines("Table a {", "  x int", "}", "", "Table b {", "  x int", "}", "", "Table c {", "  x int", "}"),
    );
    expect(again.ok && again.introduced.map((d) => d.table)).toEqual(["a", "c"]);
    expect(again.ok && again.resolved).toEqual([]);
  });

  it("runs the lint with the settings it was made with", () => {
    const ws = createAiWorkspace("Table t {\n  x int\n}\n", defaultSidecar(), {
      dialect: "postgres",
      lint: { naming: "off", disable: ["QVL001"] },
    });
    expect(ws.runLint()).toEqual([]);
  });
});

describe("placement of new tables", () => {
  it("puts the first table at the origin and the next unrelated one a column to the right", () => {
    const ws = workspace("");
    expect(ws.applyOps([{ type: "addTable", name: "a" }]).ok).toBe(true);
    expect(ws.applyOps([{ type: "addTable", name: "b", position: [5000, 5000] }]).ok).toBe(true);
    expect(ws.after.sidecar.tables).toEqual(
      idMap([
        ["a", [0, 0]],
        ["b", [384, 0]],
      ]),
    );
  });

  it("puts a related table to the right of its partner, below what it would overlap", () => {
    // "blocker" sits in the band right of "users" where the new table would go.
    const ws = workspace(
      lines("Table users {", "  id int [pk]", "}", "", "Table blocker {", "  id int [pk]", "  a int", "}"),
      sidecarWith({ users: [100, 205], blocker: [600, 150] }),
    );
    const result = ws.applyOps([
      { type: "addTable", name: "orders" },
      { type: "addColumn", table: "orders", column: { name: "user_id", type: "int" } },
      { type: "addRef", from: { table: "orders", columns: ["user_id"] }, to: { table: "users", columns: ["id"] } },
    ]);
    expect(result.ok).toBe(true);
    // Blocker: y 150, height 40 + 2 × 28 = 96, plus the gap of 48 → 294, rounded up to 296.
    expect(ws.after.sidecar.tables.orders).toEqual([480, 296]);
    const clear = workspace(SHOP.replace("Ref: orders.user_id > users.id", ""), sidecarWith({ users: [100, 205] }));
    clear.applyOps([
      { type: "addRef", from: { table: "orders", columns: ["user_id"] }, to: { table: "users", columns: ["id"] } },
    ]);
    expect(clear.after.sidecar.tables.orders).toEqual([480, 208]);
  });

  it("moves a loose table next to its partner once a reference joins them; the partner stays", () => {
    const ws = workspace(lines("Table users {", "  id int [pk]", "}"), sidecarWith({ users: [0, 0] }));
    ws.applyOps([{ type: "addTable", name: "far" }]);
    expect(ws.after.sidecar.tables.far).toEqual([384, 0]);
    ws.applyOps([{ type: "addTable", name: "farther" }]);
    expect(ws.after.sidecar.tables.farther).toEqual([768, 0]);
    ws.applyOps([
      { type: "addColumn", table: "farther", column: { name: "user_id", type: "int" } },
      { type: "addRef", from: { table: "farther", columns: ["user_id"] }, to: { table: "users", columns: ["id"] } },
    ]);
    expect(ws.after.sidecar.tables.users).toEqual([0, 0]);
    // Next to users, below "far", which shares the band: 0 + 68 + 48 = 116 → 120.
    expect(ws.after.sidecar.tables.farther).toEqual([384, 120]);
    expect(ws.after.sidecar.tables.far).toEqual([384, 0]);
  });

  it("keys positions by any table id, however it is spelled", () => {
    const ws = workspace("");
    expect(
      ws.applyOps([
        { type: "addTable", name: "__proto__" },
        { type: "addTable", name: "constructor" },
      ]).ok,
    ).toBe(true);
    expect(Object.keys(ws.after.sidecar.tables)).toEqual(["__proto__", "constructor"]);
  });
});

describe("batches", () => {
  it("renames a table, follows it with a column added by the new id, and moves its position and views", () => {
    const ws = workspace(SHOP, sidecarWith({ users: [16, 32], orders: [400, 32] }, { main: ["users", "orders"] }));
    const result = ws.applyOps([
      { type: "renameTable", table: "users", name: "accounts" },
      { type: "addColumn", table: "accounts", column: { name: "email", type: "text" } },
    ]);
    expect(result).toMatchObject({ ok: true, introduced: [], resolved: [] });
    const { text, sidecar } = ws.after;
    expect(text).toContain("Ref: orders.user_id > accounts.id");
    expect(text).toMatch(/Table accounts \{\n {2}id int \[pk\]\n {2}email text/);
    expect(sidecar.tables).toEqual(
      idMap([
        ["accounts", [16, 32]],
        ["orders", [400, 32]],
      ]),
    );
    expect(sidecar.views.main).toEqual(["accounts", "orders"]);
  });

  it("counts a renamed table's warning neither as introduced nor as resolved", () => {
    const ws = workspace(lines("Table plain {", "  x int", "}"));
    expect(ws.runLint().map((d) => d.message)).toEqual(["plain has no primary key"]);
    expect(ws.applyOps([{ type: "renameTable", table: "plain", name: "simple" }])).toEqual({
      ok: true,
      introduced: [],
      resolved: [],
    });
    expect(ws.runLint().map((d) => d.message)).toEqual(["simple has no primary key"]);
  });

  it("follows a reference whose id changed earlier in the batch", () => {
    const ws = workspace(SHOP);
    const id = refId(ws, "orders");
    const result = ws.applyOps([
      { type: "updateRef", ref: id, patch: { cardinality: "1-1" } },
      { type: "deleteRef", ref: id },
    ]);
    expect(result.ok).toBe(true);
    expect(ws.schema.refs).toEqual([]);
  });

  it("follows an inline reference that became standalone by gaining an action", () => {
    const ws = workspace(SHOP.replace("user_id int\n", "user_id int [ref: > users.id]\n").replace(/\nRef: .*\n/, "\n"));
    const id = refId(ws, "orders");
    const result = ws.applyOps([
      { type: "updateRef", ref: id, patch: { onDelete: "cascade" } },
      { type: "updateRef", ref: id, patch: { onUpdate: "restrict" } },
    ]);
    expect(result.ok).toBe(true);
    expect(ws.schema.refs).toMatchObject([{ inline: false, onDelete: "cascade", onUpdate: "restrict" }]);
  });

  it("refuses a reference deleted twice and keeps nothing of the batch", () => {
    const ws = workspace(SHOP);
    const before = ws.after;
    const id = refId(ws, "orders");
    const ops: EditOp[] = [
      { type: "addTable", name: "extra" },
      { type: "deleteRef", ref: id },
      { type: "deleteRef", ref: id },
    ];
    expect(ws.applyOps(ops)).toMatchObject({ ok: false, error: "Reference was deleted earlier in this batch" });
    expect(ws.after).toEqual(before);
    expect(ws.schema.tables.map((t) => t.id)).toEqual(["users", "orders"]);
  });

  it("refuses references that went with their table or column", () => {
    for (const removal of [
      { type: "deleteTable", table: "orders" },
      { type: "deleteColumn", table: "orders", column: "user_id" },
    ] as EditOp[]) {
      const ws = workspace(SHOP);
      const id = refId(ws, "orders");
      expect(ws.applyOps([removal, { type: "deleteRef", ref: id }])).toMatchObject({
        error: "Reference was deleted earlier in this batch",
      });
    }
  });

  it("removes a deleted table from its position and every view", () => {
    const ws = workspace(
      SHOP,
      sidecarWith({ users: [0, 0], orders: [400, 0] }, { a: ["orders", "users"], b: ["orders"] }),
    );
    expect(ws.applyOps([{ type: "deleteTable", table: "orders" }]).ok).toBe(true);
    expect(ws.after.sidecar.views).toEqual(
      idMap([
        ["a", ["users"]],
        ["b", []],
      ]),
    );
    expect(Object.keys(ws.after.sidecar.tables)).toEqual(["users"]);
  });

  it("answers malformed ops as op errors instead of throwing", () => {
    const ws = workspace(SHOP);
    const result = ws.applyOps([{ type: "updateColumn", table: "users", column: "id" } as unknown as EditOp]);
    expect(result).toMatchObject({ ok: false, diagnostics: [{ code: "AI_OP" }] });
  });

  it("keeps the before snapshot through every write", () => {
    const ws = workspace(SHOP, sidecarWith({ users: [0, 0] }));
    ws.applyOps([{ type: "addTable", name: "x" }]);
    ws.writeDbml("");
    expect(ws.before).toEqual({ text: SHOP, sidecar: sidecarWith({ users: [0, 0] }) });
    expect(parseDbml(ws.after.text).schema.tables).toEqual([]);
    expect(ws.after.sidecar.tables).toEqual(idMap());
  });
});
