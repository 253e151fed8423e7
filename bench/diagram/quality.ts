// Stress layout (up to 200 tables) in Node beside what it gives: CPU time of
// the stress and overlap-removal passes, and the layout's quality on several
// shapes of schema: mean reference length (card centre to centre), cards that
// overlap, width × height and its ratio, the stress left (per connected pair,
// against 300 px per reference on the shortest path, squared and relative),
// and crossings of straight references. Run by quality.sh.
// SIZES=100,200 RUNS=5 SHAPES=clusters,... pick what runs; STRESS='{...}' and
// OVERLAP='{...}' add engine options to either pass, for trying them.
import ELK from "elkjs/lib/elk.bundled.js";
import type { ElkNode } from "elkjs/lib/elk-api";
import { loadavg } from "node:os";
import { computeLayout, type LayoutEngine } from "../../ui/diagram/layout";
import { ref, schema, syntheticSchema, table } from "../../ui/diagram/testSchema";
import { cardHeight, cardWidth } from "../../ui/document/picture/geometry";
import type { Schema } from "../../ui/dbml/model";

const sizes = (process.env.SIZES ?? "100,200").split(",").map(Number);
const runs = Number(process.env.RUNS ?? 5);
const extra = JSON.parse(process.env.STRESS ?? "{}") as Record<string, string>;
const extraOverlap = JSON.parse(process.env.OVERLAP ?? "{}") as Record<string, string>;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function quality(schema: Schema, pos: Record<string, [number, number]>) {
  const boxes = new Map(
    schema.tables.map((t) => {
      const [x, y] = pos[t.id];
      return [t.id, { x, y, w: cardWidth, h: cardHeight(t.columns.length) }];
    }),
  );
  const centre = (id: string) => {
    const b = boxes.get(id)!;
    return [b.x + b.w / 2, b.y + b.h / 2];
  };
  const refs = schema.refs.filter((r) => r.from.table !== r.to.table);
  let sum = 0;
  for (const r of refs) {
    const [a, b] = [centre(r.from.table), centre(r.to.table)];
    sum += Math.hypot(a[0] - b[0], a[1] - b[1]);
  }
  const list = [...boxes.values()];
  let overlaps = 0;
  for (let i = 0; i < list.length; i++)
    for (let j = i + 1; j < list.length; j++) {
      const [a, b] = [list[i], list[j]];
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) overlaps++;
    }
  const l = Math.min(...list.map((b) => b.x));
  const t = Math.min(...list.map((b) => b.y));
  const r = Math.max(...list.map((b) => b.x + b.w));
  const bt = Math.max(...list.map((b) => b.y + b.h));
  // stress against graph distance × 300 over connected pairs (centres)
  const ids = schema.tables.map((t) => t.id);
  const index = new Map(ids.map((id, i) => [id, i]));
  const adj: number[][] = ids.map(() => []);
  for (const ref of refs) {
    const [a, b] = [index.get(ref.from.table)!, index.get(ref.to.table)!];
    adj[a].push(b);
    adj[b].push(a);
  }
  let stress = 0;
  let pairs = 0;
  for (let s = 0; s < ids.length; s++) {
    const d = new Array(ids.length).fill(-1);
    d[s] = 0;
    const q = [s];
    for (let k = 0; k < q.length; k++)
      for (const v of adj[q[k]]) {
        if (d[v] >= 0) continue;
        d[v] = d[q[k]] + 1;
        q.push(v);
      }
    const cs = centre(ids[s]);
    for (let u = s + 1; u < ids.length; u++) {
      if (d[u] <= 0) continue;
      const cu = centre(ids[u]);
      const want = 300 * d[u];
      stress += (Math.hypot(cs[0] - cu[0], cs[1] - cu[1]) - want) ** 2 / want ** 2;
      pairs++;
    }
  }
  // crossings of straight reference lines between centres
  let crossings = 0;
  const segs = refs.map((r) => [centre(r.from.table), centre(r.to.table), r.from.table, r.to.table] as const);
  const ccw = (a: number[], b: number[], c: number[]) => (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  for (let i = 0; i < segs.length; i++)
    for (let j = i + 1; j < segs.length; j++) {
      const [a, b, a1, b1] = segs[i];
      const [c, d, c1, d1] = segs[j];
      if (a1 === c1 || a1 === d1 || b1 === c1 || b1 === d1) continue;
      if (ccw(a, b, c) * ccw(a, b, d) < 0 && ccw(c, d, a) * ccw(c, d, b) < 0) crossings++;
    }
  return {
    meanRef: sum / Math.max(1, refs.length),
    overlaps,
    width: r - l,
    height: bt - t,
    aspect: (r - l) / (bt - t),
    stress: stress / Math.max(1, pairs),
    crossings,
  };
}

