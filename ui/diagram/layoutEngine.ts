// The layout engine kept between requests: one ELK instance in a worker of its
// own, which a request's layout worker reaches through a message port. Keeping
// it saves loading and compiling the engine's script for every request, and
// its compiled code gets faster with use. ELK builds every graph afresh from
// the JSON it is given, so an answer depends only on its own graph.

import type { ElkNode, LayoutOptions } from "elkjs/lib/elk-api";
import { layeredLayoutOptions, type LayoutEngine } from "./layout";

/** One call on the port: a graph to lay out, answered under the same id. */
export interface EngineCall {
  id: number;
  graph: ElkNode;
  layoutOptions?: LayoutOptions;
}

export type EngineAnswer = { id: number; graph: ElkNode } | { id: number; error: string };

/** Where the engine's calls go: a MessagePort, or anything that speaks like one. */
export interface EnginePort {
  postMessage(message: unknown): void;
  onmessage: ((event: MessageEvent) => void) | null;
  close?(): void;
}

function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  if (typeof message === "string" && message !== "") return message;
  const gwt = (error as { g?: { message?: unknown } } | null)?.g?.message;
  return typeof gwt === "string" && gwt !== "" ? gwt : String(error);
}

/**
 * Answers the calls of one request's port with the kept engine, one call at a
 * time as they come (the engine runs each call to its end before the next).
 */
export function serveEngine(port: EnginePort, elk: LayoutEngine): void {
  port.onmessage = (event: MessageEvent<EngineCall>) => {
    const { id, graph, layoutOptions } = event.data;
    elk.layout(graph, layoutOptions ? { layoutOptions } : undefined).then(
      (laid) => port.postMessage({ id, graph: laid } satisfies EngineAnswer),
      (error: unknown) => port.postMessage({ id, error: messageOf(error) } satisfies EngineAnswer),
    );
  };
}

/** The engine as a request's layout worker sees it: calls over the port. */
export function engineOverPort(port: EnginePort): LayoutEngine {
  let next = 0;
  const waiting = new Map<number, { resolve: (g: ElkNode) => void; reject: (e: Error) => void }>();
  port.onmessage = (event: MessageEvent<EngineAnswer>) => {
    const answer = event.data;
    const call = waiting.get(answer.id);
    if (!call) return;
    waiting.delete(answer.id);
    if ("error" in answer) call.reject(new Error(answer.error));
    else call.resolve(answer.graph);
  };
  return {
    layout: ((graph: ElkNode, args?: { layoutOptions?: LayoutOptions }) =>
      new Promise<ElkNode>((resolve, reject) => {
        const id = next++;
        waiting.set(id, { resolve, reject });
        const call: EngineCall = { id, graph, ...(args?.layoutOptions ? { layoutOptions: args.layoutOptions } : {}) };
        port.postMessage(call);
      })) as LayoutEngine["layout"],
  };
}

/**
 * Warm-up for a large schema's Auto Layout: the layered algorithm's code runs
 * several times slower until the script engine has compiled it well, which
 * takes a few layouts of some size. Between the rounds a request goes first.
 */
export const largeWarmUpRounds = 6;
export const largeWarmUpTables = 120;
export const largeWarmUpPauseMs = 50;

/** What the page posts to the kept engine once a large schema is open. */
export const warmForLargeSchemas = "warm up for large schemas";

const ignore = () => {};

/**
 * A large schema's shape in small: clusters of ten tables that reference the
 * cluster's first, each cluster's second table referencing the cluster before.
 */
export function largeWarmUpGraph(tables = largeWarmUpTables): ElkNode {
  const children = Array.from({ length: tables }, (_, i) => ({ id: `w${i}`, width: 280, height: 68 + 28 * (i % 6) }));
  const edges: ElkNode["edges"] = [];
  for (let i = 0; i < tables; i++) {
    const head = i - (i % 10);
    if (i !== head) edges.push({ id: `e${i}`, sources: [`w${i}`], targets: [`w${head}`] });
    if (i % 10 === 1 && head > 0) edges.push({ id: `l${i}`, sources: [`w${i}`], targets: [`w${head - 10}`] });
  }
  return { id: "root", layoutOptions: layeredLayoutOptions, children, edges };
}

/** The large schemas' warm-up, one round at a time with a pause in which waiting requests go first. */
export async function warmUpForLargeSchemas(
  elk: LayoutEngine,
  rounds = largeWarmUpRounds,
  pauseMs = largeWarmUpPauseMs,
): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await new Promise((resolve) => setTimeout(resolve, pauseMs));
    await elk.layout(largeWarmUpGraph()).catch(ignore);
  }
}
