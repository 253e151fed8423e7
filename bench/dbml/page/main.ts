// The DBML parser alone on a page, driven by the benchmark through
// `window.bench`: parses a generated document on the page's thread, in the
// parse worker as the document store does after a pause in typing, and with
// the reference parser (@dbml/core) on the same text in the same engine.
import { Parser } from "@dbml/core";
import { parseDbml } from "../../../ui/document/dbml";
import { defaultSidecar } from "../../../ui/document/dbml/sidecar";
import { parseInBackground } from "../../../ui/document/store/parseClient";
import { generate } from "../generate";

/** The heartbeat's period: the page's thread is asked to run a task this often while the worker parses. */
const BEAT_MS = 1;

const texts = new Map<number, string>();
const textOf = (n: number) => {
  let text = texts.get(n);
  if (text === undefined) texts.set(n, (text = generate(n)));
  return text;
};

const bench = {
  /** Size in characters and tables of the document of n tables; fails when it does not parse cleanly. */
  open(n: number): { chars: number; tables: number } {
    const { schema, diagnostics } = parseDbml(textOf(n));
    const errors = diagnostics.filter((d) => d.severity === "error");
    if (errors.length > 0) throw new Error(`${errors.length} errors, first: ${errors[0].message}`);
    return { chars: textOf(n).length, tables: schema.tables.length };
  },
  /** Milliseconds of one parse of the document of n tables. */
  parse(n: number): number {
    const text = textOf(n);
    const t0 = performance.now();
    parseDbml(text);
    return performance.now() - t0;
  },
  /**
   * One parse and lint in the worker, as the document store asks for it: the
   * whole wait, and the longest the page's thread was held meanwhile (taking
   * the answer included), from the gaps in a heartbeat of short tasks.
   */
  async worker(n: number): Promise<{ total: number; held: number }> {
    const text = textOf(n);
    let held = 0;
    let last = performance.now();
    let beating = true;
    const beat = () => {
      const now = performance.now();
      held = Math.max(held, now - last);
      last = now;
      if (beating) setTimeout(beat, BEAT_MS);
    };
    setTimeout(beat, BEAT_MS);
    const t0 = performance.now();
    const parsed = await parseInBackground(text, defaultSidecar().lint);
    const total = performance.now() - t0;
    await new Promise((r) => setTimeout(r, BEAT_MS));
    beating = false;
    if (!parsed || parsed.schema.tables.length !== n) throw new Error("the worker did not read the document");
    return { total, held };
  },
  /** Milliseconds of one parse by the reference parser. */
  reference(n: number): number {
    const text = textOf(n);
    const t0 = performance.now();
    Parser.parse(text, "dbmlv2");
    return performance.now() - t0;
  },
};

(window as unknown as { bench: typeof bench }).bench = bench;
