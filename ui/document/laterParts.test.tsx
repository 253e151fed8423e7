// @vitest-environment happy-dom
// Code fetched after start-up: what a user does before it has come must
// still show and apply, and once it has come a render has it at once.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseSidecar } from "../dbml/sidecar";
import { editCode, useDocumentStore } from "./documentStore";
import { TableInspector, tableForm } from "./TableInspector";
import { later, useLater } from "../platform/later";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DOC = `Table users {
  id int [pk]
}

Table orders {
  user_id int [ref: > users.id]
}
`;
const docs = () => useDocumentStore.getState();
let root: Root;
let host: HTMLElement;

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("before the later parts have come", () => {
  it("a selection shows the table's heading at once and its form once the form has come", async () => {
    expect(tableForm.now()).toBeNull();
    docs().load(null, DOC, parseSidecar(null));
    docs().selectTable("users");
    act(() => root.render(<TableInspector />));
    expect(host.querySelector(".pane-heading")!.textContent).toBe("INSPECTOR users");
    expect(host.querySelector("fieldset")).toBeNull();
    await act(() => tableForm.load());
    expect((document.getElementById("Table name") as HTMLInputElement).value).toBe("users");
  });

  it("edit operations wait for their code and then apply in order, one undo step each", async () => {
    expect(editCode.now()).toBeNull();
    docs().load(null, DOC, parseSidecar(null));
    docs().selectTable("users");
    // The second names the table the first renames.
    expect(docs().dispatchOp({ type: "renameTable", table: "users", name: "members" })).toBe(true);
    expect(docs().dispatchOp({ type: "setNote", table: "members", note: "people" })).toBe(true);
    expect(docs().text).toBe(DOC);
    await editCode.load();
    await vi.waitFor(() => expect(docs().text).toContain("Note: 'people'"));
    expect(docs().text).toContain("Table members");
    expect(docs().text).toContain("ref: > members.id");
    expect(docs().selectedTableId).toBe("members");
    expect(docs().editError).toBeNull();
    docs().undo();
    expect(docs().text).not.toContain("people");
    expect(docs().text).toContain("Table members");
  });
});

describe("later", () => {
  it("loads once for every ask, and a failed load is tried again by the next", async () => {
    const importer = vi
      .fn<() => Promise<{ value: number }>>()
      .mockRejectedValueOnce(new Error("fetch failed"))
      .mockResolvedValue({ value: 7 });
    const part = later(importer);
    await expect(part.load()).rejects.toThrow("fetch failed");
    expect(part.now()).toBeNull();
    const [a, b] = await Promise.all([part.load(), part.load()]);
    expect(a).toBe(b);
    expect(part.now()).toEqual({ value: 7 });
    expect(importer).toHaveBeenCalledTimes(2);
  });

  it("a view renders a part that has come in its first render, and loads none it does not want", async () => {
    const loaded = later(() => Promise.resolve({ text: "here" }));
    await loaded.load();
    const unwanted = vi.fn(() => Promise.resolve({ text: "never" }));
    const idle = later(unwanted);
    const seen: (string | null)[] = [];
    function View() {
      const part = useLater(loaded);
      const other = useLater(idle, false);
      seen.push(part?.text ?? null);
      return <p>{`${part?.text ?? "-"} ${other?.text ?? "-"}`}</p>;
    }
    act(() => root.render(<View />));
    expect(seen[0]).toBe("here");
    expect(host.textContent).toBe("here -");
    expect(unwanted).not.toHaveBeenCalled();
  });
});
