// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore, type FakeCore } from "../platform/fakeCore";
import { createActionRunner, type ActionHost } from "./actions";
import { useDocumentStore } from "../document/documentStore";
import { useTabsStore } from "../document/tabsStore";
import { defaultSidecar, parseSidecar } from "../dbml/sidecar";
import type { UnsavedAnswer } from "./UnsavedChangesDialog";

let calls: FakeCore["calls"];
let reply: FakeCore["reply"];

function host(answers: UnsavedAnswer[] = []) {
  let busy = false;
  const log = {
    errors: [] as (string | null)[],
    asked: [] as (string[] | undefined)[],
    closing: [] as (string | undefined)[],
    notices: [] as (string | null)[],
  };
  const h: ActionHost = {
    busy: () => busy,
    setBusy: (b) => (busy = b),
    setError: (e) => log.errors.push(e),
    askUnsaved: async (names, closing) => {
      log.asked.push(names?.map((n) => n.name));
      log.closing.push(closing);
      return answers.shift() ?? "cancel";
    },
    announce: (t) => log.notices.push(t),
    raise: () => undefined,
    toggleSourceEditor: () => undefined,
    toggleProblems: () => undefined,
    openSaveView: () => undefined,
    openDialog: () => undefined,
  };
  return { h, log };
}

function openTabs(...paths: (string | null)[]) {
  for (const path of paths) useTabsStore.getState().open(path, "Table t {\n  id int\n}\n", defaultSidecar());
}

beforeEach(() => {
  ({ calls, reply } = fakeCore());
  // A fresh start-up state: one pristine untitled tab.
  const tabs = useTabsStore.getState();
  for (const t of [...tabs.tabs]) useTabsStore.getState().close(t.id);
  reply("canonical_path", (a: Record<string, unknown>) => a.path);
  reply("save_watched_project", { mtimeMs: 1 });
});
afterEach(() => {
  bridgeForTests.setTransport(null);
  vi.restoreAllMocks();
});

describe("runAction", () => {
  it("quit with no dirty document finishes the lifecycle at once", async () => {
    reply("finish_lifecycle", null);
    const { h, log } = host();
    expect(await createActionRunner(h)("quit")).toBe(true);
    expect(log.asked).toEqual([]);
    expect(calls.map((c) => c.cmd)).toEqual(["finish_lifecycle"]);
    expect(calls[0]!.args).toEqual({ action: "quit" });
  });

  it("quit with two dirty tabs saves each in turn and stops when a save dialog is cancelled", async () => {
    openTabs("/p/a.dbml");
    useDocumentStore.getState().setText("Table a {\n  x int\n}\n");
    useTabsStore.getState().newTab();
    useDocumentStore.getState().setText("Table b {\n  y int\n}\n");
    reply("plugin:dialog|save", null);
    const { h, log } = host(["save"]);
    expect(await createActionRunner(h)("quit")).toBe(false);
    expect(log.asked).toEqual([["a.dbml", "Untitled.dbml"]]);
    // The first (file-backed) tab was saved; the untitled one asked for a path, which was refused.
    expect(calls.map((c) => c.cmd)).toEqual(["save_watched_project", "plugin:dialog|save"]);
    expect(useTabsStore.getState().tabs.map((t) => t.project.dirty)).toEqual([false, true]);
    expect(calls.some((c) => c.cmd === "finish_lifecycle")).toBe(false);
  });

  it("closing a clean tab needs no answer; a dirty one asks without names and cancel keeps it", async () => {
    openTabs("/p/a.dbml", "/p/b.dbml");
    const [a, b] = useTabsStore.getState().tabs;
    const { h, log } = host(["cancel"]);
    const run = createActionRunner(h);
    expect(await run("close-tab", String(a!.id))).toBe(true);
    expect(useTabsStore.getState().tabs.map((t) => t.id)).toEqual([b!.id]);
    useDocumentStore.getState().setText("Table z {\n  id int\n}\n");
    expect(await run("close-tab", String(b!.id))).toBe(false);
    expect(log.asked).toEqual([undefined]);
    // The document in view needs no name.
    expect(log.closing).toEqual([undefined]);
    expect(useTabsStore.getState().tabs.map((t) => t.id)).toEqual([b!.id]);
  });

  it("names the document of a dirty tab closed in the background, and closes it on discard", async () => {
    openTabs("/p/a.dbml", "/p/b.dbml");
    const [a, b] = useTabsStore.getState().tabs;
    useTabsStore.getState().activate(a!.id);
    useDocumentStore.getState().setText("Table z {\n  id int\n}\n");
    useTabsStore.getState().activate(b!.id);
    const { h, log } = host(["discard"]);
    expect(await createActionRunner(h)("close-tab", String(a!.id))).toBe(true);
    expect(log.closing).toEqual(["a.dbml"]);
    expect(useTabsStore.getState().tabs.map((t) => t.id)).toEqual([b!.id]);
    expect(useTabsStore.getState().activeId).toBe(b!.id);
  });

  it("refuses an action while another runs", async () => {
    reply("plugin:dialog|open", null);
    const { h } = host();
    const run = createActionRunner(h);
    const first = run("open");
    expect(await run("new")).toBe(false);
    expect(await first).toBe(true);
  });

  it("opening a file already open activates its tab without reading it", async () => {
    openTabs("/p/a.dbml", "/p/b.dbml");
    const a = useTabsStore.getState().tabs[0]!;
    const { h } = host();
    expect(await createActionRunner(h)("open-recent", "/p/a.dbml")).toBe(true);
    expect(useTabsStore.getState().activeId).toBe(a.id);
    expect(calls.map((c) => c.cmd)).toEqual(["canonical_path"]);
  });

  it("an invalid sidecar opens no tab and reaches the banner", async () => {
    reply("open_project", { dbml: "Table t {\n  id int\n}\n", sidecar: '{"version": 2}', mtimeMs: 1 });
    const { h, log } = host();
    const before = useTabsStore.getState().tabs.length;
    expect(await createActionRunner(h)("open-recent", "/p/c.dbml")).toBe(false);
    expect(log.errors.at(-1)).toBe("Unsupported sidecar version");
    expect(useTabsStore.getState().tabs.length).toBe(before);
  });

  it("a core rejection shows its message; revoking on an untitled document does nothing", async () => {
    reply("clear_recent", () => {
      throw { kind: "Io", message: "disk full" };
    });
    const { h, log } = host();
    const run = createActionRunner(h);
    expect(await run("recent-clear")).toBe(false);
    expect(log.errors.at(-1)).toBe("disk full");
    expect(await run("revoke-auto-exports")).toBe(true);
    expect(log.notices).toEqual([]);
    expect(calls.map((c) => c.cmd)).toEqual(["clear_recent"]);
  });
});

