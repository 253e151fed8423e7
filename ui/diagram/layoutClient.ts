// Starting a layout worker for one request and reading its one reply.

import { layoutSchema, type LayoutReply, type LayoutRequest, type PositionMap } from "./layout";
import { warmForLargeSchemas } from "./layoutEngine";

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

function startEngine(): Worker {
  return new Worker(new URL("./layoutEngine.worker.ts", import.meta.url), { type: "module" });
}

/** Copies reply positions into a map where any table id is an ordinary key. */
function ownPositions(positions: PositionMap): PositionMap {
  const out: PositionMap = Object.create(null);
  for (const id of Object.keys(positions)) out[id] = [positions[id][0], positions[id][1]];
  return out;
}

let workerFactory: () => Worker = startWorker;
let engineFactory: (() => Worker) | null = startEngine;

/**
 * The kept engine between requests. A request takes it for itself and gives it
 * back after a reply; a cancelled, failed or late request ends it instead, so
 * that no work of an abandoned request goes on and none of it meets the next.
 */
let idleEngine: Worker | null = null;

function takeEngine(): Worker | null {
  const kept = idleEngine;
  idleEngine = null;
  if (kept) return kept;
  try {
    return engineFactory?.() ?? null;
  } catch {
    // No engine worker here: each layout worker starts its own engine.
    return null;
  }
}

/** An idle worker is ended and forgotten at its first error. */
function endOnError(worker: Worker, forget: () => void): void {
  worker.onerror = (event: ErrorEvent) => {
    event.preventDefault();
    forget();
    worker.terminate();
  };
}

function giveBackEngine(engine: Worker): void {
  if (idleEngine) {
    engine.terminate();
    return;
  }
  endOnError(engine, () => {
    if (idleEngine === engine) idleEngine = null;
  });
  idleEngine = engine;
}

/**
 * A layout worker started ahead of the next request, so that its script is
 * loaded by then. It has received nothing yet: the request that takes it is
 * still the one request it ever gets.
 */
let spareWorker: Worker | null = null;

/** Whether workers are started ahead; tests that count workers leave it off. */
let sparesWanted = true;

function startSpareWorker(): void {
  if (spareWorker || !sparesWanted) return;
  let worker: Worker;
  try {
    worker = workerFactory();
  } catch {
    // No workers here: the request itself reports that.
    return;
  }
  // A spare that cannot run is dropped; the request then starts its own and sees why.
  endOnError(worker, () => {
    if (spareWorker === worker) spareWorker = null;
  });
  spareWorker = worker;
}

function takeWorker(createWorker: () => Worker): Worker {
  const spare = spareWorker;
  if (spare && createWorker === workerFactory) {
    spareWorker = null;
    spare.onerror = null;
    return spare;
  }
  return createWorker();
}

/** Starts the kept engine and a layout worker ahead of the first request, so that their scripts are loaded by then. */
export function warmLayoutEngine(): void {
  startSpareWorker();
  if (idleEngine) return;
  const engine = takeEngine();
  if (engine) giveBackEngine(engine);
}

const warmedForLarge = new WeakSet<Worker>();

/**
 * Once a large schema is open, its Auto Layout is likely: the kept engine gets
 * its layered algorithm up to speed meanwhile, once per engine.
 */
export function warmLayoutEngineForLargeSchemas(): void {
  warmLayoutEngine();
  const engine = idleEngine;
  if (!engine || warmedForLarge.has(engine)) return;
  warmedForLarge.add(engine);
  engine.postMessage(warmForLargeSchemas);
}

/**
 * Test seam: where layout workers and the kept engine come from, and whether
 * a worker is started ahead of each request (null restores the real ones).
 */
export const layoutWorkerForTests = {
  set(factory: (() => Worker) | null, engine: (() => Worker) | null = null, spares = false): void {
    sparesWanted = factory ? spares : true;
    idleEngine?.terminate();
    idleEngine = null;
    spareWorker?.terminate();
    spareWorker = null;
    workerFactory = factory ?? startWorker;
    engineFactory = factory ? engine : startEngine;
  },
};

export function startLayout(request: LayoutRequest, createWorker: () => Worker = workerFactory): LayoutJob {
  let worker: Worker | null = null;
  let engine: Worker | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let settle: { resolve: (p: PositionMap) => void; reject: (e: Error) => void } | null = null;
  /** Ends the request's worker; the engine is kept only after a reply that used it to the end. */
  const finish = (keepEngine = false) => {
    clearTimeout(timer);
    worker?.terminate();
    worker = null;
    if (engine) {
      if (keepEngine) giveBackEngine(engine);
      else engine.terminate();
      engine = null;
    }
    const s = settle;
    settle = null;
    // The next request, likely soon after this one, finds its worker loaded.
    if (s) startSpareWorker();
    return s;
  };
  const result = new Promise<PositionMap>((resolve, reject) => {
    settle = { resolve, reject };
    try {
      worker = takeWorker(createWorker);
    } catch (error) {
      finish()?.reject(new Error(error instanceof Error ? error.message : String(error)));
      return;
    }
    worker.onmessage = (event: MessageEvent<LayoutReply>) => {
      const reply = event.data;
      const answered = !!reply && typeof reply === "object" && "positions" in reply && !!reply.positions;
      const s = finish(answered);
      if (answered) s?.resolve(ownPositions(reply.positions));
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
      const message = { ...request, schema: layoutSchema(request.schema) };
      engine = takeEngine();
      if (engine) {
        engine.onerror = (event: ErrorEvent) => {
          event.preventDefault();
          finish()?.reject(new Error(`The layout engine failed: ${event.message || "its worker could not run"}`));
        };
        const channel = new MessageChannel();
        engine.postMessage(null, [channel.port1]);
        worker.postMessage(message, [channel.port2]);
      } else {
        worker.postMessage(message);
      }
    } catch (error) {
      finish()?.reject(new Error(error instanceof Error ? error.message : String(error)));
    }
  });
  return {
    result,
    cancel: () => finish()?.reject(new LayoutCancelled()),
  };
}
