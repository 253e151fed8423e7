// @vitest-environment happy-dom
import { forEachDiagnostic } from "@codemirror/lint";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import fc from "fast-check";
import { beforeAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseSidecar } from "../dbml/sidecar";
import { editCode, isStale, useDocumentStore } from "./documentStore";
import {
  createDbmlEditor,
  dbmlHighlightField,
  highlightDbml,
  lintMark,
  PARSE_DELAY_MS,
  type DbmlEditorHandle,
} from "./sourceEditor";
import { useTabsStore } from "./tabsStore";

// The edit operations' code loads after start-up in the page; these tests edit at once.
beforeAll(() => editCode.load());

const DOC = `Table users as U {
  id int [pk]
  email varchar
  indexes {
    email [unique]
  }
}

Table orders {
  id int
  user_id int [ref: > U.id]
}

TableGroup shop {
  users
}
`;

const docs = () => useDocumentStore.getState();
let parent: HTMLElement;
let handle: DbmlEditorHandle;
let view: EditorView;

/** Types as the user does: a transaction the editor did not make itself. */
function type(insert: string, at = view.state.selection.main.head, to = at) {
  view.dispatch({
    changes: { from: at, to, insert },
    selection: { anchor: at + insert.length },
    userEvent: "input.type",
  });
}
const moveTo = (at: number) => view.dispatch({ selection: { anchor: at }, userEvent: "select" });
const cursor = () => view.state.selection.main.head;
const editorText = () => view.state.doc.toString();
const renameForm = () => parent.querySelector<HTMLFormElement>("form.rename-form");
function pressF2(at: number) {
  moveTo(at);
  view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: "F2", bubbles: true, cancelable: true }));
}

// happy-dom fires "selectionchange" inside the selection call itself, which
// re-enters the editor's update (browsers fire it later). The tests set every
// selection through the editor, so the DOM's own report is left out.
const dispatchEvent = document.dispatchEvent.bind(document);
document.dispatchEvent = (event: Event) => event.type === "selectionchange" || dispatchEvent(event);

beforeEach(() => {
  vi.useFakeTimers();
  useTabsStore.getState().open(null, DOC, parseSidecar(null));
  parent = document.createElement("div");
  document.body.append(parent);
  handle = createDbmlEditor(parent);
  view = EditorView.findFromDOM(parent.querySelector(".cm-editor") as HTMLElement)!;
});

afterEach(() => {
  handle.destroy();
  parent.remove();
  vi.useRealTimers();
});

