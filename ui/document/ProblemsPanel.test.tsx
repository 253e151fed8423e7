// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Diagnostic } from "../dbml";
import { parseSidecar } from "../dbml/sidecar";
import { useDocumentStore } from "./documentStore";
import { ProblemsPanel } from "./ProblemsPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DOC = "Table users {\n  id int [pk]\n  email varchar\n}\n\nTable orders {\n  id int [pk]\n}\n";
const docs = () => useDocumentStore.getState();
let root: Root;
let host: HTMLElement;
let toggles = 0;

let outside: Diagnostic[] = [];
const render = (open = true) =>
  act(() => root.render(<ProblemsPanel open={open} onToggle={() => toggles++} outside={outside} />));
const entries = () => [...host.querySelectorAll<HTMLButtonElement>("#problem-list button")];
const badge = () => host.querySelector(".count-badge")!.textContent;

beforeEach(() => {
  docs().load(null, DOC, parseSidecar(null));
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  toggles = 0;
  outside = [];
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const diagnostic = (code: string, extra: Partial<Diagnostic> = {}): Diagnostic => ({
  code,
  severity: "warning",
  message: `${code} text`,
  ...extra,
});

describe("the problems panel", () => {
  it("lists the document's diagnostics, then those computed outside it, each in its own order", () => {
    act(() =>
      useDocumentStore.setState({ diagnostics: [diagnostic("QVL002"), diagnostic("QVL001", { severity: "info" })] }),
    );
    outside = [diagnostic("QVL102"), diagnostic("QVL101"), diagnostic("PELK1", { severity: "error" })];
    render();
    expect(entries().map((e) => e.textContent)).toEqual([
      "warning QVL002 QVL002 text",
      "info QVL001 QVL001 text",
      "warning QVL102 QVL102 text",
      "warning QVL101 QVL101 text",
      "error PELK1 PELK1 text",
    ]);
    expect(badge()).toBe("5");
    expect(entries()[4].querySelector(".diagnostic-error")?.textContent).toBe("error");
    expect(entries()[0].querySelector("code")?.textContent).toBe("QVL002");
  });

  it('shows 0 and "No problems" when there is nothing, and hides the list when closed', () => {
    act(() => useDocumentStore.setState({ diagnostics: [] }));
    render();
    expect(badge()).toBe("0");
    expect(host.querySelector("#problem-list")!.textContent).toBe("No problems");
    const toggle = host.querySelector<HTMLButtonElement>("[aria-controls=problem-list]")!;
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    act(() => toggle.click());
    expect(toggles).toBe(1);
    render(false);
    expect(host.querySelector("#problem-list")).toBeNull();
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
  });

  it("reveals a syntax error's span while stale, with the table whose block holds it", () => {
    act(() => {
      docs().setText(DOC.replace("email varchar", "email"));
      docs().parseText();
    });
    expect(docs().hasErrors).toBe(true);
    render();
    const error = docs().diagnostics.find((d) => d.severity === "error")!;
    act(() => entries()[0].click());
    expect(docs().navigation).toEqual({ id: "users", span: error.span });
    expect(docs().selectedTableId).toBe("users");
  });

  it("selects the table holding a syntax error in the text as typed, not where the last valid text had it", () => {
    // Long enough that the error lies where orders stood in the last valid text.
    const typed = DOC.replace("email varchar\n", "email varchar\n  x int [not null\n");
    act(() => {
      docs().setText(typed);
      docs().parseText();
    });
    const error = docs().diagnostics.find((d) => d.severity === "error")!;
    const orders = docs().lastGoodSchema.tables.find((t) => t.id === "orders")!.src!.block;
    expect(orders.from <= error.span!.from && error.span!.from <= orders.to).toBe(true);
    render();
    act(() => entries()[0].click());
    expect(docs().selectedTableId).toBe("users");
  });

  it("reveals a document diagnostic outside every table without selecting one", () => {
    const span = { from: DOC.indexOf("\n\nTable orders") + 1, to: DOC.indexOf("\n\nTable orders") + 1 };
    act(() => useDocumentStore.setState({ diagnostics: [diagnostic("QVL009", { span })], selectedTableId: "orders" }));
    render();
    act(() => entries()[0].click());
    expect(docs().navigation).toEqual({ id: null, span });
    expect(docs().selectedTableId).toBeNull();
  });

  it("reveals a data suggestion's column name, its table's name without a column, and nothing while stale or for a missing table", () => {
    const email = DOC.indexOf("email");
    act(() => useDocumentStore.setState({ diagnostics: [] }));
    outside = [
      diagnostic("QVL101", { table: "users", column: "email" }),
      diagnostic("QVL102", { table: "orders" }),
      diagnostic("QVL103", { table: "gone" }),
    ];
    render();
    act(() => entries()[0].click());
    expect(docs().navigation).toEqual({ id: "users", span: { from: email, to: email + 5 } });
    act(() => entries()[1].click());
    const orders = DOC.indexOf("orders");
    expect(docs().navigation).toEqual({ id: "orders", span: { from: orders, to: orders + 6 } });

    const before = docs().navigation;
    act(() => entries()[2].click());
    expect(docs().navigation).toBe(before);
    act(() => useDocumentStore.setState({ parsePending: true }));
    act(() => entries()[0].click());
    expect(docs().navigation).toBe(before);
  });
});
