// The DBML parser alone on a page, driven by the benchmark through
// `window.bench`: parses a generated document on the page's thread, as the
// document store does after a pause in typing, and with the reference parser
// (@dbml/core) on the same text in the same engine.
import { Parser } from "@dbml/core";
import { parseDbml } from "../../../ui/document/dbml";
import { generate } from "../generate";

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
  /** Milliseconds of one parse by the reference parser. */
  reference(n: number): number {
    const text = textOf(n);
    const t0 = performance.now();
    Parser.parse(text, "dbmlv2");
    return performance.now() - t0;
  },
};

(window as unknown as { bench: typeof bench }).bench = bench;
