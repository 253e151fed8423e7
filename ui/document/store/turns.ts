// Long work on the page's thread cut into short turns: between two turns the
// thread goes back to the browser, so a key press or a frame waits at most
// one turn instead of the whole work.

/** How long one turn may hold the page's thread. */
export const TURN_MS = 4;

/** The message that starts the next turn; the page posts it to itself. */
const TURN_MESSAGE = "quarvel:next-turn";

const waiting: (() => void)[] = [];
let listening = false;

/**
 * Runs `fn` in a task of its own, queued behind what is already waiting. A
 * message the page posts to itself: timers nested this deep are held back by
 * the browser for 4 ms each, and a message channel's port costs WebKitGTK a
 * round trip to another process (about 1 ms) per message.
 */
function nextTask(fn: () => void): void {
  if (typeof window === "undefined" || typeof window.postMessage !== "function") {
    setTimeout(fn, 0);
    return;
  }
  if (!listening) {
    listening = true;
    window.addEventListener("message", (event) => {
      // A stray copy of the message could only run the waiting turn early.
      if (event.data !== TURN_MESSAGE) return;
      waiting.shift()?.();
    });
  }
  waiting.push(fn);
  window.postMessage(TURN_MESSAGE, "*");
}

/**
 * Calls `step(deadline)` once now and then once per task until it answers
 * true, then calls `done`, in the same task as the last step. Before each
 * later turn `wanted` is asked; when it answers false the work is dropped.
 * Work done within the first turn is therefore finished before this returns.
 */
export function runInTurns(step: (deadline: number) => boolean, wanted: () => boolean, done: () => void): void {
  const turn = () => {
    if (step(performance.now() + TURN_MS)) done();
    else nextTask(() => wanted() && turn());
  };
  turn();
}
