// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Profile } from "../connections/profiles";
import { parseSidecar } from "../dbml/sidecar";
import { useDocumentStore } from "../document/documentStore";
import { documentValue, useTabsStore } from "../document/tabsStore";
import { dataSuggestions } from "./documentSuggestions";
import { bridgeForTests } from "../platform/bridge";
import type { Cell, ColumnStats, QueryResult } from "./commands";
import { DataPane } from "./DataPane";
import { DataTab } from "./DataTab";
import { useDataProfileStore } from "./profileStore";

interface Call {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

/**
 * The core behind the bridge: commands with an automatic answer get it at
 * once, the others wait until the test answers them.
 */
function heldCore() {
  const calls: Call[] = [];
  const automatic = new Map<string, (args: Record<string, unknown>) => unknown>();
  bridgeForTests.setTransport((id, cmd, args) => {
    calls.push({ id, cmd, args });
    const reply = automatic.get(cmd);
    if (!reply) return;
    queueMicrotask(() => {
      try {
        bridgeForTests.answer(id, true, reply(args));
      } catch (error) {
        bridgeForTests.answer(id, false, error);
      }
    });
  });
  return {
    calls,
    of: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    auto(cmd: string, reply: (args: Record<string, unknown>) => unknown) {
      automatic.set(cmd, reply);
    },
    async answer(call: Call, ok: boolean, value: unknown) {
      await act(async () => bridgeForTests.answer(call.id, ok, value));
    },
  };
}

const profile = (id: string, kind: Profile["kind"] = "postgres"): Profile => ({
  id,
  name: `${id} name`,
  kind,
  host: "127.0.0.1",
  port: 5432,
  database: "db",
  user: "u",
  sslMode: "disable",
  path: "",
  allowWrite: false,
  environment: "dev",
});

const DOC = `Table users {
  id integer [pk]
  email varchar(255)
}

Table orders {
  id integer [pk]
}
`;

const resultOf = (rows: Cell[][], more: Partial<QueryResult> = {}): QueryResult => ({
  columns: [
    { name: "id", type: "INT4" },
    { name: "email", type: "VARCHAR" },
  ],
  rows,
  truncated: false,
  elapsedMs: 5,
  ...more,
});

let core: ReturnType<typeof heldCore>;
let suggestions: [unknown[], string | null][];

const docs = () => useDocumentStore.getState();
const flush = () => act(async () => {});
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const statusLine = () => (screen.queryByRole("alert") ?? screen.getByRole("status")).textContent;
const editorView = () => EditorView.findFromDOM(document.querySelector<HTMLElement>(".data-editor .cm-editor")!)!;

async function mount(props: Partial<Parameters<typeof DataTab>[0]> = {}) {
  const view = render(
    <DataTab
      schema={docs().lastGoodSchema}
      selectedTableId={null}
      suggestionsProfileId={null}
      onSuggestions={(list, id) => suggestions.push([list, id])}
      {...props}
    />,
  );
  await flush();
  return view;
}

beforeEach(() => {
  useTabsStore.getState().open(null, DOC, parseSidecar(null));
  useDataProfileStore.setState({ profileId: "" });
  suggestions = [];
  core = heldCore();
  core.auto("connections_list", () => [profile("p1"), profile("p2", "mysql")]);
  core.auto("query_cancel", () => null);
  core.auto("session_privileges", () => ({ superuser: false, serverRoles: [] }));
});
afterEach(() => {
  cleanup();
  bridgeForTests.setTransport(null);
});

describe("DataTab without a saved connection", () => {
  it("offers only the empty choice, asks for a connection and disables what needs one", async () => {
    core.auto("connections_list", () => []);
    await mount({ selectedTableId: "users" });
    const select = screen.getByRole("combobox", { name: "接続" });
    expect(
      within(select)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["接続を選択"]);
    expect(statusLine()).toBe("接続を選択してください");
    for (const name of ["実行", "選択テーブルのプレビュー", "実データで検証", "中止"]) {
      expect(button(name).disabled).toBe(true);
    }
    expect(document.querySelector(".data-connection")!.hasAttribute("data-kind")).toBe(false);
    expect(core.of("table_preview")).toEqual([]);
  });
});

describe("DataTab queries", () => {
  it("takes the first profile and runs the editor's SQL under a fresh query id", async () => {
    await mount();
    expect(useDataProfileStore.getState().profileId).toBe("p1");
    expect(document.querySelector(".data-connection")!.getAttribute("data-kind")).toBe("postgres");
    expect(statusLine()).toBe("SQL を実行するか、図でテーブルを選んでプレビューします");

    act(() => editorView().dispatch({ changes: { from: 0, to: editorView().state.doc.length, insert: "SELECT 2" } }));
    fireEvent.click(button("実行"));
    const [call] = core.of("query_readonly");
    expect(call!.args).toEqual({ profileId: "p1", sql: "SELECT 2", queryId: expect.any(String), limit: 1000 });
    expect(call!.args.queryId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(statusLine()).toBe("実行中…");
    expect(button("実行").disabled).toBe(true);
    expect(button("中止").disabled).toBe(false);

    const rows = Array.from({ length: 1234 }, (_, i): Cell[] => [i + 1, `u${i}@x`]);
    await core.answer(call!, true, resultOf(rows, { elapsedMs: 12, truncated: true }));
    expect(statusLine()).toBe(`${(1234).toLocaleString()} 行（12 ms）。上限で打ち切りました`);
    expect(button("実行").disabled).toBe(false);
  });

  it("shows the core's error message as an alert", async () => {
    await mount();
    fireEvent.click(button("実行"));
    await core.answer(core.of("query_readonly")[0]!, false, {
      kind: "Db",
      message: "Only read-only queries are allowed",
    });
    expect(screen.getByRole("alert").textContent).toBe("Only read-only queries are allowed");
    expect(document.querySelector(".data-grid")).toBeNull();
  });

  it.each<[string, (call: Call) => Promise<void>, string]>([
    [
      "fails",
      (call) => core.answer(call, false, { kind: "Db", message: 'relation "nope" does not exist' }),
      'relation "nope" does not exist',
    ],
    [
      "is cancelled",
      async () => {
        fireEvent.click(button("中止"));
      },
      "中止しました",
    ],
  ])(
    "takes the previous rows away when the next query starts, so one that %s is not read as them",
    async (_, end, said) => {
      await mount();
      fireEvent.click(button("実行"));
      await core.answer(core.of("query_readonly")[0]!, true, resultOf([[1, "a"]]));
      expect(document.querySelector(".data-grid")).not.toBeNull();
      fireEvent.click(button("実行"));
      expect(document.querySelector(".data-grid")).toBeNull();
      expect(statusLine()).toBe("実行中…");
      await end(core.of("query_readonly")[1]!);
      await flush();
      expect(document.querySelector(".data-summary")!.textContent).toBe(said);
      expect(document.querySelector(".data-grid")).toBeNull();
    },
  );

  it("cancels: says so, asks the core to stop the query and drops its late answer", async () => {
    await mount();
    fireEvent.click(button("実行"));
    const call = core.of("query_readonly")[0]!;
    fireEvent.click(button("中止"));
    await flush();
    expect(core.of("query_cancel").map((c) => c.args)).toEqual([{ queryId: call.args.queryId }]);
    expect(statusLine()).toBe("中止しました");
    await core.answer(call, false, { kind: "Db", message: "Query cancelled" });
    expect(statusLine()).toBe("中止しました");
    expect(button("実行").disabled).toBe(false);
  });

  it("runs on Mod-Enter, and not while a query runs", async () => {
    await mount();
    const mac = /Mac/.test(navigator.platform);
    const modEnter = () =>
      fireEvent.keyDown(document.querySelector(".data-editor .cm-content")!, {
        key: "Enter",
        code: "Enter",
        keyCode: 13,
        ctrlKey: !mac,
        metaKey: mac,
      });
    modEnter();
    expect(core.of("query_readonly")).toHaveLength(1);
    modEnter();
    expect(core.of("query_readonly")).toHaveLength(1);
  });

  it("previews a selected table, and a new selection cancels the running query", async () => {
    const view = await mount({ selectedTableId: "users" });
    const first = core.of("table_preview")[0]!;
    expect(first.args).toEqual({ profileId: "p1", table: "users", queryId: expect.any(String), limit: 100 });

    view.rerender(
      <DataTab
        schema={docs().lastGoodSchema}
        selectedTableId="orders"
        suggestionsProfileId={null}
        onSuggestions={() => {}}
      />,
    );
    await flush();
    expect(core.of("query_cancel").map((c) => c.args.queryId)).toEqual([first.args.queryId]);
    const second = core.of("table_preview")[1]!;
    expect(second.args.table).toBe("orders");
    await core.answer(first, true, resultOf([[1, "late"]]));
    expect(document.querySelector(".data-grid")).toBeNull();
    await core.answer(second, true, resultOf([[7, "orders"]]));
    expect(screen.getByRole("button", { name: "1 行目 email をコピー" }).textContent).toBe("orders");

    // Deselecting clears the grid and runs nothing.
    view.rerender(
      <DataTab
        schema={docs().lastGoodSchema}
        selectedTableId={null}
        suggestionsProfileId={null}
        onSuggestions={() => {}}
      />,
    );
    await flush();
    expect(document.querySelector(".data-grid")).toBeNull();
    expect(core.of("table_preview")).toHaveLength(2);
  });
});

describe("DataTab grid", () => {
  it("draws names, lower-case types, NULLs and numbers, and only the rows in view", async () => {
    await mount();
    fireEvent.click(button("実行"));
    const rows = Array.from({ length: 1000 }, (_, i): Cell[] => [i + 1, i === 0 ? null : `u${i}`]);
    await core.answer(core.of("query_readonly")[0]!, true, resultOf(rows));

    const headers = [...document.querySelectorAll(".data-grid thead th")];
    expect(headers.map((h) => [h.textContent, h.className])).toEqual([
      ["", "data-rownum"],
      ["idint4", "data-number"],
      ["emailvarchar", ""],
    ]);
    expect(headers[0]!.getAttribute("aria-label")).toBe("行番号");

    const cell = (label: string) => screen.getByRole("button", { name: label });
    expect(cell("1 行目 email をコピー").textContent).toBe("NULL");
    expect(cell("1 行目 email をコピー").title).toBe("NULL");
    expect(cell("1 行目 email をコピー").parentElement!.className).toBe("data-null");
    expect(cell("1 行目 id をコピー").parentElement!.className).toBe("data-number");
    expect(cell("2 行目 email をコピー").parentElement!.className).toBe("");
    expect(cell("1 行目をコピー").title).toBe("行をコピー");

    // Far fewer than 1000 rows, with spacers standing for the rest.
    const body = [...document.querySelectorAll(".data-grid tbody tr")];
    const spacers = body.filter((r) => r.className === "data-spacer") as HTMLElement[];
    expect(spacers.map((s) => s.style.height)).toEqual(["0px", `${(1000 - (body.length - 2)) * 26}px`]);
    expect(body.length - 2).toBeLessThan(30);

    const grid = document.querySelector<HTMLElement>(".data-grid")!;
    grid.scrollTop = 26 * 500;
    fireEvent.scroll(grid);
    expect(screen.getByRole("button", { name: "501 行目 email をコピー" }).textContent).toBe("u500");
    expect(screen.queryByRole("button", { name: "1 行目 email をコピー" })).toBeNull();
  });

  it("copies a cell's text and a row's cells joined by tabs; a clipboard failure is shown", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await mount();
    fireEvent.click(button("実行"));
    await core.answer(core.of("query_readonly")[0]!, true, resultOf([[1, null]]));
    fireEvent.click(screen.getByRole("button", { name: "1 行目 email をコピー" }));
    fireEvent.click(screen.getByRole("button", { name: "1 行目をコピー" }));
    await flush();
    expect(writeText.mock.calls).toEqual([["NULL"], ["1\tNULL"]]);

    writeText.mockRejectedValueOnce(new Error("Clipboard denied"));
    fireEvent.click(screen.getByRole("button", { name: "1 行目 id をコピー" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Clipboard denied");
  });

  it("saves the CSV where the dialog says, writes nothing when it is cancelled, and shows a failed write", async () => {
    const paths: (string | null)[] = ["/tmp/out.csv", null, "/nowhere/out.csv"];
    core.auto("plugin:dialog|save", () => paths.shift());
    core.auto("query_save_csv", (args) => {
      if (args.path === "/nowhere/out.csv") throw { kind: "NotFound", message: "No such file or directory" };
      return null;
    });
    await mount();
    fireEvent.click(button("実行"));
    await core.answer(core.of("query_readonly")[0]!, true, resultOf([[1, 'a "b"']]));

    fireEvent.click(button("CSV 保存"));
    await flush();
    expect(core.of("plugin:dialog|save")[0]!.args).toEqual({
      options: { defaultPath: "query.csv", filters: [{ name: "CSV", extensions: ["csv"] }] },
    });
    expect(core.of("query_save_csv").map((c) => c.args)).toEqual([
      { path: "/tmp/out.csv", contents: '"id","email"\r\n"1","a ""b"""' },
    ]);

    fireEvent.click(button("CSV 保存"));
    await flush();
    expect(core.of("query_save_csv")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.click(button("CSV 保存"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("No such file or directory");
  });
});

describe("DataTab check with real data", () => {
  const statsOf = (table: unknown): ColumnStats[] =>
    table === "users"
      ? [
          { column: "id", rowCount: 50, nullCount: 0, distinctCount: 50, maxLength: null },
          { column: "email", rowCount: 50, nullCount: 0, distinctCount: 50, maxLength: 20 },
        ]
      : [{ column: "id", rowCount: 0, nullCount: 0, distinctCount: 0, maxLength: null }];

  it("asks for each table's statistics in turn and stores the suggestions with the profile", async () => {
    await mount();
    fireEvent.click(button("実データで検証"));
    expect(suggestions).toEqual([[[], null]]);
    await flush();
    const first = core.of("column_stats")[0]!;
    expect(first.args).toEqual({ profileId: "p1", table: "users", queryId: expect.any(String), sample: 10000 });
    expect(core.of("column_stats")).toHaveLength(1);
    expect(statusLine()).toBe("users を検証中…");
    await core.answer(first, true, statsOf("users"));
    const second = core.of("column_stats")[1]!;
    expect(second.args.queryId).toBe(first.args.queryId);
    expect(statusLine()).toBe("orders を検証中…");
    await core.answer(second, true, statsOf("orders"));

    expect(suggestions[1]![1]).toBe("p1");
    expect((suggestions[1]![0] as { code: string; column: string }[]).map((d) => `${d.column} ${d.code}`)).toEqual([
      "email QVL101",
      "email QVL103",
      "email QVL104",
    ]);
    expect(statusLine()).toBe("2 テーブルを検証しました（提案 3 件、各テーブル最大 10,000 行）");
  });

  it("ends the whole check at the first failing table and stores nothing", async () => {
    await mount();
    fireEvent.click(button("実データで検証"));
    await flush();
    await core.answer(core.of("column_stats")[0]!, false, {
      kind: "NotFound",
      message: "Table not found in database schema",
    });
    expect(screen.getByRole("alert").textContent).toBe("Table not found in database schema");
    expect(core.of("column_stats")).toHaveLength(1);
    expect(suggestions).toEqual([[[], null]]);
  });

  it("drops suggestions made with another connection than the one chosen", async () => {
    function Holder() {
      const [made, setMade] = useState<string | null>("p2");
      return (
        <DataTab
          schema={docs().lastGoodSchema}
          selectedTableId={null}
          suggestionsProfileId={made}
          onSuggestions={(list, id) => {
            suggestions.push([list, id]);
            setMade(id);
          }}
        />
      );
    }
    useDataProfileStore.setState({ profileId: "p1" });
    render(<Holder />);
    await flush();
    expect(suggestions).toEqual([[[], null]]);
  });

  it("takes the check's report away with the connection it was made with", async () => {
    core.auto("column_stats", () => []);
    await mount();
    fireEvent.click(button("実データで検証"));
    await flush();
    await flush();
    expect(statusLine()).toMatch(/テーブルを検証しました（提案 0 件/);
    fireEvent.change(screen.getByRole("combobox", { name: "接続" }), { target: { value: "p2" } });
    await flush();
    expect(statusLine()).toBe("SQL を実行するか、図でテーブルを選んでプレビューします");
  });
});

describe("DataTab connections", () => {
  it("opens the connection dialog in its managing mode", async () => {
    core.auto("ssh_config_hosts", () => []);
    await mount();
    fireEvent.click(button("接続を管理…"));
    await flush();
    const manager = screen.getByRole("heading", { name: "接続の管理" }).closest("dialog")!;
    expect(manager.open).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "閉じる" }));
    await flush();
    expect(screen.queryByRole("heading", { name: "接続の管理" })).toBeNull();
    expect(core.of("connections_list").length).toBeGreaterThanOrEqual(3);
  });

  it("reads the profiles again when the manager closes, keeping the choice while it exists", async () => {
    let close = () => {};
    const Manager = ({ onClose }: { onClose: () => void }) => {
      close = onClose;
      return <div role="dialog" aria-label="接続の管理" />;
    };
    await mount({ connectionManager: Manager });
    fireEvent.change(screen.getByRole("combobox", { name: "接続" }), { target: { value: "p2" } });
    expect(document.querySelector(".data-connection")!.getAttribute("data-kind")).toBe("mysql");
    fireEvent.click(button("接続を管理…"));
    expect(screen.queryAllByRole("dialog", { name: "接続の管理" })).toHaveLength(1);

    core.auto("connections_list", () => [profile("p1"), profile("p2", "mysql"), profile("p3")]);
    await act(async () => close());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useDataProfileStore.getState().profileId).toBe("p2");

    fireEvent.click(button("接続を管理…"));
    core.auto("connections_list", () => [profile("p3", "sqlite")]);
    await act(async () => close());
    expect(useDataProfileStore.getState().profileId).toBe("p3");
    expect(
      within(screen.getByRole("combobox"))
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["接続を選択", "p3 name"]);

    core.auto("connections_list", () => {
      throw { kind: "Io", message: "Invalid connection profiles" };
    });
    fireEvent.click(button("接続を管理…"));
    await act(async () => close());
    expect(screen.getByRole("alert").textContent).toBe("Invalid connection profiles");
    expect(within(screen.getByRole("combobox")).getAllByRole("option")).toHaveLength(2);
  });
});

describe("DataTab beside a role that reaches past its data", () => {
  const note = () => screen.queryByRole("note")?.textContent ?? null;

  it("says so for a superuser and for the server-file and program roles, on PostgreSQL only", async () => {
    const answers: Record<string, { superuser: boolean; serverRoles: string[] }> = {
      p1: { superuser: true, serverRoles: ["pg_execute_server_program", "pg_read_server_files"] },
      p3: { superuser: false, serverRoles: ["pg_read_server_files", "pg_write_server_files"] },
      p4: { superuser: false, serverRoles: [] },
    };
    core.auto("connections_list", () => [profile("p1"), profile("p2", "mysql"), profile("p3"), profile("p4")]);
    core.auto("session_privileges", (args) => answers[args.profileId as string]);
    await mount();
    expect(note()).toBe("この接続のロールはスーパーユーザーです。読み取り専用はクエリの検査だけで守られます。");

    const choose = async (id: string) => {
      fireEvent.change(screen.getByRole("combobox", { name: "接続" }), { target: { value: id } });
      await flush();
    };
    await choose("p3");
    expect(note()).toBe(
      "この接続のロールはサーバーのファイルやプログラムを扱えます（pg_read_server_files、pg_write_server_files）。" +
        "読み取り専用はクエリの検査だけで守られます。",
    );
    await choose("p4");
    expect(note()).toBeNull();
    await choose("p2");
    expect(note()).toBeNull();
    expect(core.of("session_privileges").map((c) => c.args.profileId)).toEqual(["p1", "p3", "p4"]);
  });

  it("shows no note while the answer is pending or when the core cannot tell", async () => {
    core.auto("session_privileges", () => {
      throw { kind: "Auth", message: "Database authentication failed" };
    });
    await mount();
    expect(note()).toBeNull();
    expect(statusLine()).toBe("SQL を実行するか、図でテーブルを選んでプレビューします");
  });
});

describe("DataTab after a reload from disk", () => {
  it("forgets the running query, drops its answer and reads the profiles again", async () => {
    await mount();
    fireEvent.click(button("実行"));
    const call = core.of("query_readonly")[0]!;
    act(() => useDocumentStore.setState((s) => ({ externalRevision: s.externalRevision + 1 })));
    await flush();
    expect(core.of("query_cancel").map((c) => c.args.queryId)).toEqual([call.args.queryId]);
    expect(core.of("connections_list")).toHaveLength(2);
    expect(button("実行").disabled).toBe(false);
    await core.answer(call, true, resultOf([[1, "late"]]));
    expect(document.querySelector(".data-grid")).toBeNull();
  });
});

describe("DataTab across document tabs", () => {
  /** The pane as the right pane shows it: one instance per document. */
  function Pane() {
    const documentId = useDocumentStore((s) => s.documentId);
    return <DataPane key={documentId} />;
  }

  it("keeps the SQL, result, status and scroll offset of each document", async () => {
    const tabs = () => useTabsStore.getState();
    tabs().open("/a.dbml", DOC, parseSidecar(null));
    const a = docs().documentId;
    render(<Pane />);
    await flush();
    act(() => editorView().dispatch({ changes: { from: 0, insert: "-- mine\n" } }));
    fireEvent.click(button("実行"));
    const rows = Array.from({ length: 300 }, (_, i): Cell[] => [i, "x"]);
    await core.answer(core.of("query_readonly")[0]!, true, resultOf(rows));
    const grid = document.querySelector<HTMLElement>(".data-grid")!;
    grid.scrollTop = 26 * 100;
    fireEvent.scroll(grid);

    await act(async () => tabs().open("/b.dbml", DOC, parseSidecar(null)));
    const b = docs().documentId;
    expect(editorView().state.doc.toString()).toBe("SELECT 1;");
    expect(document.querySelector(".data-grid")).toBeNull();

    await act(async () => tabs().activate(a));
    await flush();
    expect(editorView().state.doc.toString()).toBe("-- mine\nSELECT 1;");
    expect(statusLine()).toBe("300 行（5 ms）");
    expect(document.querySelector<HTMLElement>(".data-grid")!.scrollTop).toBe(2600);
    // The rows drawn are those around the kept scroll position.
    const row = screen.getByRole("button", { name: "101 行目 id をコピー" }).closest("tr")!;
    expect(row.querySelector(".data-rownum")!.textContent).toBe("101");
    expect(core.of("table_preview")).toEqual([]);

    // Leaving the document cancels what still runs; the tab comes back without its rows.
    fireEvent.click(button("実行"));
    const running = core.of("query_readonly")[1]!;
    await act(async () => tabs().activate(b));
    expect(core.of("query_cancel").map((c) => c.args.queryId)).toEqual([running.args.queryId]);
    await act(async () => tabs().activate(a));
    await flush();
    expect(statusLine()).toBe("SQL を実行するか、図でテーブルを選んでプレビューします");
    expect(document.querySelector(".data-grid")).toBeNull();
  });

  it("stores suggestions into the document the tab was made for", async () => {
    const tabs = () => useTabsStore.getState();
    tabs().open("/a.dbml", DOC, parseSidecar(null));
    const a = docs().documentId;
    core.auto("column_stats", () => [{ column: "email", rowCount: 9, nullCount: 0, distinctCount: 3, maxLength: 4 }]);
    render(<Pane />);
    await flush();
    fireEvent.click(button("実データで検証"));
    await flush();
    await flush();
    const suggestions = (id: number) => documentValue(id, dataSuggestions);
    expect(suggestions(a).profileId).toBe("p1");
    expect(suggestions(a).diagnostics.map((d) => d.code)).toEqual(["QVL101", "QVL103"]);
    tabs().open("/b.dbml", DOC, parseSidecar(null));
    expect(suggestions(a).diagnostics).toHaveLength(2);
    expect(suggestions(docs().documentId).diagnostics).toEqual([]);
  });
});
