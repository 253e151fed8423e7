// The DBML parser alone on a page, driven by the benchmark through
// `window.bench`: parses a generated document on the page's thread, then
// what the document store does after a pause in typing (the whole parse and
// lint in one task, and the same in short turns), and the reference parser
// (@dbml/core) on the same text in the same engine.
import { Parser } from "@dbml/core";
import { parseDbml, parseSidecar } from "../../../ui/dbml";
import { warmUpParsingOnce } from "../../../ui/dbml/warmUp";
import { useDocumentStore } from "../../../ui/document/documentStore";
import { generate } from "../generate";

const texts = new Map<number, string>();
const textOf = (n: number) => {
  let text = texts.get(n);
  if (text === undefined) texts.set(n, (text = generate(n)));
  return text;
};

/**
 * The heartbeat: a message the page posts to itself, the cheapest task there
 * is in WebKitGTK (a message channel's port goes through another process).
 */
const BEAT = "bench:beat";
/** Heartbeats before the parse starts, so that the page is idle when it does. */
const BEATS_BEFORE = 3;

/** How long `keepParsing` waits after each parse before it starts the next. */
const PAUSE_BETWEEN_PARSES_MS = 20;
let typing = { until: 0, parsing: false, keys: 0, duringParse: 0 };

const bench = {
  /**
   * Size in characters and tables of the document of n tables, and the
   * milliseconds of its parse, the first of this page when it is fresh (as
   * opening a document in a new window); fails when it does not parse cleanly.
   */
  open(n: number): { chars: number; tables: number; firstParse: number } {
    const text = textOf(n);
    const t0 = performance.now();
    const { schema, diagnostics } = parseDbml(text);
    const firstParse = performance.now() - t0;
    const errors = diagnostics.filter((d) => d.severity === "error");
    if (errors.length > 0) throw new Error(`${errors.length} errors, first: ${errors[0].message}`);
    return { chars: text.length, tables: schema.tables.length, firstParse };
  },
  /**
   * Runs the idle warm-up the app gives its parser after start-up, and
   * answers its milliseconds from start to end once it is done.
   */
  async warmUp(): Promise<number> {
    const t0 = performance.now();
    await warmUpParsingOnce();
    return performance.now() - t0;
  },
  /** Milliseconds of one parse of the document of n tables. */
  parse(n: number): number {
    const text = textOf(n);
    const t0 = performance.now();
    parseDbml(text);
    return performance.now() - t0;
  },
  /**
   * The document store's parse after a pause in typing, of the document of n
   * tables with a changed last line: `whole` in one task, `turns` in short
   * turns. A heartbeat of tasks runs meanwhile: the longest gap between two
   * beats is the longest the page's thread was held (a key press waits that
   * long); `toDiagnostics` is the time from the pause to the store's new
   * diagnostics.
   */
  afterPause(n: number, mode: "whole" | "turns"): Promise<{ held: number; toDiagnostics: number }> {
    const store = useDocumentStore;
    if (!store.getState().text.startsWith(textOf(n))) store.getState().load(null, textOf(n), parseSidecar(null));
    const { text } = store.getState();
    store.getState().setText(text.endsWith("\n\n") ? text.slice(0, -1) : text + "\n");
    return new Promise((resolve, reject) => {
      let beats = 0;
      let last = 0;
      let held = 0;
      let start = 0;
      let parsedAt = 0;
      const beat = (event: MessageEvent) => {
        if (event.source !== window || event.data !== BEAT) return;
        const now = performance.now();
        if (start > 0) held = Math.max(held, now - last);
        last = now;
        if (parsedAt > 0) {
          window.removeEventListener("message", beat);
          const { parsePending, hasErrors } = store.getState();
          if (parsePending || hasErrors) reject(new Error("the store did not take the parse"));
          else resolve({ held, toDiagnostics: parsedAt - start });
          return;
        }
        if (++beats === BEATS_BEFORE) {
          start = last = performance.now();
          if (mode === "whole") {
            store.getState().parseText();
            parsedAt = performance.now();
          } else {
            store.getState().parseTextInTurns(() => (parsedAt = performance.now()));
          }
        }
        window.postMessage(BEAT, "*");
      };
      window.addEventListener("message", beat);
      window.postMessage(BEAT, "*");
    });
  },
  /**
   * Parses the document of n tables after pause after pause for `ms`, as
   * `afterPause` does without the heartbeat, while the benchmark types into a
   * field; `keys` then answers how many key presses came and how many of
   * them were handled while a parse was under way.
   */
  keepParsing(n: number, mode: "whole" | "turns", ms: number): void {
    const store = useDocumentStore;
    if (!store.getState().text.startsWith(textOf(n))) store.getState().load(null, textOf(n), parseSidecar(null));
    let field = document.querySelector("input");
    if (!field) document.body.append((field = document.createElement("input")));
    field.focus();
    typing = { until: performance.now() + ms, parsing: false, keys: 0, duringParse: 0 };
    const state = typing;
    field.onkeydown = () => {
      state.keys++;
      if (state.parsing) state.duringParse++;
    };
    const once = () => {
      if (performance.now() > state.until) return;
      const { text } = store.getState();
      store.getState().setText(text.endsWith("\n\n") ? text.slice(0, -1) : text + "\n");
      state.parsing = true;
      const parsed = () => {
        state.parsing = false;
        setTimeout(once, PAUSE_BETWEEN_PARSES_MS);
      };
      if (mode === "whole") {
        store.getState().parseText();
        parsed();
      } else {
        store.getState().parseTextInTurns(parsed);
      }
    };
    setTimeout(once, 0);
  },
  /** Whether `keepParsing` is still at work, and the key presses it saw. */
  keys(): { busy: boolean; keys: number; duringParse: number } {
    const { until, keys, duringParse } = typing;
    return { busy: performance.now() <= until || typing.parsing, keys, duringParse };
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
