import { beforeAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TextChange } from "../dbml";
import { defaultSidecar, parseSidecar, serializeSidecar, type Sidecar } from "../dbml/sidecar";
import {
  editCode,
  isStale,
  parseAndLint,
  sampleDbml,
  setEditorChangeListener,
  useDocumentStore,
} from "./documentStore";
import { documentValue, setDocumentValue, type DocumentValue } from "./tabsStore";

// The edit operations' code loads after start-up in the page; these tests edit at once.
beforeAll(() => editCode.load());

const doc = () => useDocumentStore.getState();

/** What features keep per document: a choice that outlives the text, and a finding about the text. */
const choice: DocumentValue<string> = { key: "test.choice", empty: "" };
const finding: DocumentValue<readonly string[]> = { key: "test.finding", empty: [], ofContent: true };
const keep = (value: string) => {
  setDocumentValue(doc().documentId, choice, value);
  setDocumentValue(doc().documentId, finding, [value]);
};
const kept = () => [documentValue(doc().documentId, choice), documentValue(doc().documentId, finding)];

const USERS_ORDERS = `// shop
Table users {
  id integer [pk]
  email varchar(255) [unique]
  name text
  created_at timestamp
  active boolean
}

Table orders {
  id integer [pk]
  user_id integer [ref: > users.id]
  indexes {
    user_id
  }
}
`;

function sidecarWith(tables: Record<string, [number, number]>, views: Record<string, string[]> = {}): Sidecar {
  const sidecar = defaultSidecar();
  for (const [id, pos] of Object.entries(tables)) sidecar.tables[id] = pos;
  for (const [name, ids] of Object.entries(views)) sidecar.views[name] = ids;
  return sidecar;
}

let now = 1_000_000;
/** Moves the clock that merges keystrokes into undo steps. */
const later = (ms: number) => vi.setSystemTime((now += ms));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(now);
  doc().load(
    "/p/shop.dbml",
    USERS_ORDERS,
    sidecarWith({ users: [0, 0], orders: [320, 0] }, { main: ["users", "orders"], solo: ["orders"] }),
  );
});

afterEach(() => {
  setEditorChangeListener();
  vi.useRealTimers();
});

/** Where a walk of the value reaches an object it reached before, and where it first did. */
function reachedAgain(value: unknown): string[] {
  const first = new Map<object, string>();
  const again: string[] = [];
  const walk = (item: unknown, path: string) => {
    if (item === null || typeof item !== "object") return;
    const before = first.get(item);
    if (before !== undefined) return void again.push(`${path} is ${before}`);
    first.set(item, path);
    for (const [key, element] of Object.entries(item)) walk(element, `${path}.${key}`);
  };
  walk(value, "");
  return again;
}

const tableIds = () => doc().lastGoodSchema.tables.map((t) => t.id);

describe("start-up and loading", () => {
  it("starts with the sample as document 0", async () => {
    vi.resetModules();
    const fresh = (await import("./documentStore")).useDocumentStore.getState();
    expect(fresh).toMatchObject({
      documentId: 0,
      path: null,
      text: sampleDbml,
      parsePending: false,
      hasErrors: false,
      dirty: false,
    });
    expect(fresh.sidecar).toEqual(parseSidecar(null));
    expect(fresh.lastGoodSchema.tables.map((t) => t.id)).toEqual(["users", "orders"]);
    // The sample's orders.user_id has no index of its own.
    expect(fresh.diagnostics.map((d) => d.code)).toEqual(["QVL003"]);
    expect(sampleDbml.split("\n")).toHaveLength(16);
    // The build parsed the sample beforehand: what a parse now gives, its
    // undefined fields and the objects it reaches twice included.
    const now = parseAndLint(sampleDbml, parseSidecar(null));
    expect([fresh.lastGoodSchema, fresh.diagnostics]).toStrictEqual([now.schema, now.diagnostics]);
    expect(reachedAgain(fresh.lastGoodSchema)).toEqual(reachedAgain(now.schema));
  });

  it("numbers loaded documents and resets every per-document key", () => {
    const first = doc().documentId;
    useDocumentStore.setState({
      selectedTableId: "users",
      focus: 2,
      activeView: "main",
      editError: "old",
    });
    keep("old");
    doc().load(null, "Table broken {\n  id int [pk\n}\n", defaultSidecar());
    expect(doc()).toMatchObject({
      documentId: first + 1,
      parsePending: false,
      hasErrors: true,
      dirty: false,
      selectedTableId: null,
      focus: 0,
      activeView: null,
      editError: null,
      externalRevision: 0,
    });
    expect(kept()).toEqual(["", []]);
    expect(doc().lastGoodSchema.tables).toEqual([]);
    expect(doc().history.past).toEqual([]);
  });
});

