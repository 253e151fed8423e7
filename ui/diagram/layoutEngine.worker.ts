// The kept layout engine: ELK runs in this worker's own thread and answers
// each request the page sends it, one reply per request. The page hands it to
// one request at a time.

import ELK from "elkjs/lib/elk.bundled.js";
import type { LayoutRequest } from "./layout";
import {
  isPrepareMessage,
  LayoutsAhead,
  warmForLargeSchemas,
  warmUpForFirstPlacement,
  warmUpForLargeSchemas,
  type PrepareMessage,
} from "./layoutEngine";

const scope = self as unknown as DedicatedWorkerGlobalScope;
const elk = new ELK();
const layouts = new LayoutsAhead(elk);

let asked = false;
let warmedForLarge = false;

scope.onmessage = (event: MessageEvent<LayoutRequest | PrepareMessage | typeof warmForLargeSchemas>) => {
  const message = event.data;
  if (message === warmForLargeSchemas) {
    if (warmedForLarge) return;
    warmedForLarge = true;
    void warmUpForLargeSchemas(elk);
    return;
  }
  asked = true;
  if (isPrepareMessage(message)) layouts.prepare(message.prepare);
  else void layouts.answer(message).then((reply) => scope.postMessage(reply));
};

void warmUpForFirstPlacement(elk, () => asked);
