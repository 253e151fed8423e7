// Views whose code loads lazily wait for the first commit's effects, so that
// the window's event listeners are in place before the larger chunks are
// fetched and run.
import { useEffect, useState } from "react";

/**
 * Resolves in the task after the one that evaluates the main script, renders
 * the first frame and sends the first command. The core receives that command
 * only about when that task ends, and a fetch started in it (an `import()`
 * costs milliseconds to start, and its chunk is then parsed beside the main
 * script) holds the task and the page's main thread up.
 */
export const firstTaskDone: Promise<void> = new Promise((resolve) => setTimeout(resolve, 0));

/** False in a component's first render, true from the render after its effects ran. */
export function useAfterMount(): boolean {
  const [mounted, setMounted] = useState(false);
  useEffect(() => setMounted(true), []);
  return mounted;
}
