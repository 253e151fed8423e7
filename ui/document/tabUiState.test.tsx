// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { defaultSidecar } from "../dbml/sidecar";
import { externalReloadState, useDocumentStore } from "./documentStore";
import { patchDocument, useTabsStore, useTabUiState, type TabUiSetter } from "./tabsStore";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const tabs = () => useTabsStore.getState();
const uiOf = (id: number) => tabs().tabs.find((t) => t.id === id)?.ui;

let root: Root;
let seen: { value: unknown; set: TabUiSetter<unknown> };
let makes = 0;

function Probe() {
  const [value, set] = useTabUiState<unknown>("data.sql", () => {
    makes += 1;
    return { current: "select 1" };
  });
  seen = { value, set: set as TabUiSetter<unknown> };
  return null;
}

function open(name: string): number {
  act(() => tabs().open(`/p/${name}.dbml`, `Table ${name} {\n  id int [pk]\n}\n`, defaultSidecar()));
  return tabs().activeId;
}

beforeEach(() => {
  makes = 0;
  root = createRoot(document.createElement("div"));
});

afterEach(() => act(() => root.unmount()));

describe("useTabUiState", () => {
  it("keeps one value per tab and makes the initial holder once", () => {
    const a = open("a");
    act(() => root.render(<Probe />));
    const holder = seen.value;
    expect(holder).toEqual({ current: "select 1" });
    expect(uiOf(a)!.get("data.sql")).toBe(holder);

    act(() => seen.set("select 2"));
    expect(seen.value).toBe("select 2");
    const b = open("b");
    // A new tab shows the mounted component's initial holder, stored for that tab too.
    expect(seen.value).toBe(holder);
    expect(uiOf(b)!.get("data.sql")).toBe(holder);
    act(() => seen.set((current: unknown) => `${(current as { current: string }).current}!`));
    expect(uiOf(b)!.get("data.sql")).toBe("select 1!");
    act(() => tabs().activate(a));
    expect(seen.value).toBe("select 2");
    expect(makes).toBe(1);
  });

  it("drops a late result for a tab since closed or reloaded from disk", () => {
    const a = open("c");
    act(() => root.render(<Probe />));
    const lateForA = seen.set;
    open("d");
    const lateForB = seen.set;

    act(() => {
      const tab = tabs().tabs.find((t) => t.id === a)!;
      patchDocument(a, externalReloadState(tab.project, "Table c2 {\n  id int [pk]\n}\n", defaultSidecar()));
    });
    act(() => lateForA("stale result"));
    expect(uiOf(a)!.get("data.sql")).toEqual({ current: "select 1" });

    act(() => tabs().close(useDocumentStore.getState().documentId));
    act(() => lateForB("after close"));
    expect(tabs().tabs.some((t) => [...t.ui.values()].includes("after close"))).toBe(false);
  });
});
