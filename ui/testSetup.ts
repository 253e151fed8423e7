// Loaded before every page test file (vite.config.ts, `setupFiles`).
import { configure } from "@testing-library/dom";
import { ASYNC_WAIT_MS } from "./testLimits";

configure({ asyncUtilTimeout: ASYNC_WAIT_MS });
