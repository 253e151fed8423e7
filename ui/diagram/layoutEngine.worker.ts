// The kept layout engine: ELK runs in this worker's own thread and serves
// every port it is handed, each port being one request's layout worker.

import ELK from "elkjs/lib/elk.bundled.js";
import { serveEngine, warmForLargeSchemas, warmUpEngine, warmUpForLargeSchemas } from "./layoutEngine";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const elk = new ELK();

// The engine starts with the page, well before the first request: by then
// the warm-up is done. A request that comes sooner waits for it, but would
// have paid the same set-up in its own first layout.
void warmUpEngine(elk);

let warmedForLarge = false;

scope.onmessage = (event: MessageEvent) => {
  const port = event.ports[0];
  if (port) serveEngine(port, elk);
  else if (event.data === warmForLargeSchemas && !warmedForLarge) {
    warmedForLarge = true;
    void warmUpForLargeSchemas(elk);
  }
};