describe("typing and staleness", () => {
  it("goes stale at the first keystroke and parses only when asked", () => {
    const schema = doc().lastGoodSchema;
    doc().setText(USERS_ORDERS.replace("name text", "name text\n  nick text"));
    expect(doc()).toMatchObject({ parsePending: true, hasErrors: false, dirty: true });
    expect(isStale(doc())).toBe(true);
    expect(doc().lastGoodSchema).toBe(schema);
    doc().parseText();
    expect(doc()).toMatchObject({ parsePending: false, hasErrors: false });
    expect(isStale(doc())).toBe(false);
    expect(doc().lastGoodSchema.tables[0].columns.map((c) => c.name)).toContain("nick");
    const before = doc().history.past.length;
    doc().setText(doc().text);
    expect(doc().history.past).toHaveLength(before);
  });

  it("keeps its last valid schema and every sidecar key while the text has errors", () => {
    const good = doc().lastGoodSchema;
    const sidecar = doc().sidecar;
    doc().setText("Table users {\n  id integer [pk\n}\n");
    doc().parseText();
    expect(doc()).toMatchObject({ parsePending: false, hasErrors: true });
    expect(isStale(doc())).toBe(true);
    expect(doc().lastGoodSchema).toBe(good);
    expect(doc().diagnostics.every((d) => d.code.startsWith("DBML_"))).toBe(true);
    expect(doc().diagnostics.some((d) => d.severity === "error")).toBe(true);
    // Edits that need a current schema are refused without a message.
    expect(doc().dispatchOp({ type: "deleteTable", table: "orders" })).toBe(false);
    expect(doc().applyGroups([{ name: "g", tables: ["users"] }])).toBe(false);
    doc().setPositions({ users: [64, 64] }, true);
    expect(doc().editError).toBeNull();
    expect(doc().sidecar).toBe(sidecar);
    // A save while stale writes every key the sidecar has.
    const written = parseSidecar(serializeSidecar(doc().sidecar, Object.keys(doc().sidecar.tables)));
    expect(Object.keys(written.tables)).toEqual(["orders", "users"]);
  });

  it("carries a typed table rename's position and views along when the columns mostly match", () => {
    doc().setText(USERS_ORDERS.replace("Table users", "Table members").replace("> users.id", "> members.id"));
    doc().parseText();
    expect(Object.keys(doc().sidecar.tables)).toEqual(["orders", "members"]);
    expect(doc().sidecar.tables.members).toEqual([0, 0]);
    expect(doc().sidecar.views.main).toEqual(["members", "orders"]);

    // Two of five columns changed: 3/5 < 0.8, so the position stays under the old id.
    const renamed = doc().text.replace("Table members", "Table people").replace("> members.id", "> people.id");
    doc().setText(renamed.replace("name text", "name varchar").replace("active boolean", "is_active boolean"));
    doc().parseText();
    expect(Object.keys(doc().sidecar.tables)).toEqual(["orders", "members"]);
  });
});

describe("parsing in turns after a pause", () => {
  // Enough blocks that a turn ends between them.
  const BASE = USERS_ORDERS + Array.from({ length: 12 }, (_, i) => `\nTable extra_${i} {\n  id int [pk]\n}\n`).join("");
  const WITH_NICK = BASE.replace("name text", "name text\n  nick text");
  const RENAMED = BASE.replace("Table users", "Table members").replace("> users.id", "> members.id");
  const start = () => sidecarWith({ users: [0, 0], orders: [320, 0] }, { main: ["users", "orders"] });
  let clock = 0;

  beforeEach(() => {
    // Turns follow one another through timers; every look at the clock finds it a millisecond on.
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 1));
    doc().load("/p/shop.dbml", BASE, start());
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  const settled = () => {
    const { text, sidecar, lastGoodSchema, diagnostics, parsePending, hasErrors } = doc();
    return { text, sidecar, lastGoodSchema, diagnostics, parsePending, hasErrors };
  };

  it.each([
    ["a clean text whose table was renamed", RENAMED],
    ["a text with errors", BASE.replace("id integer [pk]", "id integer [pk")],
  ])("puts in what parseText would, once, after several turns: %s", (_name, text) => {
    doc().setText(text);
    const onParsed = vi.fn();
    doc().parseTextInTurns(onParsed);
    expect(onParsed).not.toHaveBeenCalled();
    expect(doc().parsePending).toBe(true);
    vi.runAllTimers();
    expect(onParsed).toHaveBeenCalledTimes(1);
    const inTurns = settled();

    doc().load("/p/shop.dbml", BASE, start());
    doc().setText(text);
    doc().parseText();
    expect(inTurns).toEqual(settled());
  });

  const newer = vi.fn();
  it.each([
    ["a newer text", () => doc().setText(BASE)],
    ["a parse made meanwhile", () => doc().parseText()],
    ["another document", () => doc().load(null, WITH_NICK, defaultSidecar())],
    ["a newer parse in turns", () => doc().parseTextInTurns(newer)],
  ])("is dropped after %s", (name, meanwhile) => {
    doc().setText(WITH_NICK);
    const dropped = vi.fn();
    doc().parseTextInTurns(dropped);
    meanwhile();
    const after = settled();
    vi.runAllTimers();
    expect(dropped).not.toHaveBeenCalled();
    if (name === "a newer parse in turns") expect(newer).toHaveBeenCalledTimes(1);
    else expect(settled()).toEqual(after);
  });
});

