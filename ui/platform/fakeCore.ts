// For tests: the bridge answered from queued replies instead of the core.
import { bridgeForTests } from "./bridge";

/** A value to answer with, or a function of the call's arguments; what it throws is the rejection. */
export type Reply = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeCore {
  /** Every call in the order made. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Queues the answers to a command; the last one answers every later call. */
  reply: (cmd: string, ...values: Reply[]) => void;
}

/** Routes the bridge here until `bridgeForTests.setTransport(null)`; a command with no reply is rejected. */
export function fakeCore(): FakeCore {
  const replies: Record<string, Reply[]> = {};
  const core: FakeCore = { calls: [], reply: (cmd, ...values) => void (replies[cmd] = values) };
  bridgeForTests.setTransport((id, cmd, args) => {
    core.calls.push({ cmd, args });
    queueMicrotask(() => {
      const queue = replies[cmd] ?? [];
      const next = queue.length > 1 ? queue.shift() : queue[0];
      if (next === undefined) return bridgeForTests.answer(id, false, `unexpected ${cmd}`);
      try {
        bridgeForTests.answer(
          id,
          true,
          typeof next === "function" ? (next as (a: typeof args) => unknown)(args) : next,
        );
      } catch (error) {
        bridgeForTests.answer(id, false, error);
      }
    });
  });
  return core;
}
