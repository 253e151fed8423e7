import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./platform/bridge";
import { proxyFetch } from "./platform/httpFetch";
import { setProviderHttpFetch } from "./ai/providers";
import { App } from "./shell/App";

// The provider clients reach their APIs through the core.
setProviderHttpFetch(proxyFetch);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