/** A small seeded generator, so that every run lays out the same schemas. */
function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function built(n: number, links: (i: number, pick: () => number) => number[]): Schema {
  const rnd = seeded(n);
  const tables = [];
  const refs = [];
  for (let i = 0; i < n; i++) {
    const targets = [...new Set(links(i, rnd))].filter((t) => t >= 0 && t !== i);
    tables.push(
      table(`t${i}`, ["id", ...targets.map((t) => `t${t}_id`), ...Array.from({ length: i % 6 }, (_, c) => `c${c}`)]),
    );
    for (const t of targets) refs.push(ref(`t${i}.t${t}_id`, "n-1", `t${t}.id`));
  }
  return schema(tables, refs);
}

/** Shapes of schema: the bench's clusters, a few hubs most tables point at, a chain, a mesh with cycles, many small parts. */
const shapes: Record<string, (n: number) => Schema> = {
  clusters: (n) => syntheticSchema(n),
  hubs: (n) => {
    const degree: number[] = [];
    return built(n, (i, rnd) => {
      degree.push(1);
      if (i === 0 || i % 10 === 7) return [];
      const picks = 1 + (i % 3 === 0 ? 1 : 0);
      const out: number[] = [];
      for (let p = 0; p < picks; p++) {
        let r = rnd() * degree.slice(0, i).reduce((a, b) => a + b, 0);
        let t = 0;
        while (r > degree[t]) r -= degree[t++];
        out.push(t);
        degree[t]++;
      }
      return out;
    });
  },
  chain: (n) => built(n, (i) => [i - 1]),
  mesh: (n) => built(n, (i) => [i % 10 === 0 ? -1 : i - 1, i - 10]),
  parts: (n) => built(n, (i) => (i % 7 === 6 ? [] : [i % 7 === 0 ? -1 : i - (i % 7)])),
};

async function main() {
  const elk = new ELK();
  console.log(
    `load ${loadavg()
      .map((x) => x.toFixed(1))
      .join(" ")}; stress extra ${JSON.stringify(extra)} overlap extra ${JSON.stringify(extraOverlap)}`,
  );
  for (const [shape, make] of Object.entries(shapes)) {
    if (process.env.SHAPES && !process.env.SHAPES.split(",").includes(shape)) continue;
    for (const n of sizes) {
      const schema = make(n);
      const times: Record<string, number[]> = { stress: [], overlap: [], total: [] };
      let q: ReturnType<typeof quality> | null = null;
      for (let i = 0; i < runs + 1; i++) {
        const engine: LayoutEngine = {
          layout: (async (graph: ElkNode) => {
            const algorithm = graph.layoutOptions?.["elk.algorithm"] ?? "";
            const own = algorithm === "stress" ? extra : algorithm === "sporeOverlap" ? extraOverlap : {};
            const start = process.cpuUsage();
            const out = await elk.layout({ ...graph, layoutOptions: { ...graph.layoutOptions, ...own } });
            const used = process.cpuUsage(start);
            if (i >= 1) times[algorithm === "stress" ? "stress" : "overlap"].push((used.user + used.system) / 1000);
            return out;
          }) as LayoutEngine["layout"],
        };
        const start = process.cpuUsage();
        const reply = await computeLayout(engine, { schema, positions: {}, all: true });
        const used = process.cpuUsage(start);
        if (i >= 1) times.total.push((used.user + used.system) / 1000);
        if (!("positions" in reply)) throw new Error(reply.error);
        q = quality(schema, reply.positions);
      }
      console.log(
        `${shape.padEnd(8)} ${n}: cpu ${median(times.total).toFixed(0)} ms (stress ${median(times.stress).toFixed(0)}, overlap ${median(times.overlap).toFixed(0)}); ` +
          `ref ${q!.meanRef.toFixed(0)} px, overlaps ${q!.overlaps}, ${q!.width}×${q!.height} (${q!.aspect.toFixed(2)}), stress ${q!.stress.toFixed(4)}, crossings ${q!.crossings}`,
      );
    }
  }
}

await main();
