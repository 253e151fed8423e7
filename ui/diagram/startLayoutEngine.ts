// Imported first by the page's entry: takes over the layout engine that the
// page's early script started (or starts one where there is none), so that
// the first placement finds the engine's large script loaded and set up.
import { warmLayoutEngine } from "./layoutClient";

warmLayoutEngine();
