// The kept layout engine: ELK runs in this worker's own thread and serves
// every port it is handed, each port being one request's layout worker.

import ELK from "elkjs/lib/elk.bundled.js";
import { serveEngine, warmForLargeSchemas, warmUpForLargeSchemas } from "./layoutEngine";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const elk = new ELK();

let warmedForLarge = false;

scope.onmessage = (event: MessageEvent) => {
  const port = event.ports[0];
  if (port) serveEngine(port, elk);
  else if (event.data === warmForLargeSchemas && !warmedForLarge) {
    warmedForLarge = true;
    void warmUpForLargeSchemas(elk);
  }
};
