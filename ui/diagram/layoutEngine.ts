// The layout engine kept between requests: one ELK instance in a worker of its
// own, which answers the page's requests itself. Keeping it saves loading and
// setting up the engine's script for every request, and its compiled code
// gets faster with use. ELK builds every graph afresh from the JSON it is
// given, so an answer depends only on its own graph.

import type { ElkNode } from "elkjs/lib/elk-api";
import type { Schema } from "../dbml/model";
import {
  computeLayout,
  layeredOptionsFor,
  overlapLayoutOptions,
  stressLayoutOptions,
  type LayoutEngine,
  type LayoutReply,
  type LayoutRequest,
} from "./layout";

const ignore = () => {};

/**
 * A new document's first placement runs stress and then overlap removal, and
 * the engine's first run of each pays for setting up its code, several
 * hundred milliseconds for stress. Tiny graphs through both, laid out when the
 * engine starts and before any request came, pay that while the page is still
 * loading; once a request has come, the rest is left to it.
 */
export function firstPlacementWarmUpGraphs(): ElkNode[] {
  const children = [0, 1, 2].map((i) => ({ id: `w${i}`, width: 280, height: 68 + 28 * i }));
  const edges = [
    { id: "e0", sources: ["w0"], targets: ["w1"] },
    { id: "e1", sources: ["w0"], targets: ["w2"] },
  ];
  return [
    { id: "root", layoutOptions: stressLayoutOptions, children, edges },
    { id: "root", layoutOptions: overlapLayoutOptions, children: children.map((c, i) => ({ ...c, x: 40 * i, y: 0 })) },
  ];
}

/** Lays out the first placement's warm-up graphs one by one until a request has come. */
export async function warmUpForFirstPlacement(elk: LayoutEngine, requested: () => boolean): Promise<void> {
  for (const graph of firstPlacementWarmUpGraphs()) {
    if (requested()) return;
    await elk.layout(graph).catch(ignore);
  }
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
  return { id: "root", layoutOptions: layeredOptionsFor(tables), children, edges };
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

/** What the page posts to the kept engine for the Auto Layout it expects next: the schema's layout part. */
export interface PrepareMessage {
  prepare: Schema;
}

export function isPrepareMessage(message: unknown): message is PrepareMessage {
  return typeof message === "object" && message !== null && "prepare" in message;
}

class Superseded extends Error {}

/**
 * Auto Layouts laid out ahead of the click. A document of many tables opens on
 * a grid, so nothing lays it out before its Auto Layout, which then runs stress
 * and overlap removal on code the script engine has not compiled yet. The
 * answer to a relayout depends on the schema alone, never on the stored
 * positions, so the engine lays out the open document's schema while the page
 * is idle and answers the click with it when the schema is still the same;
 * that work also warms the engine for whatever comes instead. A layout laid
 * out ahead gives way: once another is asked for, it stops at its next pass.
 */
export class LayoutsAhead {
  private ahead: { key: string; reply: Promise<LayoutReply> } | null = null;
  private generation = 0;

  constructor(private readonly elk: LayoutEngine) {}

  prepare(schema: Schema): void {
    const key = JSON.stringify(schema);
    if (this.ahead?.key === key) return;
    const generation = ++this.generation;
    const current = () => generation === this.generation;
    const engine: LayoutEngine = {
      layout: ((graph, args) =>
        current() ? this.elk.layout(graph, args) : Promise.reject(new Superseded())) as LayoutEngine["layout"],
    };
    const ahead = { key, reply: computeLayout(engine, { schema, positions: {}, all: true }) };
    this.ahead = ahead;
    // A failure is not kept: the request that comes computes its own answer.
    void ahead.reply.then((reply) => {
      if ("error" in reply && this.ahead === ahead) this.ahead = null;
    });
  }

  answer(request: LayoutRequest): Promise<LayoutReply> {
    const ahead = this.ahead;
    if (ahead && request.all && ahead.key === JSON.stringify(request.schema)) {
      return ahead.reply.then((reply) => ("error" in reply ? computeLayout(this.elk, request) : reply));
    }
    this.generation++;
    this.ahead = null;
    return computeLayout(this.elk, request);
  }
}
