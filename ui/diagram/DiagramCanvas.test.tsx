// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { EditOp } from "../dbml/model";
import { parseSidecar } from "../dbml/sidecar";
import { setJudgements } from "../ai/pelk/judgements";
import { editCode, useDocumentStore } from "../document/documentStore";
import { setTabUi, useTabsStore } from "../document/tabsStore";
import { Diagram } from "./Diagram";
import type { LayoutRequest } from "./layout";
import { layoutWorkerForTests } from "./layoutClient";
import { layoutProgressDelayMs } from "./DiagramOverlays";

// The edit operations' code loads after start-up in the page; these tests edit at once.
beforeAll(() => editCode.load());

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** A layout worker whose reply the test gives by hand. */
class FakeWorker {
  static all: FakeWorker[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  request: LayoutRequest | null = null;
  terminated = false;
  constructor() {
    FakeWorker.all.push(this);
  }
  postMessage(request: LayoutRequest) {
    this.request = request;
  }
  terminate() {
    this.terminated = true;
  }
  reply(data: unknown) {
    this.onmessage?.({ data } as MessageEvent);
  }
}
const live = () => FakeWorker.all.filter((w) => !w.terminated);

const docs = () => useDocumentStore.getState();
const realDispatchOp = docs().dispatchOp;
const tabs = () => useTabsStore.getState();

const shop = `Table users [headercolor: #4779ad] {
  id integer [pk, not null]
  email varchar(255) [not null, unique]
}

Table orders [headercolor: "red;x"] {
  id integer [pk]
  user_id integer [not null, ref: > users.id]
}

TableGroup commerce [color: #aa7848] {
  users
  orders
}
`;

let root: Root;
let host: HTMLDivElement;
let opened = 0;
let ops: EditOp[];
let props = { addTableRequest: 0, layoutRequest: 0, fitRequest: 0, onSelectTable: vi.fn() };

function open(
  text: string,
  tables: Record<string, [number, number]> = {},
  path: string | null = `/p/doc${++opened}.dbml`,
  realOps = false,
): number {
  act(() => tabs().open(path, text, parseSidecar(JSON.stringify({ tables }))));
  // Edit operations are recorded here unless the test follows them through the store.
  act(() => useDocumentStore.setState({ dispatchOp: realOps ? realDispatchOp : (op: EditOp) => (ops.push(op), true) }));
  return docs().documentId;
}

async function render(next: Partial<typeof props> = {}) {
  props = { ...props, ...next };
  await act(async () => root.render(<Diagram {...props} />));
}

async function settle(ms = 0) {
  await act(async () => {
    await new Promise((r) => setTimeout(r, ms));
  });
}

const cards = () => [...host.querySelectorAll(".table-node")];
const text = (selector: string) => host.querySelector(selector)?.textContent ?? null;

/** The canvas's size as layout gives it. */
let paneSize = { width: 1000, height: 800 };

beforeAll(() => {
  // The canvas library sizes its viewport from layout; give the container one.
  Object.defineProperty(HTMLElement.prototype, "offsetWidth", {
    configurable: true,
    get(this: HTMLElement) {
      return this.matches(".react-flow, .react-flow__renderer") ? paneSize.width : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.matches(".react-flow, .react-flow__renderer") ? paneSize.height : 0;
    },
  });
  layoutWorkerForTests.set(() => new FakeWorker() as unknown as Worker);
});

afterAll(() => layoutWorkerForTests.set(null));

beforeEach(() => {
  paneSize = { width: 1000, height: 800 };
  FakeWorker.all = [];
  ops = [];
  props = { addTableRequest: 0, layoutRequest: 0, fitRequest: 0, onSelectTable: vi.fn() };
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("cards and areas", () => {
  it("draws each placed table with its marks, badges and a header colour only when it is a colour", async () => {
    open(shop, { users: [0, 0], orders: [400, 0] });
    act(() =>
      useDocumentStore.setState({
        diagnostics: [
          { code: "QVL001", severity: "warning", message: "w", table: "orders" },
          { code: "QVL002", severity: "warning", message: "w", table: "orders" },
        ],
      }),
    );
    await render();
    expect(cards().map((c) => c.querySelector(".table-name")!.textContent)).toEqual(["users", "orders"]);
    const [users, orders] = cards();
    expect((users.querySelector(".table-header") as HTMLElement).style.background).toContain("#4779ad");
    expect((orders.querySelector(".table-header") as HTMLElement).getAttribute("style")).toBeNull();
    const rows = [...users.querySelectorAll(".table-column")].map((r) => [
      r.querySelector(".column-name")!.textContent,
      r.querySelector(".column-type")!.textContent,
      [...r.querySelectorAll(".column-flags span")].map((f) => f.getAttribute("title")),
    ]);
    expect(rows).toEqual([
      ["id", "integer", ["Primary key", "Not null"]],
      ["email", "varchar(255)", ["Not null", "Unique"]],
    ]);
    expect(orders.querySelector('[role="img"]')?.getAttribute("aria-label")).toBe("2 warnings");
    const area = host.querySelector(".group-area") as HTMLElement;
    expect(area.textContent).toBe("commerce");
    expect(area.style.borderColor).toBe("#aa7848");
    expect(text(".empty-canvas")).toBeNull();
  });

  it("shows the empty-canvas hint and no cards for a schema without tables", async () => {
    open("");
    await render();
    expect(cards()).toHaveLength(0);
    expect(text(".empty-canvas")).toBe("DBML に Table を追加すると、ここに図が表示されます。");
  });

  it("renames in the card title: Enter applies, Escape and an unchanged name do nothing", async () => {
    open(shop, { users: [0, 0], orders: [400, 0] });
    await render();
    const rename = async (value: string, key: string) => {
      const title = cards()[0].querySelector(".table-name")!;
      await act(async () => title.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
      const input = host.querySelector('input[aria-label="Rename table"]') as HTMLInputElement;
      expect(input.value).toBe("users");
      await act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        setter.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => {
        input.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
        if (key === "Enter") input.form!.requestSubmit();
      });
      expect(host.querySelector('input[aria-label="Rename table"]')).toBeNull();
    };
    await rename("members", "Escape");
    await rename("users", "Enter");
    expect(ops).toEqual([]);
    await rename("members", "Enter");
    expect(ops).toEqual([{ type: "renameTable", table: "users", name: "members" }]);
  });
});

describe("placement", () => {
  it("places new tables through the layout worker, without an undo step, dirty only with a path", async () => {
    open(shop, { users: [0, 0] }, null);
    await render();
    expect(live()).toHaveLength(1);
    expect(live()[0].request).toMatchObject({ all: false, positions: { users: [0, 0] } });
    expect(live()[0].request!.schema.tables.map((t) => t.id)).toEqual(["users", "orders"]);
    expect(cards()).toHaveLength(1);
    await act(async () => live()[0].reply({ positions: { orders: [384, 0] } }));
    expect(docs().sidecar.tables.orders).toEqual([384, 0]);
    expect(docs().dirty).toBe(false);
    act(() => docs().undo());
    expect(docs().sidecar.tables.orders).toEqual([384, 0]);
    expect(cards()).toHaveLength(2);
  });

  it("puts 100 or more unplaced tables on a grid at once, starting at the origin", async () => {
    const many = Array.from({ length: 100 }, (_, i) => `Table t${String(i).padStart(3, "0")} {\n  id int\n}\n`).join(
      "\n",
    );
    open(many);
    await render();
    expect(FakeWorker.all).toHaveLength(0);
    const p = docs().sidecar.tables;
    expect([p.t000, p.t001, p.t009, p.t010, p.t099]).toEqual([
      [0, 0],
      [328, 0],
      [2952, 0],
      [0, 132],
      [2952, 1188],
    ]);
    expect(docs().dirty).toBe(true);
  });

  it("runs a relayout as one undo step and shows a failed one until the next placement", async () => {
    open(shop, { users: [0, 0], orders: [400, 0] });
    await render();
    expect(FakeWorker.all).toHaveLength(0);
    await render({ layoutRequest: 1 });
    expect(live()[0].request!.all).toBe(true);
    await act(async () => live()[0].reply({ error: "engine exploded" }));
    expect(text('[role="alert"]')).toBe("自動配置に失敗しました: engine exploded");
    // still pending: the next run of the step retries it
    act(() => docs().setText(shop + "\n"));
    act(() => docs().parseText());
    expect(text('[role="alert"]')).toBeNull();
    expect(live()[0].request!.all).toBe(true);
    await act(async () => live()[0].reply({ positions: { users: [800, 0], orders: [1200, 0] } }));
    expect(docs().sidecar.tables).toEqual({ users: [800, 0], orders: [1200, 0] });
    act(() => docs().undo());
    expect(docs().sidecar.tables).toEqual({ users: [0, 0], orders: [400, 0] });
  });

  it("says a relayout is running once it has run past a moment, and stops saying so when it is written", async () => {
    // The page's clock stands still unless the test moves it: a busy machine
    // must not carry the render itself past the moment.
    let clock = 1000;
    const now = vi.spyOn(performance, "now").mockImplementation(() => clock);
    try {
      open(shop, { users: [0, 0], orders: [400, 0] });
      await render({ layoutRequest: 1 });
      const status = () => [...host.querySelectorAll('[role="status"]')].map((e) => e.textContent);
      await settle(300);
      expect(status()).toEqual([]);
      clock += layoutProgressDelayMs + 100;
      await settle(300);
      expect(status()).toEqual(["自動配置中… 0 秒"]);
      await act(async () => live()[0].reply({ positions: { users: [800, 0], orders: [1200, 0] } }));
      expect(status()).toEqual([]);
    } finally {
      now.mockRestore();
    }
  });

  it("drops a relayout reply that arrives after a document switch and lays out the shown document in full", async () => {
    const first = open(shop, { users: [0, 0], orders: [400, 0] });
    await render({ layoutRequest: 1 });
    const asked = live()[0];
    open("Table solo {\n  id int\n}\n", { solo: [0, 0] });
    expect(asked.terminated).toBe(true);
    await act(async () => asked.reply({ positions: { users: [999, 999], solo: [999, 999] } }));
    expect(docs().sidecar.tables).toEqual({ solo: [0, 0] });
    expect(tabs().tabs.find((t) => t.id === first)!.project.sidecar.tables).toEqual({
      users: [0, 0],
      orders: [400, 0],
    });
    // the request is still pending, for the document now shown
    expect(live()).toHaveLength(1);
    expect(live()[0].request).toMatchObject({ all: true, schema: { tables: [{ id: "solo" }] } });
  });

  it("does nothing while stale, and says so", async () => {
    open(shop, { users: [0, 0] });
    act(() => docs().setText("Table broken {"));
    await render({ layoutRequest: 1, addTableRequest: 1 });
    expect(FakeWorker.all).toHaveLength(0);
    expect(ops).toEqual([]);
    expect(host.querySelector('[role="status"]')?.textContent).toBe("構文エラー: 最後に有効な図を表示中");
    expect(cards()).toHaveLength(1);
  });
});

describe("editing on the canvas", () => {
  it("adds a table beside the selected card, below any card in the way, once per request", async () => {
    open(shop, { users: [0, 0], orders: [328, 0] });
    act(() => docs().selectTable("users"));
    await render();
    await render({ addTableRequest: 1 });
    await render({ addTableRequest: 1 });
    // right of users is orders (2 columns: 40 + 56 + 24 high), so two steps of 80 down
    expect(ops).toEqual([{ type: "addTable", name: "table_1", position: [328, 160] }]);
  });

  it("deletes the selected table with Delete, but not from a text field", async () => {
    open(shop, { users: [0, 0], orders: [400, 0] });
    act(() => docs().selectTable("orders"));
    await render();
    const field = document.createElement("input");
    host.querySelector(".diagram")!.appendChild(field);
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", bubbles: true })));
    expect(ops).toEqual([]);
    const card = host.querySelector(".react-flow__node-table") as HTMLElement;
    await act(async () => card.dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true })));
    expect(ops).toEqual([{ type: "deleteTable", table: "orders" }]);
  });

  it("selects a table by clicking its card, and clears the selection on the empty canvas", async () => {
    open(shop, { users: [0, 0], orders: [400, 0] });
    act(() => docs().selectTable("users"));
    await render();
    const orders = host.querySelector('.react-flow__node[data-id="orders"]') as HTMLElement;
    await act(async () =>
      orders.querySelector(".table-header")!.dispatchEvent(new MouseEvent("click", { bubbles: true })),
    );
    expect(props.onSelectTable).toHaveBeenCalledWith("orders");
    await act(async () =>
      host.querySelector(".react-flow__pane")!.dispatchEvent(new MouseEvent("click", { bubbles: true })),
    );
    expect(docs().selectedTableId).toBeNull();
  });

  it("lists inferred references for acceptance, dashed on the canvas", async () => {
    open(shop.replace(", ref: > users.id", ""), { users: [0, 0], orders: [400, 0] });
    const inferred = {
      id: "pelk:orders:user_id",
      from: { table: "orders", columns: ["user_id"] },
      to: { table: "users", columns: ["id"] },
      cardinality: "n-1" as const,
      inline: false,
      confidence: 0.874,
    };
    act(() => setJudgements(docs().documentId, { inferredRefs: [inferred] }));
    await render();
    const list = host.querySelector('[aria-label="推定 Ref"]')!;
    const button = list.querySelector("button")!;
    expect(button.textContent).toBe("推定 Ref を承認: orders.user_id → users.id（87%）");
    await act(async () => button.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(ops).toEqual([{ type: "addRef", from: inferred.from, to: inferred.to }]);
  });
});

describe("with the store's edit operations", () => {
  it("adds table_1 and then table_2 160 pixels lower when the same spot is double-clicked twice", async () => {
    open(shop, { users: [0, 0], orders: [400, 0] }, null, true);
    await render();
    await settle(100);
    const pane = host.querySelector(".react-flow__pane")!;
    const doubleClick = () =>
      pane.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, clientX: 900, clientY: 700 }));
    // Both at once: the fit that follows an added table must not move the view between them.
    await act(async () => {
      doubleClick();
      doubleClick();
    });
    expect(docs().editError).toBeNull();
    expect(docs().lastGoodSchema.tables.map((t) => t.id)).toEqual(["users", "orders", "table_1", "table_2"]);
    const [x1, y1] = docs().sidecar.tables.table_1;
    expect(docs().sidecar.tables.table_2).toEqual([x1, y1 + 160]);
    expect(docs().selectedTableId).toBe("table_2");
  });

  it("changes a reference's cardinality from its edge's menu", async () => {
    open(shop, { users: [0, 0], orders: [400, 0] }, null, true);
    await render();
    const edge = host.querySelector(".react-flow__edge")!;
    await act(async () =>
      edge.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 50, clientY: 60 })),
    );
    const menu = host.querySelector('.ref-menu[role="menu"]') as HTMLElement;
    expect([...menu.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["n-1", "1-n", "1-1", "n-n"]);
    await act(async () =>
      [...menu.querySelectorAll("button")][2].dispatchEvent(new MouseEvent("click", { bubbles: true })),
    );
    expect(docs().editError).toBeNull();
    expect(docs().lastGoodSchema.refs.map((r) => r.cardinality)).toEqual(["1-1"]);
    expect(host.querySelector('.ref-menu[role="menu"]')).toBeNull();
  });

  it("shows compact cards below zoom 0.5: headers only, no connectable handles, one counted edge per table pair", async () => {
    const id = open(
      shop.replace("TableGroup", "Ref: orders.id > users.id\n\nTableGroup"),
      { users: [0, 0], orders: [400, 0] },
      null,
      true,
    );
    act(() => setTabUi(id, "viewport", { x: 0, y: 0, zoom: 0.49 }));
    await render();
    await settle(120);
    expect(cards()).toHaveLength(2);
    expect(host.querySelectorAll(".table-column")).toHaveLength(0);
    expect(host.querySelectorAll(".react-flow__handle.connectable")).toHaveLength(0);
    const labels = [...host.querySelectorAll(".react-flow__edge")].map((e) => e.textContent);
    expect(labels).toEqual(["2"]);
  });

  it.each([
    [0.2, true],
    [0.25, false],
  ])(
    "at zoom %s draws cards as plain boxes without the dots: %s, keeping every card and its name",
    async (zoom, farOut) => {
      const id = open(shop, { users: [0, 0], orders: [400, 0] }, null, true);
      act(() => setTabUi(id, "viewport", { x: 0, y: 0, zoom }));
      await render();
      await settle(120);
      expect(host.querySelector(".diagram")!.classList.contains("far-out")).toBe(farOut);
      expect(host.querySelector(".react-flow__background") === null).toBe(farOut);
      expect(cards()).toHaveLength(2);
      expect([...host.querySelectorAll(".table-name")].map((n) => n.textContent).sort()).toEqual(["orders", "users"]);
    },
  );
});

