import "./platform/startupMark";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { warmUpParsingOnce } from "./dbml/warmUp";
import "./platform/bridge";
import { firstTaskDone } from "./platform/afterMount";
import { loadLaterParts } from "./platform/later";
import { App } from "./shell/App";

// Every module of the main script has run, the start document's parse among them.
performance.mark("startup-modules-evaluated");
const root = createRoot(document.getElementById("root")!);
// Rendered now rather than in a task of its own, which the page would run
// only after its load event and whatever else is queued by then.
flushSync(() =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);

performance.mark("startup-rendered");

// The layout engine's worker starts once the first frame is rendered and the
// first command sent, in the task after: loading its large script takes the page's main thread
// too, and the cards it places are drawn only once the canvas has arrived.
// The layout client is a chunk shared with the canvas, not part of this script.
void firstTaskDone.then(() => import("./diagram/layoutClient")).then((m) => m.warmLayoutEngine());

// The parts no first frame runs (the inspector's form, the edit operations'
// code, the dialogs a user's action opens) are fetched once start-up's own
// work has let the page go idle, long before a user can ask for them; a
// load that WebKit's idle callback never offers starts after a second.
const whenIdle = (run: () => void) =>
  typeof requestIdleCallback === "function" ? requestIdleCallback(run, { timeout: 1000 }) : setTimeout(run, 200);
whenIdle(() => void loadLaterParts());

// A document opened later parses with code the engine has compiled already.
// The warm-up waits until start-up's own work is over (the first frame and
// command, the layout engine's script, the editor's and the canvas's chunks,
// which a busy machine can keep coming for a few seconds) and then yields to
// the page between short slices.
const PARSER_WARM_UP_DELAY_MS = 5000;
setTimeout(() => void warmUpParsingOnce(), PARSER_WARM_UP_DELAY_MS);
