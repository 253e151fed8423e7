// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { defaultSidecar } from "../dbml/sidecar";
import { useDocumentStore } from "../document/documentStore";
import { useTabsStore } from "../document/tabsStore";
import { table } from "../diagram/testSchema";
import { CommandPalette, matchingTables, tableListLimit } from "./CommandPalette";

afterEach(cleanup);

const names = (tables: { id: string }[]) => tables.map((t) => t.id);

describe("matchingTables", () => {
  const tables = ["orders", "order_items", "users", "user_orders", "audit.orders", "products"].map((id) => table(id));

  it.each([
    // the exact id first, then the other fuzzy matches; a schema-qualified id matches by its full text
    ["orders", "orders", ["audit.orders", "order_items", "orders", "user_orders"]],
    ["audit.", "audit.orders", ["audit.orders"]],
    ["zzz", undefined, []],
  ])("ranks the tables matching %j best first", (search, first, matched) => {
    const { shown, more } = matchingTables(tables, search);
    expect(shown[0]?.id).toBe(first);
    expect(names(shown).sort()).toEqual(matched);
    expect(more).toBe(0);
  });

  it("shows at most the limit, in schema order while nothing is typed, and counts the rest", () => {
    const many = Array.from({ length: tableListLimit + 7 }, (_, i) => table(`t${i}`));
    const all = matchingTables(many, "");
    expect(names(all.shown)).toEqual(names(many.slice(0, tableListLimit)));
    expect(all.more).toBe(7);
    // typed text narrows the same large list below the limit
    expect(matchingTables(many, "t5").shown.length).toBeLessThan(tableListLimit);
  });
});

describe("the jump palette", () => {
  it("lists a bounded number of tables, narrows by typed text and jumps to the chosen one", async () => {
    const text = Array.from({ length: 120 }, (_, i) => `Table t${i} {\n  id integer\n}\n`).join("\n");
    act(() => useTabsStore.getState().open(null, text, defaultSidecar()));
    let closed = 0;
    render(<CommandPalette mode="tables" onClose={() => closed++} onAction={() => {}} />);
    expect(screen.getAllByRole("option")).toHaveLength(tableListLimit);
    expect(screen.getByRole("note").textContent).toBe(`${120 - tableListLimit} more tables: type to narrow`);
    fireEvent.change(screen.getByPlaceholderText("Jump to table…"), { target: { value: "t117" } });
    const found = screen.getAllByRole("option");
    expect(found[0].textContent).toBe("t117");
    expect(found.length).toBeLessThan(5);
    expect(screen.queryByRole("note")).toBeNull();
    await act(async () => {
      fireEvent.click(found[0]);
      await new Promise((r) => setTimeout(r, 150));
    });
    expect(closed).toBe(1);
    expect(useDocumentStore.getState().selectedTableId).toBe("t117");
    expect(useDocumentStore.getState().navigation?.id).toBe("t117");
  });
});