describe("counted edges", () => {
  it.each([
    [0.49, "1"],
    [0.2, ""],
  ])(
    "at zoom %s run from the referencing card's right side to the other's left side, inside their SVG's box (count %j)",
    async (zoom, count) => {
      const id = open(shop, { users: [0, 0], orders: [400, 0] }, null, true);
      act(() => setTabUi(id, "viewport", { x: 0, y: 0, zoom }));
      await render();
      await settle(120);
      const edges = [...host.querySelectorAll(".summary-edges .react-flow__edge")];
      expect(edges.map((e) => e.textContent)).toEqual([count]);
      const d = edges[0].querySelector(".react-flow__edge-path")!.getAttribute("d")!;
      expect(d.startsWith("M680 20")).toBe(true);
      expect(d.endsWith("0 20")).toBe(true);
      // The SVG clips what lies outside its box, so the box must hold both cards.
      const box = (host.querySelector(".summary-edges") as SVGSVGElement).style;
      const [left, top, width, height] = [box.left, box.top, box.width, box.height].map((v) => parseFloat(v));
      const shift = edges[0].parentElement!.getAttribute("transform");
      expect(shift).toBe(`translate(${-left} ${-top})`);
      expect(left <= 0 && top <= 0 && left + width >= 680 && top + height >= 40).toBe(true);
    },
  );
});

