import { describe, expect, it } from "vitest";
import { defaultSidecar, idMap, type Position } from "../dbml/sidecar";
import type { Sidecar } from "../dbml";
import { changesText, lineDiff, previewProposal } from "./proposalChanges";

const sidecar = (tables: Record<string, Position> = {}): Sidecar => ({
  ...defaultSidecar(),
  tables: idMap(Object.entries(tables)),
});

const BEFORE = `Table customers {
  id bigint [pk]
  email text [not null]
  name text
  phone text
}

Table orders {
  id bigint [pk]
  customer_id bigint [ref: > customers.id]
}

Table notes {
  id bigint [pk]
}

Enum status {
  open
  closed
}
`;

function preview(
  after: string,
  before = BEFORE,
  positions: [Record<string, Position>, Record<string, Position>] = [{}, {}],
) {
  return previewProposal({
    before: { text: before, sidecar: sidecar(positions[0]) },
    after: { text: after, sidecar: sidecar(positions[1]) },
  });
}

const statusesOf = (p: ReturnType<typeof preview>) => Object.fromEntries(p.statuses.map((s) => [s.table, s.status]));

describe("the proposal preview", () => {
  it("shows a rename alone as a changed table with a rename in the diff and nothing deleted", () => {
    const after = BEFORE.replace("Table customers", "Table clients").replace("customers.id", "clients.id");
    const p = preview(after);
    expect(statusesOf(p)).toEqual({ clients: "変更", orders: "変更", notes: "未変更" });
    expect(p.deletions).toEqual([]);
    expect(p.changes.filter((c) => c.kind === "table")).toMatchObject([{ action: "rename" }]);
    expect(p.changes.some((c) => c.action === "drop")).toBe(false);
  });

  it("tells added, dropped and moved tables apart, and lists what is deleted", () => {
    const after = BEFORE.replace(/Table notes \{\n {2}id bigint \[pk\]\n\}\n/, "")
      .replace("  phone text\n", "")
      .replace("  closed\n", "")
      .concat("\nTable audit {\n  at timestamptz\n  what text\n}\n");
    const p = preview(after, BEFORE, [{ orders: [0, 0] }, { orders: [400, 0] }]);
    expect(statusesOf(p)).toEqual({ customers: "変更", orders: "変更", audit: "追加", notes: "削除" });
    expect(p.deletions).toEqual(["Table: notes", "Column: customers.phone", "Enum value: status.closed"]);
  });

  it("colours headers by status in the diagram, dropped tables included, and keeps an unchanged table's own colour", () => {
    const before = "Table a [headercolor: #123456] {\n  id int [pk]\n}\n\nTable gone {\n  id int [pk]\n}\n";
    const after = "Table a [headercolor: #123456] {\n  id int [pk]\n}\n\nTable b {\n  code text\n}\n";
    const { svg } = preview(after, before);
    expect(svg).toContain("#123456");
    expect(svg).toContain("#257847");
    expect(svg).toContain("#b83b46");
    expect(svg).toContain(">gone<");
  });

  it("treats a reference whose table was renamed as renamed, not dropped", () => {
    const after =
      BEFORE.replace("Table customers", "Table clients").replace(
        "customer_id bigint [ref: > customers.id]",
        "customer_id bigint",
      ) + "\nRef: orders.customer_id > clients.id\n";
    const p = preview(after);
    expect(p.deletions).toEqual([]);
    expect(p.changes.filter((c) => c.kind === "fk").map((c) => c.action)).not.toContain("drop");
  });

  it("treats a reference of a renamed table that is given a name as renamed", () => {
    const after =
      BEFORE.replace("Table customers", "Table clients").replace(
        "customer_id bigint [ref: > customers.id]",
        "customer_id bigint",
      ) + "\nRef orders_client: orders.customer_id > clients.id\n";
    const p = preview(after);
    expect(p.deletions).toEqual([]);
    expect(p.changes.filter((c) => c.kind === "fk").map((c) => c.action)).toEqual(["rename"]);
  });

  // Every shape of reference a renamed table holds follows it: either end renamed, both, a move to
  // another schema, a reference of several columns with an action, one to its own table, and one
  // written inline that the proposal writes as a Ref of its own.
  describe("keeps the references of a renamed table", () => {
    const SHAPES = `Table customers {
  id bigint [pk]
  email text [not null]
  code text
}
Table orders {
  id bigint [pk]
  customer_id bigint [ref: > customers.id]
  customer_code text
  parent_id bigint [ref: > orders.id]
}
Table notes {
  id bigint [pk]
  order_id bigint [ref: > orders.id]
}
Ref: orders.(customer_id, customer_code) > customers.(id, code) [delete: cascade]
Ref tagged: customers.id <> notes.id
`;
    const renamed = (text: string, from: string, to: string) => text.replace(new RegExp(`\\b${from}\\b`, "g"), to);
    it.each<[string, string]>([
      ["the referenced table", renamed(SHAPES, "customers", "clients")],
      ["the referencing table, which refers to itself", renamed(SHAPES, "orders", "purchases")],
      ["both ends", renamed(renamed(SHAPES, "orders", "purchases"), "customers", "clients")],
      ["a move to another schema", renamed(SHAPES, "orders", "sales.orders")],
      [
        "an inline reference written on its own",
        renamed(SHAPES, "notes", "memos").replace("order_id bigint [ref: > orders.id]", "order_id bigint") +
          "Ref: memos.order_id > orders.id\n",
      ],
    ])("%s", (_, after) => {
      const p = preview(after, SHAPES);
      expect(p.deletions).toEqual([]);
      expect(p.changes.filter((c) => c.kind === "fk")).toEqual([]);
      expect(p.changes.filter((c) => c.kind === "table").map((c) => c.action)).not.toContain("drop");
    });
  });

  it("treats an enum with the same values under another name as renamed", () => {
    const p = preview(BEFORE.replace("Enum status", "Enum state"));
    expect(p.deletions).toEqual([]);
    expect(p.changes).toMatchObject([{ kind: "enum", action: "rename" }]);
  });

  it("prints the changes the user reviews, a column rename as its two columns, without the before table the scripts keep", () => {
    const after = BEFORE.replace("  phone text\n", "  phone_no text\n").replace(
      "  customer_id bigint [ref: > customers.id]\n",
      "  customer_id bigint [ref: > customers.id]\n  note text\n",
    );
    const p = preview(after);
    const rename = p.changes.find((c) => c.kind === "column" && c.action === "rename");
    expect(rename?.tableBefore?.id).toBe("customers");
    const printed = JSON.parse(changesText(p.changes)) as Record<string, unknown>[];
    expect(printed.map((c) => Object.keys(c).sort())).toEqual([
      ["action", "after", "before", "kind", "table"],
      ["action", "after", "kind", "table"],
    ]);
    expect(printed).toMatchObject([
      { kind: "column", table: "customers", action: "rename", before: { name: "phone" }, after: { name: "phone_no" } },
      { kind: "column", table: "orders", action: "add", after: { name: "note" } },
    ]);
    expect(changesText(p.changes)).not.toContain("tableBefore");
  });

  it("keeps an ambiguous rename a drop and an add", () => {
    const before = "Table a1 {\n  id int [pk]\n}\n";
    const after = "Table a2 {\n  id int [pk]\n}\n\nTable a3 {\n  id int [pk]\n}\n";
    expect(preview(after, before).deletions).toEqual(["Table: a1"]);
  });
});

describe("the line diff", () => {
  it.each<[string, string, string, ReturnType<typeof lineDiff>]>([
    ["equal texts", "a\nb\n", "a\nb\n", { firstLine: null, removed: [], added: [] }],
    ["a changed middle line", "a\nb\nc\n", "a\nB\nc\n", { firstLine: 2, removed: ["- b"], added: ["+ B"] }],
    ["an insertion", "a\nc\n", "a\nb\nc\n", { firstLine: 2, removed: [], added: ["+ b"] }],
    ["repeated lines, not overlapping", "x\nx\n", "x\nx\nx\n", { firstLine: 3, removed: [], added: ["+ x"] }],
    ["everything", "old", "new", { firstLine: 1, removed: ["- old"], added: ["+ new"] }],
  ])("of %s", (_, before, after, diff) => {
    expect(lineDiff(before, after)).toEqual(diff);
  });
});
