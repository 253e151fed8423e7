// Running one layout request and reading its one reply: in the kept engine
// when there is one, else in a layout worker started for the request alone.

import type { Schema } from "../dbml/model";
import { layoutSchema, type LayoutReply, type LayoutRequest, type PositionMap } from "./layout";
import { warmForLargeSchemas, type PrepareMessage } from "./layoutEngine";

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
/** Requests that hold a kept engine now. */
let enginesTaken = 0;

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

/** Starts the kept engine ahead of the first request, so that its script is loaded and set up by then. */
export function warmLayoutEngine(): void {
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
 * After an edit, how long the document stays unchanged before its Auto Layout
 * is laid out ahead again: typing goes on meanwhile, and each schema would
 * cost the engine a layout.
 */
export const prepareAfterEditMs = 2000;
let prepareTimer: ReturnType<typeof setTimeout> | undefined;

/**
 * The kept engine lays out the schema's Auto Layout ahead of the click, after
 * `delayMs`; a later call replaces one still waiting.
 */
export function prepareAutoLayout(schema: Schema, delayMs = 0): void {
  clearTimeout(prepareTimer);
  const message: PrepareMessage = { prepare: layoutSchema(schema) };
  const post = () => {
    // A request running meanwhile warms the engine itself; no second one is started for this.
    if (enginesTaken > 0) return;
    warmLayoutEngine();
    idleEngine?.postMessage(message);
  };
  if (delayMs > 0) prepareTimer = setTimeout(post, delayMs);
  else post();
}

/**
 * Test seam: where per-request layout workers and the kept engine come from
 * (null restores the real ones).
 */
export const layoutWorkerForTests = {
  set(factory: (() => Worker) | null, engine: (() => Worker) | null = null): void {
    clearTimeout(prepareTimer);
    idleEngine?.terminate();
    idleEngine = null;
    workerFactory = factory ?? startWorker;
    engineFactory = factory ? engine : startEngine;
  },
};

/**
 * Runs one request. The kept engine answers it itself when there is one and
 * the caller brings no worker of its own; else a layout worker started for
 * the request does, with an engine of its own.
 */
export function startLayout(request: LayoutRequest, createWorker: () => Worker = workerFactory): LayoutJob {
  let worker: Worker | null = null;
  let kept = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let settle: { resolve: (p: PositionMap) => void; reject: (e: Error) => void } | null = null;
  /** Ends the request's worker; the kept engine is given back only after a reply it gave to the end. */
  const finish = (keepEngine = false) => {
    clearTimeout(timer);
    if (worker) {
      if (kept) enginesTaken--;
      if (kept && keepEngine) giveBackEngine(worker);
      else worker.terminate();
      worker = null;
    }
    const s = settle;
    settle = null;
    return s;
  };
  const result = new Promise<PositionMap>((resolve, reject) => {
    settle = { resolve, reject };
    try {
      const engine = createWorker === workerFactory ? takeEngine() : null;
      kept = engine !== null;
      if (kept) enginesTaken++;
      worker = engine ?? createWorker();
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
      const cause = event.message || (kept ? "its worker could not run" : "The layout worker could not start");
      finish()?.reject(new Error(kept ? `The layout engine failed: ${cause}` : cause));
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