describe("reference edges at full-card zoom", () => {
  it("are drawn each in an SVG boxed to the part of the diagram in view and a margin, set on the edges alone", async () => {
    const id = open(shop, { users: [0, 0], orders: [400, 0] }, null, true);
    act(() => setTabUi(id, "viewport", { x: -100, y: 50, zoom: 2 }));
    await render();
    await settle(120);
    expect(host.querySelectorAll(".react-flow__edges .react-flow__edge")).toHaveLength(1);
    const vars = (selector: string) => {
      const style = (host.querySelector(selector) as HTMLElement).style;
      return ["x", "y", "width", "height"].map((k) => parseFloat(style.getPropertyValue(`--edge-box-${k}`)));
    };
    // At zoom 2, shifted by (-100, 50), the view starts at flow (50, -25); the box reaches an eighth of the view
    // further on each side, a tenth of its own size.
    const [x, y, width, height] = vars(".react-flow__edges");
    expect([x + width / 10, y + height / 10]).toEqual([50, -25]);
    expect(width).toBeGreaterThan(0);
    // Inherited by everything below it: on the diagram's root each change would restyle every card.
    expect(vars(".diagram").every(Number.isNaN)).toBe(true);
    act(() => useTabsStore.getState().newTab());
    act(() => setTabUi(id, "viewport", { x: 0, y: 0, zoom: 1 }));
    act(() => useTabsStore.getState().activate(id));
    await settle(120);
    expect(vars(".react-flow__edges")).toEqual([-width / 5, -height / 5, 2 * width, 2 * height]);
  });
});

