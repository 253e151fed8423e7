// Views whose code loads lazily wait for the first commit's effects, so that
// the window's event listeners are in place before the larger chunks are
// fetched and run.
import { useEffect, useState } from "react";

/** False in a component's first render, true from the render after its effects ran. */
export function useAfterMount(): boolean {
  const [mounted, setMounted] = useState(false);
  useEffect(() => setMounted(true), []);
  return mounted;
}
