// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import { beforeAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseSidecar } from "../dbml/sidecar";
import { editCode, useDocumentStore } from "../document/documentStore";
import { useTabsStore } from "../document/tabsStore";
import { DocSettingsDialog, DocTab } from "./DocTab";
import { SqlTab } from "./SqlTab";

// The edit operations' code loads after start-up in the page; these tests edit at once.
beforeAll(() => editCode.load());

const docs = () => useDocumentStore.getState();

const DOC = `Table users {
  id int [pk]
  email text
}

Table orders {
  id int [pk]
  user_id int [ref: > users.id]
}
`;

function open(text = DOC, sidecar = "{}") {
  useTabsStore.getState().open(null, text, parseSidecar(sidecar));
}

// happy-dom fires "selectionchange" inside the selection call itself; browsers fire it later.
const dispatchEvent = document.dispatchEvent.bind(document);
document.dispatchEvent = (event: Event) => {
  if (event.type !== "selectionchange") return dispatchEvent(event);
  void Promise.resolve().then(() => dispatchEvent(event));
  return true;
};

beforeEach(() => open());
afterEach(() => cleanup());

describe("DocTab", () => {
  it("shows the design document in a frame that may only run scripts, and sends the export actions", () => {
    const actions: string[] = [];
    render(<DocTab onAction={(a) => actions.push(a)} />);
    const frame = screen.getByTitle("DB 設計書") as HTMLIFrameElement;
    expect(frame.className).toBe("doc-preview");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("srcdoc")).toContain('data-table="orders"');
    fireEvent.click(screen.getByRole("button", { name: "HTML エクスポート" }));
    fireEvent.click(screen.getByRole("button", { name: "Excel エクスポート" }));
    expect(actions).toEqual(["export-html", "export-xlsx"]);
  });

  it("selects a table the frame names, and nothing for other windows or unknown tables", () => {
    render(<DocTab onAction={() => undefined} />);
    const frame = (screen.getByTitle("DB 設計書") as HTMLIFrameElement).contentWindow!;
    const post = (data: unknown, source: unknown) =>
      act(() => {
        window.dispatchEvent(new MessageEvent("message", { data, source: source as Window }));
      });
    post({ type: "quarvel:select", table: "orders" }, window);
    post({ type: "quarvel:select", table: "ghost" }, frame);
    post({ type: "quarvel:select", table: 3 }, frame);
    expect(docs().selectedTableId).toBeNull();
    docs().applyView(null);
    post({ type: "quarvel:select", table: "orders" }, frame);
    expect(docs().selectedTableId).toBe("orders");
    expect(docs().navigation?.id).toBe("orders");
  });

  it("asks the frame to reveal the selected table, and again after each load", () => {
    render(<DocTab onAction={() => undefined} />);
    const iframe = screen.getByTitle("DB 設計書") as HTMLIFrameElement;
    const spy = vi.spyOn(iframe.contentWindow!, "postMessage");
    act(() => docs().selectTable("users"));
    fireEvent.load(iframe);
    expect(spy.mock.calls).toEqual([
      [{ type: "quarvel:reveal", table: "users" }, "*"],
      [{ type: "quarvel:reveal", table: "users" }, "*"],
    ]);
  });
});

