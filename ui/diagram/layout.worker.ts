// The layout worker: a module worker started for one request where no kept
// engine runs. It answers with exactly one reply. Its engine is a nested
// worker of its own, loaded from the app's own assets like this script.

import ELK from "elkjs/lib/elk-api.js";
import elkWorkerUrl from "elkjs/lib/elk-worker.min.js?url";
import { computeLayout, type LayoutEngine, type LayoutRequest } from "./layout";

const scope = self as unknown as DedicatedWorkerGlobalScope;

// The engine's own wrapper has no error handling for its worker: a script that
// fails to load would leave every layout call waiting. This promise rejects at
// the first error of that worker so that the request fails instead.
let engineFailed: (reason: Error) => void = () => {};
const engineFailure = new Promise<never>((_, reject) => {
  engineFailed = reject;
});
engineFailure.catch(() => {});

/** Starts the engine's worker from its script asset, without a name. */
export function createElkWorker(url?: string): Worker {
  const worker = new Worker(url ?? elkWorkerUrl);
  worker.addEventListener("error", (event) => {
    event.preventDefault();
    engineFailed(new Error(`The layout engine failed: ${event.message || "its worker could not run"}`));
  });
  worker.addEventListener("messageerror", () =>
    engineFailed(new Error("The layout engine sent an unreadable message")),
  );
  return worker;
}

let elk: InstanceType<typeof ELK> | null = null;

function engine(): LayoutEngine {
  elk ??= new ELK({ workerUrl: elkWorkerUrl, workerFactory: createElkWorker });
  const instance = elk;
  return {
    layout: ((graph, args) => Promise.race([instance.layout(graph, args), engineFailure])) as LayoutEngine["layout"],
  };
}

export async function handleLayoutRequest(event: MessageEvent<LayoutRequest>): Promise<void> {
  let reply;
  try {
    reply = await computeLayout(engine(), event.data);
  } catch (error) {
    reply = { error: error instanceof Error ? error.message : String(error) };
  }
  scope.postMessage(reply);
}

scope.onmessage = handleLayoutRequest;
