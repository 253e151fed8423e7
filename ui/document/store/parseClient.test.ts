import { afterEach, describe, expect, it, vi } from "vitest";
import { parseDbml, printDbml } from "../dbml";
import { defaultSidecar } from "../dbml/sidecar";
import { isStale, useDocumentStore } from "../documentStore";
import { answerParse, type ParseReply, type ParseRequest } from "./parse.worker";
import { parseAndLint } from "./parse";
import { parseClientForTests } from "./parseClient";

const doc = () => useDocumentStore.getState();

/**
 * A worker that answers in this thread with the worker's own handler, the
 * messages cloned as a worker's are; each answer waits until released, so a
 * test decides the order in which they come back.
 */
class InProcessWorker {
  onmessage: ((event: { data: ParseReply }) => void) | null = null;
  onerror: ((event: Partial<ErrorEvent>) => void) | null = null;
  onmessageerror: (() => void) | null = null;
  requests: ParseRequest[] = [];
  private held: (() => void)[] = [];

  postMessage(data: ParseRequest): void {
    this.requests.push(data);
    const reply = structuredClone(answerParse(structuredClone(data)));
    this.held.push(() => this.onmessage?.({ data: reply }));
  }

  /** Sends the answer to the request at `index` (in the order asked). */
  release(index: number): void {
    this.held[index]();
  }

  terminate(): void {
    this.held = [];
  }
}

function useWorker(): InProcessWorker {
  const worker = new InProcessWorker();
  parseClientForTests.setWorker(() => worker as unknown as Worker);
  return worker;
}

/** Lets the promise callbacks of a released answer run. */
const settled = () => new Promise((r) => setTimeout(r, 0));

// Notes, escapes, a lone surrogate, an opaque block and a duplicate: what a trip through the worker must keep.
const TEXT = `Table "we\\"ird" as w [note: 'a\\tb'] {
  id int [pk, note: '\\uD800 alone']
  total decimal(10, 2) [default: -1.5]
}
Table users {
  id int
  w_id int [ref: > w.id]
}
TablePartial p {
  x int
}
Enum e {
  a
  a
}
`;

afterEach(() => {
  parseClientForTests.setWorker(null);
  parseClientForTests.setTimeLimit(null);
  vi.useRealTimers();
});

describe("parsing in the worker", () => {
  it("answers exactly the page's parse and lint, and the schema prints as the page's does", async () => {
    for (const text of [TEXT, TEXT.replace("  a\n  a\n", "  a\n"), "Table a {\n  id int int\n}\n"]) {
      const reply = answerParse({ id: 1, text, lint: defaultSidecar().lint });
      if (reply.type !== "parsed") throw new Error(reply.message);
      const parsed = JSON.parse(reply.json);
      const { schema } = parseDbml(text);
      // Strictly: a key holding undefined would not survive the trip.
      expect(parsed.schema).toStrictEqual(schema);
      expect([...parsed.diagnostics, ...(parsed.lint ?? [])]).toEqual(parseAndLint(text, defaultSidecar()).diagnostics);
    }
    useWorker().postMessage = function (this: InProcessWorker, data: ParseRequest) {
      this.onmessage?.({ data: answerParse(data) });
    };
    doc().load(null, TEXT.replace("  a\n  a\n", "  a\n"), defaultSidecar());
    doc().setText(doc().text + "\n");
    await doc().parseTextInBackground();
    // An opaque block prints from the text the schema was read from.
    expect(printDbml(doc().lastGoodSchema)).toContain("TablePartial p {\n  x int\n}");
  });

  it("takes only the answer for the current text; an older one is dropped", async () => {
    const worker = useWorker();
    doc().load(null, "Table a {\n  id int\n}\n", defaultSidecar());
    doc().setText("Table b {\n  id int\n}\n");
    const first = doc().parseTextInBackground();
    doc().setText("Table c {\n  id int\n}\n");
    const second = doc().parseTextInBackground();
    expect(worker.requests.map((r) => r.text.slice(6, 7))).toEqual(["b", "c"]);

    worker.release(0);
    await settled();
    expect(isStale(doc())).toBe(true);
    expect(doc().lastGoodSchema.tables.map((t) => t.id)).toEqual(["a"]);

    worker.release(1);
    await second;
    expect(isStale(doc())).toBe(false);
    expect(doc().lastGoodSchema.tables.map((t) => t.id)).toEqual(["c"]);
    expect(doc().diagnostics).toEqual(parseAndLint(doc().text, doc().sidecar).diagnostics);
    // The replaced request's caller is never told anything.
    expect(await Promise.race([first.then(() => "settled"), settled().then(() => "waiting")])).toBe("waiting");
  });

  it("drops an answer that comes after the page has parsed the text itself", async () => {
    const worker = useWorker();
    doc().load(null, "Table a {\n  id int\n}\n", defaultSidecar());
    doc().setText("Table b {\n  id int\n}\n");
    const pending = doc().parseTextInBackground();
    doc().parseText(); // a save or an export does not wait
    doc().setText("Table b {\n  id int\n}\nTable broken {\n");
    worker.release(0);
    await pending;
    expect(doc().lastGoodSchema.tables.map((t) => t.id)).toEqual(["b"]);
    expect(isStale(doc())).toBe(true);
  });

  it("lints on the page when the lint settings changed while the worker parsed", async () => {
    const worker = useWorker();
    doc().load(null, "Table Users {\n  ID int\n}\n", defaultSidecar());
    doc().setText(doc().text + "\n");
    const pending = doc().parseTextInBackground();
    useDocumentStore.setState({ sidecar: { ...doc().sidecar, lint: { naming: "snake_case", disable: [] } } });
    worker.release(0);
    await pending;
    expect(doc().diagnostics).toEqual(parseAndLint(doc().text, doc().sidecar).diagnostics);
    expect(doc().diagnostics.some((d) => d.code.startsWith("QVL"))).toBe(true);
  });

  it.each([
    ["a worker that fails", (w: InProcessWorker) => w.onerror?.({ message: "boom", preventDefault: () => {} }), "boom"],
    ["an answer that cannot be read", (w: InProcessWorker) => w.onmessageerror?.(), "could not be read"],
    ["no answer in time", () => vi.advanceTimersByTime(50), "no answer within 0.05 seconds"],
  ])("parses on the page after %s, and from then on", async (_name, fail, message) => {
    vi.useFakeTimers();
    parseClientForTests.setTimeLimit(50);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const worker = useWorker();
    doc().load(null, "Table a {\n  id int\n}\n", defaultSidecar());
    doc().setText("Table b {\n  id int\n}\n");
    const pending = doc().parseTextInBackground();
    fail(worker);
    await pending;
    expect(doc().lastGoodSchema.tables.map((t) => t.id)).toEqual(["b"]);
    expect(errors.mock.calls.flat().join(" ")).toContain(message);

    doc().setText("Table c {\n  id int\n}\n");
    await doc().parseTextInBackground();
    expect(worker.requests).toHaveLength(1);
    expect(doc().lastGoodSchema.tables.map((t) => t.id)).toEqual(["c"]);
    errors.mockRestore();
  });
});
