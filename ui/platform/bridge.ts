// The page's side of the command bridge: command calls go out as DOM events
// that the app's private bridge script forwards to the core; answers and
// events come back through `window.__QUARVEL__`.

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };
type Listener = (payload: unknown) => void;

interface Receiver {
  answer(id: number, ok: boolean, value: unknown): void;
  event(name: string, payload: unknown): void;
}

declare global {
  interface Window {
    __QUARVEL__?: Receiver;
  }
}

/** How calls leave the page; replaced in tests that have no core behind them. */
export type Transport = (id: number, cmd: string, args: Record<string, unknown>) => void;

const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<Listener>>();
let nextId = 1;

const domTransport: Transport = (id, cmd, args) => {
  document.dispatchEvent(new CustomEvent("quarvel-call", { detail: JSON.stringify({ id, cmd, args }) }));
};
let transport: Transport = domTransport;

function settle(id: number, ok: boolean, value: unknown): void {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  if (ok) call.resolve(value);
  else call.reject(value);
}

function deliver(name: string, payload: unknown): void {
  for (const listener of [...(listeners.get(name) ?? [])]) {
    try {
      listener(payload);
    } catch (error) {
      console.error(`Listener of ${name} failed`, error);
    }
  }
}

if (typeof window !== "undefined") {
  window.__QUARVEL__ = { answer: settle, event: deliver };
}

/** Calls a core command; resolves with its result, rejects with its rejection value. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      transport(id, cmd, args);
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
}

/** Subscribes to an application-wide event; returns the unsubscribe function. */
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  let set = listeners.get(event);
  if (!set) {
    listeners.set(event, (set = new Set()));
    // The core sends only the events the page has asked for.
    invoke("plugin:event|listen", { event }).catch(() => undefined);
  }
  const listener = handler as Listener;
  set.add(listener);
  return () => {
    set!.delete(listener);
  };
}

/** Test seams: route calls elsewhere, and deliver answers and events by hand. */
export const bridgeForTests = {
  setTransport(next: Transport | null): void {
    transport = next ?? domTransport;
  },
  answer: settle,
  emit: deliver,
};