describe("the view's move", () => {
  it("goes to the pane in whole pixels and leaves the viewport the zoom and the rest, from the first frame on", async () => {
    const id = open(shop, { users: [0, 0], orders: [400, 0] }, null, true);
    act(() => setTabUi(id, "viewport", { x: -100.25, y: 50.5, zoom: 2 }));
    await render();
    await settle(120);
    const pane = host.querySelector(".react-flow__pane") as HTMLElement;
    const viewport = host.querySelector(".react-flow__viewport") as HTMLElement;
    expect(pane.style.transform).toBe("translate(-101px, 50px)");
    expect(viewport.style.getPropertyValue("translate")).toBe("0.75px 0.5px");
    expect(viewport.style.getPropertyValue("scale")).toBe("2");
    // The library still writes its own transform there; the stylesheet overrides it.
    expect(viewport.style.transform).toBe("translate(-100.25px,50.5px) scale(2)");
    act(() => useTabsStore.getState().newTab());
    act(() => setTabUi(id, "viewport", { x: 30, y: -20, zoom: 0.5 }));
    act(() => useTabsStore.getState().activate(id));
    await settle(120);
    expect(pane.style.transform).toBe("translate(30px, -20px)");
    expect(viewport.style.getPropertyValue("scale")).toBe("0.5");
  });
});

