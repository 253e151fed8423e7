// Starting a layout worker for one request and reading its one reply.

import { layoutSchema, type LayoutReply, type LayoutRequest, type PositionMap } from "./layout";

/** A layout that takes longer than this is given up and reported. */
export const layoutTimeLimitMs = 120_000;

export class LayoutCancelled extends Error {
  constructor() {
    super("The layout was cancelled");
    this.name = "LayoutCancelled";
  }
}

export interface LayoutJob {
  /** The new positions; rejects with the failure's text, or LayoutCancelled. */
  result: Promise<PositionMap>;
  /** Ends the worker; its reply, if any comes, is lost. */
  cancel(): void;
}

function startWorker(): Worker {
  return new Worker(new URL("./layout.worker.ts", import.meta.url), { type: "module" });
}

/** Copies reply positions into a map where any table id is an ordinary key. */
function ownPositions(positions: PositionMap): PositionMap {
  const out: PositionMap = Object.create(null);
  for (const id of Object.keys(positions)) out[id] = [positions[id][0], positions[id][1]];
  return out;
}

let workerFactory: () => Worker = startWorker;

/** Test seam: where layout workers come from (null restores the real one). */
export const layoutWorkerForTests = {
  set(factory: (() => Worker) | null): void {
    workerFactory = factory ?? startWorker;
  },
};

export function startLayout(request: LayoutRequest, createWorker: () => Worker = workerFactory): LayoutJob {
  let worker: Worker | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let settle: { resolve: (p: PositionMap) => void; reject: (e: Error) => void } | null = null;
  const finish = () => {
    clearTimeout(timer);
    worker?.terminate();
    worker = null;
    const s = settle;
    settle = null;
    return s;
  };
  const result = new Promise<PositionMap>((resolve, reject) => {
    settle = { resolve, reject };
    try {
      worker = createWorker();
    } catch (error) {
      finish()?.reject(new Error(error instanceof Error ? error.message : String(error)));
      return;
    }
    worker.onmessage = (event: MessageEvent<LayoutReply>) => {
      const reply = event.data;
      const s = finish();
      if (reply && typeof reply === "object" && "positions" in reply && reply.positions)
        s?.resolve(ownPositions(reply.positions));
      else
        s?.reject(
          new Error(
            reply && typeof reply === "object" && "error" in reply
              ? String(reply.error)
              : "The layout worker gave no answer",
          ),
        );
    };
    worker.onerror = (event: ErrorEvent) => {
      event.preventDefault();
      finish()?.reject(new Error(event.message || "The layout worker could not start"));
    };
    timer = setTimeout(() => finish()?.reject(new Error("The layout took too long")), layoutTimeLimitMs);
    try {
      worker.postMessage({ ...request, schema: layoutSchema(request.schema) });
    } catch (error) {
      finish()?.reject(new Error(error instanceof Error ? error.message : String(error)));
    }
  });
  return {
    result,
    cancel: () => finish()?.reject(new LayoutCancelled()),
  };
}
