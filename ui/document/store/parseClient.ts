// The page's side of the parse worker: one worker, started on the first
// background parse and kept. Only the newest request counts: the answer to a
// request replaced by a newer one is dropped, so a slow parse of an earlier
// text never lands over a later one. Where no worker can run (tests under
// Node), or the worker fails or outlasts its time limit, the caller parses on
// the page instead.
import { rememberSourceText } from "../dbml";
import type { LintSettings } from "../dbml/sidecar";
import type { ParsedInBackground, ParseReply, ParseRequest } from "./parse.worker";

/** A background parse still unanswered after this long is given up; the page parses itself. */
export const PARSE_TIME_LIMIT_MS = 30_000;

export type { ParsedInBackground };

function startWorker(): Worker | null {
  if (typeof Worker === "undefined") return null;
  return new Worker(new URL("./parse.worker.ts", import.meta.url), { type: "module" });
}

let worker: Worker | null = null;
/** False once no worker could be started or one failed: later parses stay on the page. */
let workerUsable = true;
let nextId = 1;
let waiting: Waiting | null = null;
let workerFactory: () => Worker | null = startWorker;
let timeLimitMs = PARSE_TIME_LIMIT_MS;

/** Test seams: where the worker comes from and how long a parse may take (null restores each). */
export const parseClientForTests = {
  setWorker(factory: (() => Worker | null) | null): void {
    worker?.terminate();
    worker = null;
    if (waiting) clearTimeout(waiting.timer);
    waiting = null;
    workerUsable = true;
    workerFactory = factory ?? startWorker;
  },
  setTimeLimit(ms: number | null): void {
    timeLimitMs = ms ?? PARSE_TIME_LIMIT_MS;
  },
};

interface Waiting {
  id: number;
  text: string;
  resolve: (parsed: ParsedInBackground | null) => void;
  timer: ReturnType<typeof setTimeout>;
}

/** Settles the outstanding request, if any: with the parse, or null for "parse on the page". */
function settle(parsed: ParsedInBackground | null): void {
  const w = waiting;
  if (!w) return;
  waiting = null;
  clearTimeout(w.timer);
  w.resolve(parsed);
}

function failWorker(reason: string): void {
  console.error(`The background parse stopped, so the page parses itself from now on: ${reason}`);
  workerUsable = false;
  worker?.terminate();
  worker = null;
  settle(null);
}

function ensureWorker(): Worker | null {
  if (worker || !workerUsable) return worker;
  const w = workerFactory();
  if (!w) {
    workerUsable = false;
    return null;
  }
  w.onmessage = (event: MessageEvent<ParseReply>) => {
    const reply = event.data;
    if (!waiting || reply.id !== waiting.id) return; // the answer to a request since replaced
    if (reply.type === "failed") {
      failWorker(reply.message);
      return;
    }
    const parsed = JSON.parse(reply.json) as ParsedInBackground;
    rememberSourceText(parsed.schema, waiting.text);
    settle(parsed);
  };
  w.onerror = (event: ErrorEvent) => {
    event.preventDefault();
    failWorker(event.message || "its worker could not run");
  };
  w.onmessageerror = () => failWorker("its answer could not be read");
  worker = w;
  return w;
}

/**
 * Parses (and, when clean, lints) `text` in the worker; null when no worker
 * can run here. The promise resolves with the parse, or with null when the
 * page must parse itself (a failure, the time limit); a request replaced by
 * a newer one before its answer never resolves. It never rejects.
 */
export function parseInBackground(text: string, lint: LintSettings): Promise<ParsedInBackground | null> | null {
  const w = ensureWorker();
  if (!w) return null;
  return new Promise<ParsedInBackground | null>((resolve) => {
    if (waiting) clearTimeout(waiting.timer);
    const id = nextId++;
    const timer = setTimeout(() => failWorker(`no answer within ${timeLimitMs / 1000} seconds`), timeLimitMs);
    waiting = { id, text, resolve, timer };
    try {
      const request: ParseRequest = { id, text, lint };
      w.postMessage(request);
    } catch (error) {
      failWorker(error instanceof Error ? error.message : String(error));
    }
  });
}