describe("the source editor and the document store", () => {
  it("puts typing into the store at once and parses 300 ms after the last keystroke", () => {
    const schemaBefore = docs().lastGoodSchema;
    const end = DOC.length;
    type("\nTable broken {\n  id int\n", end);
    expect(docs().text).toBe(editorText());
    expect(isStale(docs())).toBe(true);
    vi.advanceTimersByTime(PARSE_DELAY_MS - 1);
    expect(docs().diagnostics.some((d) => d.severity === "error")).toBe(false);
    type("  name text", cursor());
    vi.advanceTimersByTime(PARSE_DELAY_MS - 1);
    expect(docs().diagnostics.some((d) => d.severity === "error")).toBe(false);
    vi.advanceTimersByTime(1);
    // Still a syntax error: stale, the previous schema on view, and a lint mark in the editor.
    expect(isStale(docs())).toBe(true);
    expect(docs().lastGoodSchema).toBe(schemaBefore);
    const marks: { from: number; message: string }[] = [];
    forEachDiagnostic(view.state, (d, from) => marks.push({ from, message: d.message }));
    expect(marks.length).toBeGreaterThan(0);
    expect(marks[0].message).toMatch(/^DBML_SYNTAX: /);
    expect(marks[0].from).toBeGreaterThanOrEqual(end);

    type("\n}\n", cursor());
    vi.advanceTimersByTime(PARSE_DELAY_MS);
    expect(isStale(docs())).toBe(false);
    expect(docs().lastGoodSchema.tables.map((t) => t.id)).toContain("broken");
  });

  it("selects the table the cursor stands in, clears the selection between blocks, and holds still while stale", () => {
    moveTo(DOC.indexOf("email varchar"));
    expect(docs().selectedTableId).toBe("users");
    moveTo(DOC.indexOf("user_id"));
    expect(docs().selectedTableId).toBe("orders");
    moveTo(DOC.indexOf("\n\nTable orders") + 1);
    expect(docs().selectedTableId).toBeNull();
    type("x");
    moveTo(DOC.indexOf("email varchar"));
    expect(docs().selectedTableId).toBeNull();
    vi.advanceTimersByTime(PARSE_DELAY_MS);
    // "x" between blocks does not parse, so the selection still does not follow.
    expect(isStale(docs())).toBe(true);
    expect(docs().selectedTableId).toBeNull();
  });

  it("applies an edit operation's own changes, keeping the cursor with the text; undo replaces the text and puts the cursor at 0", () => {
    const at = DOC.indexOf("user_id");
    moveTo(at);
    expect(docs().dispatchOp({ type: "renameTable", table: "users", name: "members" })).toBe(true);
    expect(editorText()).toBe(docs().text);
    expect(editorText()).toContain("Table members as U {");
    expect(cursor()).toBe(at + "members".length - "users".length);
    expect(editorText().slice(cursor(), cursor() + 7)).toBe("user_id");

    docs().undo();
    expect(editorText()).toBe(DOC);
    expect(cursor()).toBe(0);
    // Neither made an edit of the editor's own: nothing waits to be parsed.
    expect(isStale(docs())).toBe(false);
    expect(docs().history.future.length).toBe(1);
  });

  it("keeps the cursor of a grouping result that replaces the whole text", () => {
    const at = DOC.indexOf("email varchar");
    moveTo(at);
    expect(docs().applyGroups([{ name: "sales", tables: ["orders"] }])).toBe(true);
    expect(editorText()).toBe(docs().text);
    expect(cursor()).toBe(at);
  });

  it("cancels a pending parse when the store replaces the text", () => {
    type("Table t {", DOC.length);
    docs().undo();
    expect(editorText()).toBe(DOC);
    expect(cursor()).toBe(0);
    // A parse left running would select the table at the cursor once it ran.
    vi.advanceTimersByTime(PARSE_DELAY_MS * 2);
    expect(docs().selectedTableId).toBeNull();
  });

  it("restores each document's cursor and selection when switching tabs", () => {
    const first = docs().documentId;
    view.dispatch({ selection: { anchor: 10, head: 14 } });
    useTabsStore.getState().open("/b.dbml", "Table other {\n  id int\n}\n", parseSidecar(null));
    const second = docs().documentId;
    expect(editorText()).toBe("Table other {\n  id int\n}\n");
    expect(cursor()).toBe(0);
    moveTo(17);

    useTabsStore.getState().activate(first);
    expect(editorText()).toBe(DOC);
    expect(view.state.selection.main.from).toBe(10);
    expect(view.state.selection.main.to).toBe(14);
    useTabsStore.getState().activate(second);
    expect(cursor()).toBe(17);
  });

  it("takes a stored state back with the document's current text when they differ", () => {
    const first = docs().documentId;
    moveTo(5);
    useTabsStore.getState().newTab();
    useTabsStore.getState().patchDocument(first, { text: "Table z {\n  id int\n}\n" });
    useTabsStore.getState().activate(first);
    expect(editorText()).toBe("Table z {\n  id int\n}\n");
  });

  it("moves the cursor to a table chosen on the diagram and reveals navigation requests", () => {
    handle.selectTable("orders");
    expect(docs().selectedTableId).toBe("orders");
    expect(cursor()).toBe(DOC.indexOf("Table orders"));

    const span = { from: DOC.indexOf("email varchar"), to: DOC.indexOf("email varchar") + 5 };
    docs().jumpTo("users", span);
    expect(view.state.selection.main.from).toBe(span.from);
    expect(view.state.selection.main.to).toBe(span.to);
    docs().jumpTo("orders");
    expect(view.state.sliceDoc(view.state.selection.main.from, view.state.selection.main.to)).toBe("orders");

    // While stale the diagram's choice still selects, but the cursor stays.
    type("x", 0);
    const before = cursor();
    handle.selectTable("users");
    expect(docs().selectedTableId).toBe("users");
    expect(cursor()).toBe(before);
  });

  it("opens the safe rename with the name under the cursor", () => {
    const cases: [string, number, string | null][] = [
      ["a column in its definition", DOC.indexOf("email varchar") + 2, "email"],
      ["a column just after its name", DOC.indexOf("email varchar") + 5, "email"],
      ["a column in an index", DOC.indexOf("email [unique]") + 1, "email"],
      ["a column in a reference", DOC.indexOf("U.id") + 3, "id"],
      ["a table name", DOC.indexOf("users as") + 1, "users"],
      ["a table alias", DOC.indexOf("U.id"), "users"],
      ["a group member", DOC.lastIndexOf("users") + 2, "users"],
      ["whitespace", DOC.indexOf("  id int [pk]"), null],
    ];
    for (const [name, at, expected] of cases) {
      pressF2(at);
      const input = renameForm()?.querySelector<HTMLInputElement>('input[aria-label="New name"]');
      expect(input?.value ?? null, name).toBe(expected);
      renameForm()?.querySelector<HTMLButtonElement>("button[type=button]")?.click();
    }
    expect(renameForm()).toBeNull();
    // F2 is consumed even where it does nothing.
    moveTo(DOC.indexOf("  id int [pk]"));
    const event = new KeyboardEvent("keydown", { key: "F2", bubbles: true, cancelable: true });
    view.contentDOM.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });

  it("renames through the form, keeps it open on a refused name, and closes it with Escape", () => {
    pressF2(DOC.indexOf("email varchar") + 1);
    const form = renameForm()!;
    const input = form.querySelector("input")!;
    input.value = "id";
    form.requestSubmit();
    expect(docs().editError).toBe("Column name is already in use");
    expect(renameForm()).toBe(form);

    input.value = "mail";
    form.requestSubmit();
    expect(renameForm()).toBeNull();
    expect(editorText()).toContain("  mail varchar\n");
    expect(editorText()).toContain("    mail [unique]\n");

    pressF2(DOC.indexOf("orders") + 1);
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    renameForm()!.querySelector("input")!.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
    expect(renameForm()).toBeNull();
  });

  it("does nothing on F2 while stale", () => {
    type(" ", 0);
    pressF2(DOC.indexOf("email") + 1);
    expect(renameForm()).toBeNull();
  });

  it("tears itself down: no listener, no subscription, no timer", () => {
    type("\n", DOC.length);
    handle.destroy();
    vi.advanceTimersByTime(PARSE_DELAY_MS);
    expect(isStale(docs())).toBe(true);
    expect(parent.querySelector(".cm-editor")).toBeNull();
    // Edit operations and undo go on without the editor.
    docs().parseText();
    expect(docs().dispatchOp({ type: "setNote", table: "users", note: "n" })).toBe(true);
    docs().undo();
    docs().undo();
    expect(docs().text).toBe(DOC);
    handle = createDbmlEditor(parent);
    expect(parent.querySelectorAll(".cm-editor").length).toBe(1);
  });
});