describe("jumping to a table", () => {
  const viewport = () => {
    const transform = (host.querySelector(".react-flow__viewport") as HTMLElement).style.transform;
    const [x, y, zoom] = /translate\(([-\d.]+)px,\s*([-\d.]+)px\)\s*scale\(([\d.]+)\)/
      .exec(transform)!
      .slice(1)
      .map(Number);
    return { x, y, zoom };
  };
  const wide = `${shop}\nTable wide {\n${Array.from({ length: 20 }, (_, i) => `  c${i} integer`).join("\n")}\n}\n`;

  // The pane measures 1000 × 800 here; half of it is margin.
  it.each([
    // a small card stops at zoom 1
    ["orders", 96, 1],
    // twenty columns make the card 600 high: its height decides
    ["wide", 600, 400 / 600],
  ])("fits the view to %s's card, centred, with half the view as margin", async (table, height, zoom) => {
    const id = open(wide, { users: [0, 0], orders: [400, 0], wide: [2000, 1600] }, null, true);
    // at full-card zoom, where the cards have their columns
    act(() => setTabUi(id, "viewport", { x: 0, y: 0, zoom: 1 }));
    await render();
    await settle(120);
    act(() => docs().jumpTo(table));
    await settle(120);
    const at = table === "orders" ? [400, 0] : [2000, 1600];
    const seen = viewport();
    expect(seen.zoom).toBeCloseTo(zoom, 5);
    // the card's middle in the view's, to the pixel
    expect(Math.abs(seen.x + (at[0] + 140) * seen.zoom - 500)).toBeLessThanOrEqual(1);
    expect(Math.abs(seen.y + (at[1] + height / 2) * seen.zoom - 400)).toBeLessThanOrEqual(1);
  });
});

describe("fitting the view", () => {
  it("fits the cards to the canvas's size when asked, though the canvas's own size watch has not seen it change", async () => {
    // The canvas library hears of a resize in a later frame; here it hears of none after the first.
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    try {
      open(shop, { users: [0, 0], orders: [400, 0] });
      await render();
      await settle(120);
      // The canvas narrows, as when the inspector widens on a selection.
      paneSize = { width: 600, height: 400 };
      await render({ fitRequest: 1 });
      await settle(200);
    } finally {
      vi.unstubAllGlobals();
    }
    const transform = (host.querySelector(".react-flow__viewport") as HTMLElement).style.transform;
    const [x, , zoom] = /translate\(([-\d.]+)px,\s*([-\d.]+)px\)\s*scale\(([\d.]+)\)/
      .exec(transform)!
      .slice(1)
      .map(Number);
    // The group's area, the widest node, runs from x -24 to 704: 9% of the width (54 pixels) stays on either side.
    const left = x - 24 * zoom;
    const right = 600 - (x + 704 * zoom);
    expect(Math.min(left, right)).toBeGreaterThanOrEqual(52);
    expect(Math.max(left, right)).toBeLessThanOrEqual(56);
  });
});
