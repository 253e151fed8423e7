import "./diagram/startLayoutEngine";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./platform/bridge";
import { App } from "./shell/App";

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