describe("exports", () => {
  it("refuses a document with a syntax error without opening a dialog", async () => {
    openTabs("/p/a.dbml");
    useDocumentStore.getState().setText("Table broken {\n");
    const { h, log } = host();
    expect(await createActionRunner(h)("export-postgres")).toBe(false);
    expect(log.errors.at(-1)).toBe("構文エラーを修正してからエクスポートしてください");
    expect(calls).toEqual([]);
  });

  it.each<[string, string | null, string, string]>([
    ["export-png", null, "untitled.png", "PNG"],
    ["export-postgres", "/p/Schema.DBML", "/p/Schema.sql", "SQL"],
    ["export-xlsx", "/p/s.dbml", "/p/s.xlsx", "XLSX"],
  ])("%s of %s proposes %s", async (action, path, defaultPath, filter) => {
    if (path) openTabs(path);
    reply("plugin:dialog|save", null);
    const { h } = host();
    expect(await createActionRunner(h)(action)).toBe(true);
    expect(calls).toEqual([
      {
        cmd: "plugin:dialog|save",
        args: { options: { defaultPath, filters: [{ name: filter, extensions: [filter.toLowerCase()] }] } },
      },
    ]);
  });

  it("writes the script to the chosen path and shows its warnings one per line", async () => {
    openTabs("/p/a.dbml");
    useDocumentStore
      .getState()
      .setText("Project p {\n  database_type: 'PostgreSQL'\n}\nTable t {\n  a jsonb\n  b uuid\n}\n");
    reply("plugin:dialog|save", "/out/a.sql");
    reply("write_text", null);
    const { h, log } = host();
    expect(await createActionRunner(h)("export-sqlite")).toBe(true);
    expect(calls.at(-1)).toEqual({
      cmd: "write_text",
      args: { path: "/out/a.sql", text: "CREATE TABLE t (\n  a text,\n  b text\n);\n" },
    });
    // The toast is taken down as the export starts, then shows this export's warnings.
    expect(log.notices).toEqual([
      null,
      "t.a: jsonb is represented as text in sqlite; native semantics are not preserved.\n" +
        "t.b: uuid is represented as text in sqlite; native semantics are not preserved.",
    ]);
  });

  it("shows the picture's progress in the toast and takes it down when the picture fails", async () => {
    openTabs("/p/a.dbml");
    reply("plugin:dialog|save", "/out/a.png");
    vi.spyOn(HTMLImageElement.prototype, "decode").mockResolvedValue(undefined);
    vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(40_000);
    vi.spyOn(HTMLImageElement.prototype, "naturalHeight", "get").mockReturnValue(10);
    const { h, log } = host();
    expect(await createActionRunner(h)("export-png")).toBe(false);
    expect(log.notices).toEqual([null, "画像を作成中… 0%", null]);
    expect(log.errors.at(-1)).toBe("PNG を生成できませんでした（画像サイズを確認してください）");
    expect(calls.map((c) => c.cmd)).toEqual(["plugin:dialog|save"]);
  });

  it("a save writes the trusted design documents after asking, and lists the failures after the save notice", async () => {
    const sidecar = JSON.stringify({
      version: 1,
      tables: {},
      doc: {
        autoExport: [
          { format: "html", path: "doc.html" },
          { format: "html", path: "../x.html" },
        ],
      },
    });
    useTabsStore.getState().open("/p/a.dbml", "Table t {\n  id int\n}\n", parseSidecar(sidecar));
    useDocumentStore.getState().setText("Table t {\n  id int\n  x int\n}\n");
    reply("auto_export_status", { projectPath: "/real/a.dbml", trusted: false, exists: false });
    reply("trust_auto_export", null);
    reply("write_text", null);
    const asked: unknown[] = [];
    const { h, log } = host();
    h.confirmAutoExport = async (request) => {
      asked.push(request);
      return true;
    };
    expect(await createActionRunner(h)("save")).toBe(true);
    expect(asked).toEqual([{ projectPath: "/real/a.dbml", format: "html", path: "doc.html", exists: false }]);
    expect(calls.map((c) => c.cmd)).toEqual([
      "save_watched_project",
      "auto_export_status",
      "trust_auto_export",
      "write_text",
    ]);
    expect(calls.at(-1)!.args).toMatchObject({ path: "doc.html", projectPath: "/real/a.dbml", format: "html" });
    expect(calls.at(-1)!.args.text).toContain('data-table="t"');
    expect(log.notices).toEqual([
      "DBML は保存しました。自動生成に失敗しました:\n../x.html: 出力先は .dbml と同じディレクトリ内の相対パスにしてください",
    ]);
  });
});
