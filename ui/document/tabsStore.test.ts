import { beforeEach, describe, expect, it, vi } from "vitest";
import type * as DocumentModule from "./documentStore";
import type * as TabsModule from "./tabsStore";
import { defaultSidecar } from "../dbml/sidecar";

let D: typeof DocumentModule;
let T: typeof TabsModule;
const doc = () => D.useDocumentStore.getState();
const tabs = () => T.useTabsStore.getState();
const ids = () => tabs().tabs.map((t) => t.id);

const text = (name: string) => `Table ${name} {\n  id int [pk]\n}\n`;

/** Opens n files a.dbml, b.dbml, … and returns their tab ids. */
function openFiles(...names: string[]): number[] {
  return names.map((name) => {
    tabs().open(`/p/${name}.dbml`, text(name), defaultSidecar());
    return tabs().activeId;
  });
}

beforeEach(async () => {
  // Fresh stores for every test: both are module singletons.
  vi.resetModules();
  D = await import("./documentStore");
  T = await import("./tabsStore");
});

describe("tab list", () => {
  it("starts with the sample document's tab", () => {
    expect(ids()).toEqual([0]);
    expect(tabs().activeId).toBe(0);
    expect(T.tabTitle(tabs().tabs[0])).toBe("Untitled.dbml");
  });

  it("replaces the untouched sample when a file opens, and only then", () => {
    const [a] = openFiles("a");
    expect(ids()).toEqual([a]);
    expect(doc()).toMatchObject({ path: "/p/a.dbml", documentId: a, dirty: false });

    tabs().newTab();
    const sample = tabs().activeId;
    doc().setText("Table edited {\n}\n");
    const [b] = openFiles("b");
    expect(ids()).toEqual([a, sample, b]);

    // An opened file is not pristine even while it is the only tab.
    tabs().close(a);
    tabs().close(sample);
    const [c] = openFiles("c");
    expect(ids()).toEqual([b, c]);
  });

  it("activates the tab that already holds a path", () => {
    const [a] = openFiles("a", "b");
    const before = ids();
    tabs().open("/p/a.dbml", "Table other {\n}\n", defaultSidecar());
    expect(ids()).toEqual(before);
    expect(tabs().activeId).toBe(a);
    expect(doc().text).toBe(text("a"));
  });

  it("opens a tab dirty when asked (an import)", () => {
    tabs().open(null, text("imported"), defaultSidecar(), true);
    expect(doc().dirty).toBe(true);
    expect(tabs().tabs.at(-1)!.project.dirty).toBe(true);
  });

  it.each<[string, number, number, number]>([
    ["the active middle tab activates its right neighbour", 1, 1, 2],
    ["the active last tab activates the new last", 3, 3, 2],
    ["an inactive tab leaves the active one", 0, 2, 2],
  ])("closing %s", (_name, close, active, expected) => {
    const opened = openFiles("a", "b", "c", "d");
    tabs().activate(opened[active]);
    tabs().close(opened[close]);
    expect(ids()).toEqual(opened.filter((_, i) => i !== close));
    expect(tabs().activeId).toBe(opened[expected]);
    expect(doc().documentId).toBe(opened[expected]);
  });

  it("replaces the only tab by a fresh sample with a new id when it closes", () => {
    const [a] = openFiles("a");
    tabs().close(a);
    expect(ids()).toHaveLength(1);
    expect(ids()[0]).toBeGreaterThan(a);
    expect(doc()).toMatchObject({ text: D.sampleDbml, path: null, documentId: ids()[0] });
    tabs().close(12345);
    expect(ids()).toHaveLength(1);
  });

  it("moves a dragged tab into the target's place", () => {
    const [a, b, c, d] = openFiles("a", "b", "c", "d");
    tabs().move(a, c);
    expect(ids()).toEqual([b, c, a, d]);
    tabs().move(d, b);
    expect(ids()).toEqual([d, b, c, a]);
    tabs().move(d, d);
    tabs().move(d, 999);
    expect(ids()).toEqual([d, b, c, a]);
  });

  it("titles a tab by the last part of its path, slashes or backslashes", () => {
    tabs().open("C:\\work\\shop.dbml", text("x"), defaultSidecar());
    expect(T.tabTitle(tabs().tabs[0])).toBe("shop.dbml");
    tabs().open("/home/u/other.dbml", text("y"), defaultSidecar());
    expect(T.tabTitle(tabs().tabs[1])).toBe("other.dbml");
  });
});