describe("DocSettingsDialog", () => {
  const SIDECAR = JSON.stringify({
    version: 1,
    tables: {},
    doc: {
      title: "Old",
      autoExport: [{ format: "html", path: "doc.html" }],
      revisions: [
        { version: "1", date: "2024-01-01", author: "a", summary: "one" },
        { version: "2", date: "2024-02-01", author: "b", summary: "two" },
        { version: "3", date: "2024-03-01", author: "c", summary: "three" },
      ],
    },
  });

  it("saves the cover, moves and deletes revisions, and keeps keys it does not show", () => {
    open(DOC, SIDECAR);
    const onClose = vi.fn();
    render(<DocSettingsDialog onClose={onClose} />);
    expect((screen.getByRole("button", { name: "改訂 1 を上へ" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "改訂 3 を下へ" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByRole("textbox", { name: "タイトル" }), { target: { value: "" } });
    fireEvent.change(screen.getByRole("textbox", { name: "作成者" }), { target: { value: " Ann " } });
    fireEvent.click(screen.getByRole("button", { name: "改訂 2 を上へ" }));
    fireEvent.click(screen.getByRole("button", { name: "改訂 3 を削除" }));
    fireEvent.click(screen.getByRole("button", { name: "行を追加" }));
    expect((screen.getByLabelText("改訂 3 日付") as HTMLInputElement).type).toBe("date");
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(onClose).toHaveBeenCalled();
    expect(docs().sidecar.doc).toEqual({
      autoExport: [{ format: "html", path: "doc.html" }],
      author: " Ann ",
      revisions: [
        { version: "2", date: "2024-02-01", author: "b", summary: "two" },
        { version: "1", date: "2024-01-01", author: "a", summary: "one" },
        { version: "", date: "", author: "", summary: "" },
      ],
    });
    expect(docs().dirty).toBe(true);
  });

  it("removes revisions when every row is deleted; an unchanged save records no step", () => {
    open(DOC, SIDECAR);
    render(<DocSettingsDialog onClose={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(docs().dirty).toBe(false);
    expect(docs().history.past.length).toBe(0);
    cleanup();
    render(<DocSettingsDialog onClose={() => undefined} />);
    for (let n = 3; n >= 1; n--) fireEvent.click(screen.getByRole("button", { name: `改訂 ${n} を削除` }));
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(docs().sidecar.doc?.revisions).toBeUndefined();
    expect(docs().sidecar.doc?.title).toBe("Old");
  });

  it("closes without saving on キャンセル, the close button and Escape", () => {
    open(DOC, SIDECAR);
    const onClose = vi.fn();
    render(<DocSettingsDialog onClose={onClose} />);
    fireEvent.change(screen.getByRole("textbox", { name: "タイトル" }), { target: { value: "New" } });
    fireEvent.click(screen.getByRole("button", { name: "キャンセル" }));
    fireEvent.click(screen.getByRole("button", { name: "閉じる" }));
    fireEvent(screen.getByRole("dialog"), new Event("cancel", { cancelable: true }));
    expect(onClose).toHaveBeenCalledTimes(3);
    expect(docs().sidecar.doc?.title).toBe("Old");
  });
});

describe("SqlTab", () => {
  const editor = () => EditorView.findFromDOM(document.querySelector(".sql-preview .cm-editor") as HTMLElement)!;
  const text = () => editor().state.doc.toString();
  const select = () => screen.getByRole("combobox", { name: "SQL dialect" }) as HTMLSelectElement;

  it("opens on PostgreSQL without a declared dialect and shows the script read-only", () => {
    const actions: string[] = [];
    render(<SqlTab onAction={(a) => actions.push(a)} />);
    expect(select().value).toBe("postgres");
    expect([...select().options].map((o) => o.textContent)).toEqual(["PostgreSQL", "MySQL", "SQLite", "SQL Server"]);
    expect(text()).toMatch(/^CREATE TABLE users \(\n/);
    const content = screen.getByRole("textbox", { name: "SQL preview" });
    expect([
      content.getAttribute("aria-readonly"),
      content.getAttribute("tabindex"),
      content.getAttribute("contenteditable"),
    ]).toEqual(["true", "0", "false"]);
    expect(editor().state.readOnly).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "SQL を保存…" }));
    expect(actions).toEqual(["export-postgres"]);
  });

  it("opens on the declared dialect, switches, lists each warning once and scrolls to the selected table again", () => {
    open(`Project p {\n  database_type: 'MySQL'\n}\n${DOC}Table more {\n  a text\n  b text\n}\n`);
    act(() => docs().selectTable("orders"));
    render(<SqlTab onAction={() => undefined} />);
    expect(select().value).toBe("mysql");
    const head = (sql: string) => sql.indexOf("CREATE TABLE orders (");
    expect(editor().state.selection.main.head).toBe(head(text()));
    fireEvent.change(select(), { target: { value: "sqlite" } });
    expect(text()).toContain("CREATE TABLE orders (\n  id integer,");
    expect(editor().state.selection.main.head).toBe(head(text()));
    const warnings = within(document.querySelector(".preview-warnings") as HTMLElement)
      .getAllByRole("listitem")
      .map((li) => li.textContent);
    expect(warnings).toEqual([
      "users.email: text is represented as text in sqlite; native semantics are not preserved.",
      "more.a: text is represented as text in sqlite; native semantics are not preserved.",
      "more.b: text is represented as text in sqlite; native semantics are not preserved.",
    ]);
  });

  it("shows an empty editor and the single warning when a type fails the screen", () => {
    open('Table t {\n  c "int;drop"\n}\n');
    render(<SqlTab onAction={() => undefined} />);
    expect(text()).toBe("");
    expect(document.querySelector(".preview-warnings")!.textContent).toBe("t.c: unsafe expression skipped");
  });

  it("copies the script and says so, or shows why it could not", async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<SqlTab onAction={() => undefined} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "コピー" })));
    expect(writeText).toHaveBeenCalledWith(text());
    expect(screen.getByText("コピーしました").getAttribute("role")).toBe("status");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "コピー" })));
    expect(screen.getByText("denied").getAttribute("role")).toBe("status");
    expect(screen.queryByText("コピーしました")).toBeNull();
  });

  it("says it copied the script only while that script is shown", async () => {
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: vi.fn(async () => undefined) },
      configurable: true,
    });
    render(<SqlTab onAction={() => undefined} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "コピー" })));
    expect(screen.queryByText("コピーしました")).not.toBeNull();
    act(() => docs().dispatchOp({ type: "setNote", table: "users", note: "who signs in" }));
    expect(screen.queryByText("コピーしました")).toBeNull();
  });
});