describe("edit operations", () => {
  it("renames a table with its position, view entries and selection", () => {
    doc().selectTable("users");
    expect(doc().dispatchOp({ type: "renameTable", table: "users", name: "members" })).toBe(true);
    expect(doc().text).toContain("Table members {");
    expect(doc().text).toContain("> members.id");
    expect(doc().sidecar.tables.members).toEqual([0, 0]);
    expect("users" in doc().sidecar.tables).toBe(false);
    expect(doc().sidecar.views.main).toEqual(["members", "orders"]);
    expect(doc().selectedTableId).toBe("members");
    expect(doc()).toMatchObject({ parsePending: false, hasErrors: false, dirty: true, editError: null });
  });

  it("adds a table on the grid and selects it; a public table gets the bare id", () => {
    expect(doc().dispatchOp({ type: "addTable", name: "items", schema: "public", position: [13, 21] })).toBe(true);
    expect(doc().sidecar.tables.items).toEqual([16, 24]);
    expect(doc().selectedTableId).toBe("items");
    expect(tableIds()).toContain("items");
    expect(doc().dispatchOp({ type: "addTable", name: "audit", schema: "ops" })).toBe(true);
    expect(doc().selectedTableId).toBe("ops.audit");
    expect("ops.audit" in doc().sidecar.tables).toBe(false);
  });

  it("deletes a table with its position and view entries, keeping an emptied view", () => {
    doc().selectTable("orders");
    expect(doc().dispatchOp({ type: "deleteTable", table: "orders" })).toBe(true);
    expect(Object.keys(doc().sidecar.tables)).toEqual(["users"]);
    expect(doc().sidecar.views.main).toEqual(["users"]);
    expect(doc().sidecar.views.solo).toEqual([]);
    expect(doc().selectedTableId).toBeNull();
  });

  it("reports a refused operation as editError and changes nothing else", () => {
    const { text, sidecar, history } = doc();
    const steps = history.past.length;
    expect(doc().dispatchOp({ type: "renameTable", table: "users", name: " " })).toBe(false);
    expect(doc().editError).toBe("Table name is required");
    expect(doc()).toMatchObject({ text, sidecar, dirty: false });
    expect(history.past).toHaveLength(steps);
    // The next successful edit clears it.
    expect(doc().dispatchOp({ type: "setNote", table: "users", note: "people" })).toBe(true);
    expect(doc().editError).toBeNull();
  });

  it("records nothing for an operation without changes", () => {
    expect(doc().dispatchOp({ type: "setNote", table: "users", note: null })).toBe(true);
    expect(doc().history.past).toEqual([]);
    expect(doc().dirty).toBe(false);
  });

  it("hands the editor the exact changes before the state changes", () => {
    const seen: { changes: TextChange[]; text: string }[] = [];
    setEditorChangeListener((changes) => seen.push({ changes, text: doc().text }));
    doc().dispatchOp({ type: "setHeaderColor", table: "users", color: "#abc" });
    expect(seen).toHaveLength(1);
    expect(seen[0].text).toBe(USERS_ORDERS);
    let text = USERS_ORDERS;
    for (const c of [...seen[0].changes].reverse()) text = text.slice(0, c.from) + c.insert + text.slice(c.to);
    expect(text).toBe(doc().text);
  });

  it("applies automatic groups as one undo step, merging positions", () => {
    const seen: TextChange[][] = [];
    setEditorChangeListener((changes) => seen.push(changes));
    const ok = doc().applyGroups([{ name: "shop", tables: ["users", "orders"], color: "#448866" }], {
      users: [40, 40],
    });
    expect(ok).toBe(true);
    expect(doc().lastGoodSchema.groups).toMatchObject([
      { name: "shop", tables: ["users", "orders"], color: "#448866" },
    ]);
    expect(doc().sidecar.tables.users).toEqual([40, 40]);
    expect(seen).toEqual([[{ from: 0, to: USERS_ORDERS.length, insert: doc().text }]]);
    expect(doc().history.past).toHaveLength(1);
    doc().undo();
    expect(doc().text).toBe(USERS_ORDERS);
    expect(doc().sidecar.tables.users).toEqual([0, 0]);
    expect(doc().applyGroups([])).toBe(false);
    doc().redo();
    expect(doc().applyGroups([], undefined, "all")).toBe(true);
    expect(doc().lastGoodSchema.groups).toEqual([]);
  });
});

