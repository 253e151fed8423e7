// Imported first by the page's entry: the layout engine's script is large and
// its set-up slow, so it starts loading before the rest of the page's modules
// run, and is ready by the time a new document asks for its first placement.
import { warmLayoutEngine } from "./layoutClient";

warmLayoutEngine();
