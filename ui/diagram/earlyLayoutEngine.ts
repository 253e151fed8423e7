// A script of its own that the page loads ahead of its main bundle: it starts
// the kept layout engine's worker at once, so that the engine's large script
// loads and its set-up runs while the main bundle is still being fetched and
// compiled, and the page's first placement finds it ready. The main bundle
// takes this worker over. It imports nothing, so that it stays tiny.

declare global {
  interface Window {
    /** The engine started ahead of the main bundle, until the page takes it over. */
    quarvelEarlyLayoutEngine?: Worker | null;
  }
}

const engine = new Worker(new URL("./layoutEngine.worker.ts", import.meta.url), { type: "module" });
// One that fails before it is taken over is dropped: the page then starts its own.
engine.addEventListener("error", (event) => {
  if (window.quarvelEarlyLayoutEngine !== engine) return;
  event.preventDefault();
  window.quarvelEarlyLayoutEngine = null;
  engine.terminate();
});
window.quarvelEarlyLayoutEngine = engine;

export {};
