// The diagram alone on a page, driven by the benchmark through `window.bench`:
// open a document of n tables, ask for a relayout, drag a card.

import "../../../ui/styles.css";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { Diagram } from "../../../ui/diagram/Diagram";
import { syntheticSchema } from "../../../ui/diagram/testSchema";
import { printDbml } from "../../../ui/dbml/printer";
import { defaultSidecar } from "../../../ui/dbml/sidecar";
import { useDocumentStore } from "../../../ui/document/documentStore";
import { setTabUi, useTabsStore } from "../../../ui/document/tabsStore";
import { layoutWorkerForTests } from "../../../ui/diagram/layoutClient";

/** Every wait of the page is bounded; a hang is reported instead. */
const WAIT_LIMIT_MS = 180_000;

let bump: (key: "layout" | "fit") => void = () => {};

function Harness() {
  const [counters, setCounters] = useState({ layout: 0, fit: 0 });
  bump = (key) => setCounters((c) => ({ ...c, [key]: c[key] + 1 }));
  return (
    <div className="diagram-host" style={{ width: "100%", height: "100%" }}>
      <Diagram
        addTableRequest={0}
        layoutRequest={counters.layout}
        fitRequest={counters.fit}
        onSelectTable={(id) => useDocumentStore.getState().selectTable(id)}
      />
    </div>
  );
}

const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));

async function until(what: string, test: () => boolean): Promise<void> {
  const end = performance.now() + WAIT_LIMIT_MS;
  while (!test()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await frame();
  }
}

/** Two frames after the condition holds: the frame that shows it has been painted. */
async function painted(what: string, test: () => boolean): Promise<number> {
  await until(what, test);
  await frame();
  return frame();
}

const cardCount = () => document.querySelectorAll(".react-flow__node-table").length;
const transform = () => (document.querySelector(".react-flow__viewport") as HTMLElement | null)?.style.transform ?? "";

/** Waits until the viewport has not moved for a few frames (the delayed fit has run). */
async function settled(): Promise<number> {
  await new Promise((r) => setTimeout(r, 100));
  let last = transform();
  let still = 0;
  const end = performance.now() + WAIT_LIMIT_MS;
  while (still < 3) {
    if (performance.now() > end) throw new Error("timed out waiting for the view to settle");
    await frame();
    const now = transform();
    still = now === last ? still + 1 : 0;
    last = now;
  }
  return performance.now();
}

let opened = 0;
const texts = new Map<number, string>();

/** The reference for layout: every request loads an engine of its own in a nested worker. */
const enginePerRequest = () =>
  new Worker(new URL("../../../ui/diagram/layout.worker.ts", import.meta.url), { type: "module" });

let engineMode = "kept";

const bench = {
  /** Which engine the next layouts use: the kept one, or one loaded for each request. */
  engine(mode: "kept" | "per-request") {
    if (mode === engineMode) return;
    engineMode = mode;
    layoutWorkerForTests.set(mode === "kept" ? null : enginePerRequest, null);
  },
  /** Opens a document of n tables without positions; times to first painted cards and to the settled view. */
  async open(n: number) {
    let text = texts.get(n);
    if (!text) texts.set(n, (text = printDbml(syntheticSchema(n))));
    const start = performance.now();
    useTabsStore.getState().open(`/bench/doc${++opened}.dbml`, text, defaultSidecar());
    const tables = useDocumentStore.getState().lastGoodSchema.tables.length;
    const firstPaint = (await painted("cards", () => cardCount() > 0)) - start;
    const settle = (await settled()) - start;
    return { tables, firstPaint, settled: settle, cards: cardCount() };
  },
  /** Asks for a full relayout; times the worker's round trip until the new places are painted. */
  async relayout() {
    const before = useDocumentStore.getState().sidecar;
    const start = performance.now();
    bump("layout");
    const applied = (await painted("the relayout", () => useDocumentStore.getState().sidecar !== before)) - start;
    const error = document.querySelector(".layout-error")?.textContent ?? null;
    if (error) throw new Error(error);
    const settle = (await settled()) - start;
    return { applied, settled: settle };
  },
  /** Shows the given table in the middle of the view at this zoom, as a tab switch restores a stored view. */
  async view(zoom: number, id: string) {
    const doc = useDocumentStore.getState().documentId;
    const tabs = useTabsStore.getState();
    let other = tabs.tabs.find((t) => t.id !== doc)?.id;
    if (other === undefined) {
      tabs.newTab();
      other = useDocumentStore.getState().documentId;
    }
    useTabsStore.getState().activate(other);
    await frame();
    const [px, py] =
      useDocumentStore.getState().documentId === doc
        ? [0, 0]
        : tabs.tabs.find((t) => t.id === doc)!.project.sidecar.tables[id];
    const host = document.querySelector(".diagram")!.getBoundingClientRect();
    setTabUi(doc, "viewport", { x: host.width / 2 - (px + 140) * zoom, y: host.height / 2 - (py + 20) * zoom, zoom });
    useTabsStore.getState().activate(doc);
    await settled();
    return { cards: cardCount(), transform: transform() };
  },
  fit() {
    bump("fit");
    return settled();
  },
  /** The floor: one plain box moved a step per frame over an empty page, the same number of frames as a drag. */
  async bare(steps: number) {
    const host = document.createElement("div");
    host.style.cssText = "position:fixed;inset:0;background:#fff;z-index:10";
    const box = document.createElement("div");
    box.style.cssText = "position:absolute;left:0;top:0;width:280px;height:40px;background:#536c89";
    host.append(box);
    document.body.append(host);
    const times: number[] = [];
    let last = await frame();
    for (let i = 0; i < steps; i++) {
      box.style.transform = `translate(${3 * i}px, ${2 * i}px)`;
      const now = await frame();
      times.push(now - last);
      last = now;
    }
    host.remove();
    return { times };
  },
  /** Drags the card nearest the middle of the view one step per frame; returns the time of each frame. */
  async drag(steps: number) {
    const host = document.querySelector(".diagram")!.getBoundingClientRect();
    const middle = (n: Element) => {
      const r = n.getBoundingClientRect();
      return Math.hypot(
        r.left + r.width / 2 - (host.left + host.width / 2),
        r.top + r.height / 2 - (host.top + host.height / 2),
      );
    };
    const node = [...document.querySelectorAll(".react-flow__node-table")].sort(
      (a, b) => middle(a) - middle(b),
    )[0] as HTMLElement;
    const id = node.dataset.id!;
    const box = node.getBoundingClientRect();
    let x = box.left + 20;
    let y = box.top + 10;
    const mouse = (type: string, target: EventTarget) =>
      target.dispatchEvent(
        new MouseEvent(type, {
          bubbles: true,
          cancelable: true,
          clientX: x,
          clientY: y,
          button: 0,
          buttons: type === "mouseup" ? 0 : 1,
          view: window,
        }),
      );
    const stored = useDocumentStore.getState().sidecar.tables[id];
    mouse("mousedown", node);
    const times: number[] = [];
    let last = await frame();
    for (let i = 0; i < steps; i++) {
      x += 3;
      y += 2;
      mouse("mousemove", window);
      const now = await frame();
      times.push(now - last);
      last = now;
    }
    mouse("mouseup", window);
    await frame();
    const moved = useDocumentStore.getState().sidecar.tables[id];
    return { times, cards: cardCount(), id, from: stored, to: moved };
  },
};

declare global {
  interface Window {
    bench: typeof bench;
  }
}
window.bench = bench;

createRoot(document.getElementById("root")!).render(<Harness />);
