// The data tab alone on a page with its real stores, the core answered by a
// fake that returns a result of 100,000 rows of 8 columns; driven by the
// benchmark through `window.bench`. Each scroll step is timed from the change
// of the offset to the end of the frame that shows it.

import "../../../ui/styles.css";
import { createRoot } from "react-dom/client";
import type { Cell, QueryResult } from "../../../ui/data/commands";
import { DataTab } from "../../../ui/data/DataTab";
import { cellText, resultRowHeight } from "../../../ui/data/result";
import { useDocumentStore } from "../../../ui/document/documentStore";
import { fakeCore } from "../../../ui/platform/fakeCore";

/** Every wait of the page is bounded; a hang is reported instead. */
const WAIT_LIMIT_MS = 120_000;

/** A result like a wide table's: numbers, texts of varied length, decimals, flags, times, NULLs, binary and JSON. */
function resultOf(rows: number): QueryResult {
  const words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"];
  return {
    columns: [
      { name: "id", type: "INT8" },
      { name: "email", type: "VARCHAR" },
      { name: "note", type: "TEXT" },
      { name: "total", type: "NUMERIC" },
      { name: "active", type: "BOOL" },
      { name: "created_at", type: "TIMESTAMPTZ" },
      { name: "picture", type: "BYTEA" },
      { name: "payload", type: "JSONB" },
    ],
    rows: Array.from({ length: rows }, (_, i): Cell[] => [
      i + 1,
      `user${i}@example.com`,
      i % 7 === 0
        ? null
        : words
            .slice(0, 1 + (i % words.length))
            .join(" ")
            .repeat(1 + (i % 5)),
      `${(i * 37) % 100000}.${String(i % 100).padStart(2, "0")}`,
      i % 3 === 0,
      `2024-0${1 + (i % 9)}-1${i % 10} 12:${String(i % 60).padStart(2, "0")}:00+00`,
      i % 11 === 0 ? null : ((i * 2654435761) >>> 0).toString(16).padStart(8, "0").repeat(8),
      `{"n": ${i}, "tags": ["${words[i % 8]}", "${words[(i + 3) % 8]}"]}`,
    ]),
    truncated: false,
    elapsedMs: 42,
  };
}

const frame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));

/** Resolves once the frame after this call has been rendered. */
function rendered(): Promise<number> {
  return new Promise((resolve) =>
    requestAnimationFrame(() => {
      // A message posted from the frame's callbacks is handled after that frame has been rendered.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(null);
    }),
  );
}

async function until(what: string, test: () => boolean): Promise<void> {
  const end = performance.now() + WAIT_LIMIT_MS;
  while (!test()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await frame();
  }
}

const grid = () => document.querySelector<HTMLElement>(".data-grid");
const bodyRows = () => [...document.querySelectorAll<HTMLElement>(".data-grid tbody tr:not(.data-spacer)")];
/** Whether the drawn rows cover the row at the grid's top edge. */
function drawnAt(offset: number): boolean {
  const rows = bodyRows();
  const number = (row: HTMLElement | undefined) => Number(row?.querySelector(".data-rownum button")?.textContent);
  const top = Math.floor(offset / resultRowHeight) + 1;
  return number(rows[0]) <= top && top <= number(rows[rows.length - 1]);
}

/** A deterministic sequence of offsets in [0, max). */
function offsets(count: number, max: number): number[] {
  let seed = 12345;
  return Array.from({ length: count }, () => {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    return Math.floor((seed / 2 ** 31) * max);
  });
}

/** Moves `box` through the offsets one frame each; the time of each frame and how many showed the wrong rows. */
async function scrollThrough(box: HTMLElement, steps: number[], check: boolean) {
  const times: number[] = [];
  let wrong = 0;
  for (const offset of steps) {
    const start = performance.now();
    box.scrollTop = offset;
    times.push((await rendered()) - start);
    if (check && !drawnAt(box.scrollTop)) wrong++;
  }
  return { times, wrong };
}

const core = fakeCore();
let result: QueryResult | null = null;
core.reply("connections_list", [
  { id: "bench", name: "bench", kind: "postgres", host: "", port: 0, database: "", user: "", sslMode: "", path: "" },
]);
core.reply("query_readonly", () => result);
core.reply("query_cancel", null);

createRoot(document.getElementById("root")!).render(
  <DataTab
    schema={useDocumentStore.getState().lastGoodSchema}
    selectedTableId={null}
    suggestionsProfileId={null}
    onSuggestions={() => undefined}
  />,
);

const bench = {
  /** Runs the query of `rows` rows; the time from the click to the painted grid. */
  async open(rows: number) {
    result = resultOf(rows);
    const run = document.querySelector<HTMLButtonElement>(".data-run")!;
    await until("the profile", () => !run.disabled);
    const start = performance.now();
    run.click();
    await until("the grid", () => bodyRows().length > 0);
    const painted = (await rendered()) - start;
    return { rows: result.rows.length, columns: result.columns.length, drawn: bodyRows().length, painted };
  },
  /** Scrolls down in steps of `step` pixels, as a wheel does. */
  wheel(steps: number, step: number) {
    const box = grid()!;
    const start = box.scrollTop;
    return scrollThrough(
      box,
      Array.from({ length: steps }, (_, i) => start + (i + 1) * step),
      true,
    );
  },
  /** Jumps to far-apart offsets, as dragging the scroll bar does. */
  jumps(count: number) {
    const box = grid()!;
    return scrollThrough(box, offsets(count, box.scrollHeight - box.clientHeight), true);
  },
  /** Reference: an empty box of the same size and scroll height, scrolled the same way. */
  async empty(steps: number, step: number, jumps: number) {
    const box = document.createElement("div");
    box.style.cssText = "position: fixed; inset: 0; overflow: auto; background: white";
    const tall = document.createElement("div");
    tall.style.height = `${grid()!.scrollHeight}px`;
    box.append(tall);
    document.body.append(box);
    const wheel = await scrollThrough(
      box,
      Array.from({ length: steps }, (_, i) => (i + 1) * step),
      false,
    );
    const far = await scrollThrough(box, offsets(jumps, box.scrollHeight - box.clientHeight), false);
    box.remove();
    return { wheel: wheel.times, jumps: far.times };
  },
  /**
   * Reference for the jumps: the same rows at the same offsets written
   * straight into the grid's table as HTML, without React: what drawing a
   * screenful of these cells costs in this engine at least.
   */
  async plain(jumps: number) {
    const host = document.createElement("div");
    host.className = "data-tab";
    host.style.cssText = "position: fixed; inset: 0; background: white";
    const box = document.createElement("div");
    box.className = "data-grid";
    host.append(box);
    document.body.append(host);
    const escape = (text: string) => text.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll('"', "&quot;");
    const count = bodyRows().length;
    const times: number[] = [];
    for (const offset of offsets(jumps, result!.rows.length * resultRowHeight)) {
      const start = performance.now();
      const first = Math.floor(offset / resultRowHeight);
      let html = "<table><tbody>";
      for (let r = first; r < Math.min(first + count, result!.rows.length); r++) {
        html += `<tr><td class="data-rownum"><button title="行をコピー">${r + 1}</button></td>`;
        for (const cell of result!.rows[r]!) {
          const text = escape(cellText(cell));
          html += `<td><button title="${text}" aria-label="${r + 1} 行目">${text}</button></td>`;
        }
        html += "</tr>";
      }
      box.innerHTML = `${html}</tbody></table>`;
      times.push((await rendered()) - start);
    }
    host.remove();
    return times;
  },
};

(window as unknown as { bench: typeof bench }).bench = bench;