describe("undo and redo", () => {
  it("steps back and forth across typing, edit operations and renames", () => {
    const t0 = doc().text;
    const typed = t0.replace("name text", "name text\n  nick text");
    // Keystrokes close together are one step.
    for (let i = 1; i <= 3; i++) {
      doc().setText(typed.slice(0, typed.indexOf("nick") + i));
      later(100);
    }
    doc().setText(typed);
    doc().parseText();
    const t1 = doc().text;
    later(100);
    doc().dispatchOp({ type: "addColumn", table: "users", column: { name: "age", type: "int" } });
    const t2 = doc().text;
    doc().dispatchOp({ type: "renameTable", table: "users", name: "members" });
    const t3 = doc().text;
    expect(doc().history.past).toHaveLength(3);

    doc().undo();
    expect(doc().text).toBe(t2);
    expect(doc().sidecar.tables.users).toEqual([0, 0]);
    expect(tableIds()).toContain("users");
    doc().undo();
    expect(doc().text).toBe(t1);
    doc().undo();
    expect(doc().text).toBe(t0);
    doc().undo();
    expect(doc().text).toBe(t0);

    doc().redo();
    doc().redo();
    doc().redo();
    expect(doc().text).toBe(t3);
    expect(doc().sidecar.tables.members).toEqual([0, 0]);
    expect(doc()).toMatchObject({ parsePending: false, hasErrors: false, dirty: true, selectedTableId: null });
  });

  it("stays dirty after undoing back to the saved content", () => {
    doc().dispatchOp({ type: "setNote", table: "users", note: "x" });
    useDocumentStore.setState({ dirty: false });
    doc().undo();
    expect(doc().dirty).toBe(true);
  });

  it("restores a broken text as stale with the schema before it", () => {
    doc().setText("Table users {");
    later(1000);
    doc().setText(USERS_ORDERS);
    doc().parseText();
    doc().undo();
    expect(doc()).toMatchObject({ text: "Table users {", parsePending: false, hasErrors: true });
    expect(tableIds()).toEqual(["users", "orders"]);
  });
});

describe("views, document settings and positions", () => {
  it("saves a view under its trimmed name and ignores a blank one", () => {
    doc().saveView("  billing ", ["orders"]);
    expect(doc().sidecar.views.billing).toEqual(["orders"]);
    expect(doc().dirty).toBe(true);
    const steps = doc().history.past.length;
    doc().saveView("   ", ["users"]);
    expect(doc().history.past).toHaveLength(steps);
    doc().applyView("billing");
    doc().deleteView("billing");
    expect("billing" in doc().sidecar.views).toBe(false);
    expect(doc().activeView).toBeNull();
    doc().undo();
    expect(doc().sidecar.views.billing).toEqual(["orders"]);
  });

  it("records document settings only when they change", () => {
    doc().setDocSettings({});
    expect(doc().history.past).toEqual([]);
    doc().setDocSettings({ title: "Shop" });
    expect(doc().sidecar.doc).toEqual({ title: "Shop" });
    doc().setDocSettings({ title: "Shop" });
    expect(doc().history.past).toHaveLength(1);
  });

  it.each<[string, boolean, boolean | undefined, boolean, number]>([
    ["a drag", true, undefined, true, 1],
    ["placed tables of a saved document", true, false, true, 0],
    ["placed tables of an untitled document", false, false, false, 0],
  ])("merges positions for %s", (_name, markDirty, recordStep, dirty, steps) => {
    doc().setPositions({ users: [80, 8] }, markDirty, recordStep);
    expect(doc().sidecar.tables).toEqual({ users: [80, 8], orders: [320, 0] });
    expect(doc().dirty).toBe(dirty);
    expect(doc().history.past).toHaveLength(steps);
  });

  it("ignores positions that are already there", () => {
    const sidecar = doc().sidecar;
    doc().setPositions({ users: [0, 0], orders: [320, 0] }, true);
    expect(doc().sidecar).toBe(sidecar);
    expect(doc().dirty).toBe(false);
  });

  it("keeps positions and views of a table named __proto__", () => {
    const text = 'Table "__proto__" {\n  id int [pk]\n}\n';
    const sidecar = parseSidecar('{"tables":{"__proto__":[8,8]},"views":{"v":["__proto__"]}}');
    doc().load(null, text, sidecar);
    doc().dispatchOp({ type: "renameTable", table: "__proto__", name: "constructor" });
    expect(Object.keys(doc().sidecar.tables)).toEqual(["constructor"]);
    expect(doc().sidecar.views.v).toEqual(["constructor"]);
    doc().setText('Table "__proto__" {\n  id int [pk]\n}\n');
    doc().parseText();
    expect(doc().sidecar.tables["__proto__"]).toEqual([8, 8]);
    doc().setPositions({ toString: [16, 16] as [number, number] }, true);
    expect(Object.keys(doc().sidecar.tables)).toEqual(["__proto__", "toString"]);
  });
});