describe("highlighting and lint marks", () => {
  it("marks every token by kind, quotes included", () => {
    const text = "Table \"x\" [note: 'a'] {\n  n int [default: 42, check: `n > 0`] // c\n  Tables ~\n}";
    const marks: [string, string][] = [];
    highlightDbml(text).between(0, text.length, (from, to, value) => {
      marks.push([text.slice(from, to), (value.spec as { class: string }).class]);
    });
    expect(marks).toEqual([
      ["Table", "dbml-keyword"],
      ['"x"', "dbml-identifier"],
      ["[", "dbml-symbol"],
      ["note", "dbml-word"],
      [":", "dbml-symbol"],
      ["'a'", "dbml-string"],
      ["]", "dbml-symbol"],
      ["{", "dbml-symbol"],
      ["n", "dbml-word"],
      ["int", "dbml-word"],
      ["[", "dbml-symbol"],
      ["default", "dbml-keyword"],
      [":", "dbml-symbol"],
      ["42", "dbml-number"],
      [",", "dbml-symbol"],
      ["check", "dbml-word"],
      [":", "dbml-symbol"],
      ["`n > 0`", "dbml-expression"],
      ["]", "dbml-symbol"],
      ["Tables", "dbml-word"],
      ["~", "dbml-word"],
      ["}", "dbml-symbol"],
    ]);
    const unclosed = "Note: 'abc\n";
    const last: string[] = [];
    highlightDbml(unclosed).between(0, unclosed.length, (from, to, value) => {
      last.push(`${unclosed.slice(from, to)}=${(value.spec as { class: string }).class}`);
    });
    expect(last).toEqual(["Note=dbml-keyword", ":=dbml-symbol", "'abc=dbml-invalid"]);
  });

  it("puts a mark without a span at the start and one past a shortened text at its end", () => {
    expect(lintMark({ code: "QVL001", severity: "warning", message: "m" }, 10)).toEqual({
      from: 0,
      to: 0,
      severity: "warning",
      message: "QVL001: m",
    });
    expect(
      lintMark({ code: "DBML_SYNTAX", severity: "error", message: "m", span: { from: 12, to: 20 } }, 10),
    ).toMatchObject({ from: 10, to: 10 });
    expect(lintMark({ code: "X", severity: "info", message: "m", span: { from: 3, to: 20 } }, 10)).toMatchObject({
      from: 3,
      to: 10,
    });
  });

  it("re-lexes only around an edit and always ends with the marks of the whole new text", () => {
    const TABLES = "Table a {\n  x int [note: 'n']\n}\n".repeat(150);
    const common = [
      "Table",
      " ",
      "  ",
      "\n",
      "\n",
      "\n",
      "{",
      "}",
      "[",
      "]",
      ":",
      ",",
      "x",
      "id",
      "42",
      "'a'",
      '"q"',
      "// c",
      "\r\n",
      "int",
    ];
    const rare = ["'", "'''", "`", "/*", "*/", "\\", "\u00a0"];
    const piece = fc.oneof(
      { arbitrary: fc.constantFrom(...common), weight: 12 },
      { arbitrary: fc.constantFrom(...rare), weight: 1 },
    );
    const text = fc.array(piece, { minLength: 400, maxLength: 1600 }).map((p) => p.join(""));
    const edit = fc.record({
      at: fc.nat(),
      length: fc.nat({ max: 12 }),
      insert: fc.array(piece, { maxLength: 4 }).map((p) => p.join("")),
    });
    const summary = (state: EditorState) => {
      const value = state.field(dbmlHighlightField);
      const marks: string[] = [];
      value.marks.between(
        0,
        state.doc.length,
        (from, to, mark) => void marks.push(`${from}-${to}:${(mark.spec as { class: string }).class}`),
      );
      return { marks, restarts: [...value.restarts], openEnded: value.openEnded };
    };
    fc.assert(
      fc.property(text, fc.array(edit, { minLength: 1, maxLength: 6 }), (initial, edits) => {
        let state = EditorState.create({ doc: initial, extensions: [dbmlHighlightField] });
        for (const { at, length, insert } of edits) {
          const from = at % (state.doc.length + 1);
          const to = Math.min(state.doc.length, from + length);
          state = state.update({ changes: { from, to, insert } }).state;
          const fresh = EditorState.create({ doc: state.doc, extensions: [dbmlHighlightField] });
          expect(summary(state)).toEqual(summary(fresh));
        }
      }),
      {
        numRuns: 150,
        examples: [
          // A comment opened at the top whose end lies far beyond the first reach.
          [`${TABLES}*/\n${TABLES}`, [{ at: 5, length: 0, insert: "/*" }]],
          // An edit inside a long comment: no boundary until the comment ends.
          [`/*\n${TABLES}*/\n${TABLES}`, [{ at: 20, length: 0, insert: "x\n" }]],
          // A quote that closes a one-line value continued by an escaped line feed.
          [`${TABLES}x 'a\\\nb c\n${TABLES}`, [{ at: TABLES.length + 6, length: 0, insert: "'" }]],
          // Closing a value left open earlier changes everything after it.
          [`${TABLES}'''\n${TABLES}`, [{ at: TABLES.length * 2 + 4, length: 0, insert: "'''" }]],
          [
            `${TABLES}\`\n${TABLES}`,
            [
              { at: 3, length: 0, insert: "x" },
              { at: TABLES.length * 2 + 2, length: 0, insert: "`" },
            ],
          ],
        ],
      },
    );
  });
});