describe("switching documents", () => {
  it("carries each document's text, sidecar, selection and undo history", () => {
    const [a, b] = openFiles("a", "b");
    doc().setPositions({ b: [8, 8] }, true);
    doc().selectTable("b");
    tabs().activate(a);
    expect(doc()).toMatchObject({ documentId: a, text: text("a"), selectedTableId: null, dirty: false });
    doc().undo();
    expect(doc().text).toBe(text("a"));
    tabs().activate(b);
    expect(doc()).toMatchObject({ selectedTableId: "b", dirty: true });
    expect(doc().sidecar.tables.b).toEqual([8, 8]);
    doc().undo();
    expect("b" in doc().sidecar.tables).toBe(false);
  });

  it("parses a stale tab when leaving it, which keeps its schema and shows its error again", () => {
    const [a, b] = openFiles("a", "b");
    doc().setText("Table b {\n  id int [pk\n}\n");
    tabs().activate(a);
    const left = tabs().tabs.find((t) => t.id === b)!.project;
    expect(left).toMatchObject({ parsePending: false, hasErrors: true });
    expect(left.diagnostics.some((d) => d.severity === "error")).toBe(true);
    expect(left.lastGoodSchema.tables.map((t) => t.id)).toEqual(["b"]);
    tabs().activate(b);
    expect(doc()).toMatchObject({ hasErrors: true, text: "Table b {\n  id int [pk\n}\n" });
    expect(doc().diagnostics.some((d) => d.severity === "error")).toBe(true);
  });

  it("mirrors every change of the live document into its tab only", () => {
    const [a, b] = openFiles("a", "b");
    const before = tabs().tabs.find((t) => t.id === a);
    doc().setText(text("b2"));
    expect(tabs().tabs.find((t) => t.id === b)!.project.text).toBe(text("b2"));
    expect(tabs().tabs.find((t) => t.id === a)).toBe(before);
  });
});

describe("patchDocument and per-tab values", () => {
  function fillUi(id: number) {
    for (const key of ["editor", "viewport", "ai.text", "ai.turns", "data.sql"]) T.setTabUi(id, key, `${key}@${id}`);
  }
  const uiKeys = (id: number) => [
    ...tabs()
      .tabs.find((t) => t.id === id)!
      .ui.keys(),
  ];

  it("reloads an inactive tab: one undo step, a new revision, its ai. values dropped", () => {
    const [a, b] = openFiles("a", "b");
    fillUi(a);
    const tab = tabs().tabs.find((t) => t.id === a)!;
    T.patchDocument(a, D.externalReloadState(tab.project, text("a2"), defaultSidecar()));
    expect(doc().documentId).toBe(b);
    const reloaded = tabs().tabs.find((t) => t.id === a)!;
    expect(reloaded.project).toMatchObject({ text: text("a2"), externalRevision: 1, dirty: false });
    expect(uiKeys(a)).toEqual(["editor", "viewport", "data.sql"]);
    tabs().activate(a);
    doc().undo();
    expect(doc().text).toBe(text("a"));
  });

  it("patches the live document through the store", () => {
    const [a] = openFiles("a");
    fillUi(a);
    doc().reloadExternal(text("a3"), defaultSidecar());
    expect(uiKeys(a)).toEqual(["editor", "viewport", "data.sql"]);
    T.patchDocument(a, { dirty: true });
    expect(doc().dirty).toBe(true);
    T.patchDocument(999, { dirty: false });
  });

  it("clears a tab's outside-change error, not its pending flag, when a save makes it clean", () => {
    const [a, b] = openFiles("a", "b");
    for (const id of [a, b]) {
      T.patchDocument(id, { dirty: true });
      const list = tabs().tabs.map((t) => (t.id === id ? { ...t, external: { pending: true, error: "gone" } } : t));
      T.useTabsStore.setState({ tabs: list });
      T.patchDocument(id, { dirty: false });
      expect(tabs().tabs.find((t) => t.id === id)!.external).toEqual({ pending: true, error: null });
    }
  });
});