describe("AI proposals", () => {
  const proposal = () => {
    const before = { text: doc().text, sidecar: doc().sidecar };
    const after = {
      text: USERS_ORDERS.replace("name text", "name text\n  bio text"),
      sidecar: sidecarWith({ users: [8, 8], orders: [320, 0] }),
    };
    return { before, after };
  };

  it("adopts a proposal made against the live document as one undoable step", () => {
    const { before, after } = proposal();
    keep("found");
    expect(doc().acceptAiProposal(before, after, doc().documentId)).toBe(true);
    expect(doc()).toMatchObject({ text: after.text, dirty: true, parsePending: false, hasErrors: false });
    // What was found about the old text is void; choices about the document stay.
    expect(kept()).toEqual(["found", []]);
    expect(doc().sidecar).toEqual(after.sidecar);
    expect(doc().sidecar).not.toBe(after.sidecar);
    doc().undo();
    expect(doc().text).toBe(before.text);
  });

  it.each<[string, (p: ReturnType<typeof proposal>) => [unknown, unknown, number]]>([
    ["for another document", ({ before, after }) => [before, after, doc().documentId + 1]],
    ["against an older text", ({ before, after }) => [{ ...before, text: "Table x {\n}\n" }, after, doc().documentId]],
    [
      "against an older sidecar",
      ({ before, after }) => [{ ...before, sidecar: defaultSidecar() }, after, doc().documentId],
    ],
    [
      "that changes nothing",
      ({ before }) => [
        before,
        { text: before.text, sidecar: JSON.parse(JSON.stringify(before.sidecar)) },
        doc().documentId,
      ],
    ],
    ["whose text does not parse", ({ before, after }) => [before, { ...after, text: "Table {" }, doc().documentId]],
  ])("refuses a proposal %s", (_name, make) => {
    const [before, after, id] = make(proposal());
    const text = doc().text;
    expect(doc().acceptAiProposal(before as never, after as never, id)).toBe(false);
    expect(doc().text).toBe(text);
    expect(doc().history.past).toEqual([]);
  });

  it("drops what does not fit a sidecar and says so", () => {
    const { before, after } = proposal();
    const bad = { ...after.sidecar, tables: { users: [8, "x"], orders: [0, 0] } } as unknown as Sidecar;
    expect(doc().acceptAiProposal(before, { text: after.text, sidecar: bad }, doc().documentId)).toBe(true);
    expect(Object.keys(doc().sidecar.tables)).toEqual(["orders"]);
    expect(doc().diagnostics.at(-1)).toMatchObject({ code: "SIDECAR_DROPPED", severity: "warning" });
  });
});

describe("reloading from disk", () => {
  it("keeps the previous schema for a broken reload, clears dirty and can be undone", () => {
    doc().dispatchOp({ type: "setNote", table: "users", note: "x" });
    const good = doc().lastGoodSchema;
    const edited = doc().text;
    keep("before");
    doc().reloadExternal("Table users {", defaultSidecar());
    expect(doc()).toMatchObject({
      text: "Table users {",
      parsePending: false,
      hasErrors: true,
      dirty: false,
      externalRevision: 1,
    });
    expect(kept()).toEqual(["before", []]);
    expect(doc().lastGoodSchema).toBe(good);
    doc().undo();
    expect(doc()).toMatchObject({ text: edited, hasErrors: false, dirty: true });
  });
});
