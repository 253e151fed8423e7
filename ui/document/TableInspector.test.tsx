// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { beforeAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DefaultValue, EditOp } from "../dbml";
import { parseSidecar } from "../dbml/sidecar";
import { editCode, useDocumentStore, type DocumentActions } from "./documentStore";
import { formatDefault, parseDefault, TableInspector, tableForm } from "./TableInspector";

// The form and the edit operations' code load after start-up in the page; these tests edit at once.
beforeAll(() => Promise.all([editCode.load(), tableForm.load()]));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DOC = `Table users [headercolor: #ABC] {
  id int [pk]
  email varchar [note: 'contact']
  nick text [default: 'it\\'s']
  indexes {
    (id, \`lower(email)\`) [unique]
    email [pk]
  }
}

TableGroup core [color: #123456] {
  users
}

TableGroup spare {
}
`;

const docs = () => useDocumentStore.getState();
let root: Root;
let host: HTMLElement;
let ops: EditOp[];
let dispatchOp: DocumentActions["dispatchOp"];

const $ = <T extends Element = HTMLInputElement>(selector: string) => host.querySelector<T>(selector)!;
const field = (label: string) => document.getElementById(label) as HTMLInputElement;
const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text)!;
const valueSetter = (element: HTMLElement) =>
  Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), "value")!.set!;

function typeText(input: HTMLInputElement, text: string) {
  act(() => {
    input.focus();
    valueSetter(input).call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
function commitText(input: HTMLInputElement, text: string) {
  typeText(input, text);
  act(() => input.blur());
}
function choose(select: HTMLSelectElement, value: string) {
  act(() => {
    valueSetter(select).call(select, value);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}
function press(target: Element, key: string, mods: KeyboardEventInit = {}) {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  act(() => void target.dispatchEvent(event));
  return event;
}
const frame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));

function mount(text = DOC, selected: string | null = "users") {
  docs().load(null, text, parseSidecar(null));
  docs().selectTable(selected);
  act(() => root.render(<TableInspector />));
}

beforeEach(() => {
  ops = [];
  dispatchOp = docs().dispatchOp;
  useDocumentStore.setState({
    dispatchOp: (op) => {
      ops.push(op);
      return dispatchOp(op);
    },
  });
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useDocumentStore.setState({ dispatchOp });
});

describe("the table inspector", () => {
  it("asks for a table when none is selected", () => {
    mount(DOC, null);
    expect($(".inspector").textContent).toBe("INSPECTORテーブルを選択して編集");
    mount(DOC, "gone");
    expect($(".inspector").textContent).toBe("INSPECTORテーブルを選択して編集");
  });

  it.each<[string, () => void, EditOp]>([
    [
      "table name",
      () => commitText(field("Table name"), "members"),
      { type: "renameTable", table: "users", name: "members" },
    ],
    [
      "table note",
      () => commitText(field("Table note"), "people"),
      { type: "setNote", table: "users", note: "people" },
    ],
    [
      "a swatch",
      () => act(() => $<HTMLButtonElement>('[aria-label="Header color #448866"]').click()),
      { type: "setHeaderColor", table: "users", color: "#448866" },
    ],
    [
      "no header colour",
      () => act(() => button("なし").click()),
      { type: "setHeaderColor", table: "users", color: null },
    ],
    [
      "the colour picker, lower-cased",
      () => commitText(field("Header color"), "#A0B0C0"),
      { type: "setHeaderColor", table: "users", color: "#a0b0c0" },
    ],
    [
      "another group",
      () => choose(field("Table group") as unknown as HTMLSelectElement, "group:spare"),
      { type: "setGroup", table: "users", group: "spare" },
    ],
    [
      "no group",
      () => choose(field("Table group") as unknown as HTMLSelectElement, ""),
      { type: "setGroup", table: "users", group: null },
    ],
    [
      "column name",
      () => commitText(field("Column 2 name"), "mail"),
      { type: "updateColumn", table: "users", column: "email", patch: { name: "mail" } },
    ],
    [
      "column type",
      () => commitText(field("Column 2 type"), "varchar(255)"),
      { type: "updateColumn", table: "users", column: "email", patch: { type: "varchar(255)" } },
    ],
    [
      "not null",
      () => act(() => $('[aria-label="email notNull"]').click()),
      { type: "updateColumn", table: "users", column: "email", patch: { notNull: true } },
    ],
    [
      "primary key off",
      () => act(() => $('[aria-label="id pk"]').click()),
      { type: "updateColumn", table: "users", column: "id", patch: { pk: false } },
    ],
    [
      "a number default",
      () => commitText(field("id default"), "42"),
      { type: "updateColumn", table: "users", column: "id", patch: { default: { kind: "number", value: "42" } } },
    ],
    [
      "an expression default",
      () => commitText(field("id default"), "`now()`"),
      {
        type: "updateColumn",
        table: "users",
        column: "id",
        patch: { default: { kind: "expression", value: "now()" } },
      },
    ],
    [
      "an emptied default",
      () => commitText(field("nick default"), ""),
      { type: "updateColumn", table: "users", column: "nick", patch: { default: null } },
    ],
    [
      "an emptied column note",
      () => commitText(field("email note"), ""),
      { type: "updateColumn", table: "users", column: "email", patch: { note: null } },
    ],
    [
      "delete an index",
      () => act(() => $<HTMLButtonElement>('[aria-label="Delete index 2"]').click()),
      { type: "deleteIndex", table: "users", index: 1 },
    ],
    [
      "delete the table",
      () => act(() => $<HTMLButtonElement>(".delete-table").click()),
      { type: "deleteTable", table: "users" },
    ],
  ])("turns an edit of %s into one edit operation", (_name, edit, op) => {
    mount();
    edit();
    expect(ops).toEqual([op]);
    expect(docs().editError).toBeNull();
  });

  it("commits nothing when a field loses focus unchanged, and reverts on Escape", () => {
    mount();
    const name = field("Table name");
    act(() => name.focus());
    act(() => name.blur());
    typeText(name, "other");
    press(name, "Escape");
    act(() => name.blur());
    expect(ops).toEqual([]);
    expect(name.value).toBe("users");
  });

  it("shows a refused edit's reason and the old text again", () => {
    mount();
    const name = field("Column 2 name");
    commitText(name, "id");
    expect(docs().editError).toBe("Column name is already in use");
    expect(name.value).toBe("email");

    // Not a number, a quoted string or a keyword: sent as a number, which the edit refuses.
    const defaultField = field("id default");
    commitText(defaultField, "abc");
    expect(ops.at(-1)).toEqual({
      type: "updateColumn",
      table: "users",
      column: "id",
      patch: { default: { kind: "number", value: "abc" } },
    });
    expect(docs().editError).toBe("Invalid default value");
    expect(defaultField.value).toBe("");
  });

  it("shows the table as it stands: defaults, indexes, colours and group", () => {
    mount();
    expect(field("nick default").value).toBe("'it\\'s'");
    expect([...host.querySelectorAll(".index-row span")].map((s) => s.textContent)).toEqual([
      "id, `lower(email)` · UQ",
      "email · PK",
    ]);
    // Three upper-case digits are widened with their case kept; six digits are lower-cased.
    const swatches = [...host.querySelectorAll<HTMLButtonElement>(".color-swatch")].map((b) => b.title);
    expect(swatches.slice(0, 3)).toEqual(["#AABBCC", "#123456", "#4779ad"]);
    expect(swatches.length).toBe(12);
    expect(field("Header color").value.toLowerCase()).toBe("#aabbcc");
    expect((field("Table group") as unknown as HTMLSelectElement).value).toBe("group:core");
    expect(button("なし").getAttribute("aria-pressed")).toBe("false");
  });

  it("creates a group from the new-group form", () => {
    mount();
    const group = field("Table group") as unknown as HTMLSelectElement;
    choose(group, "new");
    expect(group.value).toBe("new");
    expect(button("作成").disabled).toBe(true);
    typeText($('[aria-label="グループ名"]'), "  sales ");
    act(() => button("作成").click());
    expect(ops).toEqual([{ type: "setGroup", table: "users", group: "sales" }]);
    expect(host.querySelector(".new-group")).toBeNull();
    expect(group.value).toBe("group:sales");
    expect(docs().text).toContain("TableGroup sales {\n  users\n}");
  });

  it("adds an index over the chosen columns in column order", () => {
    mount();
    const select = $<HTMLSelectElement>('[aria-label="Index columns"]');
    expect(button("Add index").disabled).toBe(true);
    act(() => {
      for (const option of select.options) option.selected = option.value === "nick" || option.value === "id";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    act(() => $(".index-form input[type=checkbox]").click());
    act(() => button("Add index").click());
    expect(ops).toEqual([
      {
        type: "addIndex",
        table: "users",
        index: { parts: [{ column: "id" }, { column: "nick" }], unique: true, pk: false },
      },
    ]);
    expect(docs().editError).toBeNull();
    expect(docs().text).toContain("(id, nick) [unique]");
    expect([...select.options].filter((o) => o.selected)).toEqual([]);
  });

  it("adds the first free column_n and selects its name, ready to be typed over", async () => {
    mount("Table t {\n  column_1 int\n  column_3 int\n}\n", "t");
    act(() => button("Add column").click());
    expect(ops).toEqual([{ type: "addColumn", table: "t", column: { name: "column_2", type: "integer" } }]);
    await frame();
    const name = field("Column 3 name");
    expect(document.activeElement).toBe(name);
    expect(name.value).toBe("column_2");
    expect([name.selectionStart, name.selectionEnd]).toEqual([0, "column_2".length]);
  });

  it("ticks PK for the columns of a composite key, which the indexes edit, and keeps the box in the Tab order", async () => {
    mount("Table t {\n  a int\n  b int\n  c int\n  indexes {\n    (a, b) [pk]\n  }\n}\n", "t");
    const pk = (column: string) => $(`[aria-label="${column} pk"]`);
    expect(["a", "b", "c"].map((c) => [pk(c).checked, pk(c).getAttribute("aria-readonly")])).toEqual([
      [true, "true"],
      [true, "true"],
      [false, null],
    ]);
    // A click on a key the index holds changes nothing; the box stays ticked.
    act(() => pk("a").click());
    expect(ops).toEqual([]);
    expect(pk("a").checked).toBe(true);
    // Tab from the type field lands on the box, as on any other row.
    act(() => field("Column 1 type").focus());
    press(field("Column 1 type"), "Tab");
    await frame();
    expect(document.activeElement).toBe(pk("a"));
  });

  it("is disabled while the text has a syntax error but still shows the last valid table", () => {
    mount();
    act(() => {
      docs().setText(docs().text + "Table {");
      docs().parseText();
    });
    expect($<HTMLFieldSetElement>(".inspector fieldset").disabled).toBe(true);
    expect(field("Table name").value).toBe("users");
  });
});

describe("the column grid's keys", () => {
  const THREE = "Table t {\n  a int\n  b int\n  c int\n}\n";
  const fields = () => [...host.querySelectorAll<HTMLInputElement>(".column-row input")];

  it("moves through the fields in reading order with Tab and Enter, wrapping both ways", async () => {
    mount(THREE, "t");
    const all = fields();
    expect(all.length).toBe(24);
    act(() => all[0].focus());
    press(all[0], "Enter");
    await frame();
    expect(document.activeElement).toBe(all[1]);
    press(all[23], "Tab");
    await frame();
    expect(document.activeElement).toBe(all[0]);
    press(all[0], "Tab", { shiftKey: true });
    await frame();
    expect(document.activeElement).toBe(all[23]);
  });

  it("commits the field it leaves with Enter", async () => {
    mount(THREE, "t");
    typeText(field("Column 1 type"), "bigint");
    press(field("Column 1 type"), "Enter");
    expect(ops).toEqual([{ type: "updateColumn", table: "t", column: "a", patch: { type: "bigint" } }]);
    await frame();
    expect(document.activeElement).toBe(fields()[2]);
  });

  it("moves a column with Alt+arrows, not past either end", async () => {
    mount(THREE, "t");
    press(field("Column 1 type"), "ArrowUp", { altKey: true });
    expect(ops).toEqual([]);
    press(field("Column 1 type"), "ArrowDown", { altKey: true });
    expect(ops).toEqual([{ type: "moveColumn", table: "t", column: "a", to: 1 }]);
    await frame();
    expect(document.activeElement).toBe(field("Column 2 type"));
    expect(field("Column 2 name").value).toBe("a");
    press(field("Column 3 name"), "ArrowDown", { altKey: true });
    expect(ops.length).toBe(1);
  });

  it("deletes with Cmd+Backspace and keeps the focus in the same field", async () => {
    mount(THREE, "t");
    const event = press(field("c note"), "Backspace", { metaKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(ops).toEqual([{ type: "deleteColumn", table: "t", column: "c" }]);
    await frame();
    expect(document.activeElement).toBe(field("b note"));
    press(field("Column 1 name"), "Backspace", { ctrlKey: true });
    await frame();
    expect(document.activeElement).toBe(field("Column 1 name"));
    expect(field("Column 1 name").value).toBe("b");
  });

  it("commits the pending text, then adds a column with Cmd+Enter", async () => {
    mount(THREE, "t");
    typeText(field("a note"), "first");
    press(field("a note"), "Enter", { ctrlKey: true });
    expect(ops).toEqual([
      { type: "updateColumn", table: "t", column: "a", patch: { note: "first" } },
      { type: "addColumn", table: "t", column: { name: "column_1", type: "integer" } },
    ]);
    await frame();
    expect(document.activeElement).toBe(field("Column 4 name"));
  });
});

describe("defaults as text", () => {
  it.each<[DefaultValue | undefined, string]>([
    [undefined, ""],
    [{ kind: "string", value: "it's" }, "'it\\'s'"],
    [{ kind: "string", value: "a\\b\nc" }, "'a\\\\b\\nc'"],
    [{ kind: "expression", value: "now()" }, "`now()`"],
    [{ kind: "number", value: "-1.5" }, "-1.5"],
    [{ kind: "boolean", value: "true" }, "true"],
    [{ kind: "null", value: "null" }, "null"],
  ])("formats %j as %s and reads it back", (value, text) => {
    expect(formatDefault(value)).toBe(text);
    if (value) expect(parseDefault(text)).toEqual(value);
  });

  it("reads what is not a default as a number holding the text", () => {
    expect(parseDefault("abc")).toEqual({ kind: "number", value: "abc" });
    expect(parseDefault("'open")).toEqual({ kind: "number", value: "'open" });
  });
});
