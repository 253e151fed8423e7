// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore, type FakeCore } from "../platform/fakeCore";
import { SqlImportDialog } from "./SqlImportDialog";
import type { SqlImportReply, SqlImportRequest } from "./sqlImport.worker";
import { NOT_CARRIED_HEADING } from "../views/NotCarriedList";
import { sqlImportForTests } from "./sqlImportClient";
import { OUTSIDE_SQLITE_DDL } from "./sqliteSchema";

type WithoutId<T> = T extends unknown ? Omit<T, "id"> : never;

/** A worker whose answers the test gives. */
class ScriptedWorker {
  onmessage: ((event: { data: SqlImportReply }) => void) | null = null;
  onerror = null;
  onmessageerror = null;
  requests: SqlImportRequest[] = [];
  postMessage(data: SqlImportRequest): void {
    this.requests.push(data);
  }
  terminate(): void {}
  answer(reply: WithoutId<SqlImportReply>): void {
    const id = this.requests[this.requests.length - 1].id;
    act(() => this.onmessage?.({ data: { ...reply, id } as SqlImportReply }));
  }
}

let core: FakeCore;
let worker: ScriptedWorker;

beforeEach(() => {
  core = fakeCore();
  worker = new ScriptedWorker();
  sqlImportForTests.setWorker(() => worker as unknown as Worker);
});

afterEach(() => {
  cleanup();
  sqlImportForTests.setWorker(null);
  bridgeForTests.setTransport(null);
});

const PATH = "/data/shop.sql";
const submit = () => fireEvent.click(screen.getByText("取り込む"));
const dialect = () => screen.getByLabelText("Import dialect") as HTMLSelectElement;
const status = () => screen.queryByRole("status", { hidden: true })?.textContent ?? null;
const alert = () => screen.queryByRole("alert", { hidden: true })?.textContent ?? null;

function show(onImport: (dbml: string) => Promise<boolean> = async () => true) {
  const props = { onImport: vi.fn(onImport), onClose: vi.fn() };
  render(<SqlImportDialog path={PATH} {...props} />);
  return props;
}

describe("SqlImportDialog", () => {
  it("offers the four dialects, PostgreSQL first, and notes what SQLite refuses", () => {
    show();
    expect((screen.getByRole("dialog", { hidden: true }) as HTMLDialogElement).open).toBe(true);
    expect(screen.getByText("SQL ファイルを取り込み").id).toBe("sql-import-title");
    expect(screen.getByText(PATH).classList.contains("modal-path")).toBe(true);
    expect([...dialect().options].map((o) => [o.value, o.text])).toEqual([
      ["postgres", "PostgreSQL"],
      ["mysql", "MySQL"],
      ["sqlite", "SQLite"],
      ["mssql", "SQL Server"],
    ]);
    expect(dialect().value).toBe("postgres");
    expect(screen.queryByText(/SQLite はテーブルとインデックスの DDL のみ/)).toBeNull();
    fireEvent.change(dialect(), { target: { value: "sqlite" } });
    expect(screen.getByText(/SQLite はテーブルとインデックスの DDL のみ/).textContent).toBe(
      "SQLite はテーブルとインデックスの DDL のみ取り込めます。INSERT、PRAGMA、トリガーなどほかの文はスキップして一覧にし、取り込めない DDL がある場合は取り込みを中止します。",
    );
  });

  it("imports in the worker with progress, locked while busy, then lists the skipped statements", async () => {
    core.reply("read_text", "SET x = 1;\nCREATE TABLE a (id int);");
    const { onImport, onClose } = show();
    fireEvent.change(dialect(), { target: { value: "mysql" } });
    submit();
    await waitFor(() => expect(worker.requests).toHaveLength(1));
    expect(core.calls).toEqual([{ cmd: "read_text", args: { path: PATH } }]);
    expect(worker.requests[0]).toMatchObject({ text: "SET x = 1;\nCREATE TABLE a (id int);", dialect: "mysql" });

    worker.answer({ type: "progress", progress: { stage: "importing", statements: 1200, skipped: 3 } });
    expect(status()).toBe("1,200 文を解釈中…（スキップ 3 文）");
    for (const name of ["取り込む", "キャンセル"])
      expect((screen.getByText(name) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText("閉じる") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("group", { hidden: true }) as HTMLFieldSetElement).disabled).toBe(true);
    screen.getByRole("dialog", { hidden: true }).dispatchEvent(new Event("cancel", { cancelable: true }));
    expect(onClose).not.toHaveBeenCalled();

    worker.answer({
      type: "done",
      dbml: "Table a {\n  id int\n}\n",
      skipped: [{ statement: "SET x = 1;", reason: "Statement is outside the supported DDL.", line: 1 }],
      notCarried: [],
    });
    await waitFor(() => expect(screen.queryByText("完了")).not.toBeNull());
    expect(onImport).toHaveBeenCalledWith("Table a {\n  id int\n}\n");
    const item = screen.getByRole("listitem", { hidden: true });
    expect(item.closest("ul")!.className).toBe("skipped-list");
    // The list says what it is.
    expect(item.closest("ul")!.previousElementSibling!.textContent).toBe(
      "取り込みました。次の 1 文は解釈できなかったため、スキップしました。",
    );
    expect([...item.children].map((c) => [c.tagName, c.textContent])).toEqual([
      ["P", "1 行目"],
      ["PRE", "SET x = 1;"],
      ["P", "Statement is outside the supported DDL."],
    ]);
    expect(screen.queryByText("取り込む")).toBeNull();
    fireEvent.click(screen.getByText("完了"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("closes after an import that skipped nothing", async () => {
    core.reply("read_text", "CREATE TABLE a (id int);");
    const { onClose } = show();
    submit();
    await waitFor(() => expect(worker.requests).toHaveLength(1));
    worker.answer({ type: "done", dbml: "Table a {\n  id int\n}\n", skipped: [], notCarried: [] });
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
  });

  it("imports SQLite through the core and prints its schema with the references on their columns", async () => {
    core.reply("read_text", "CREATE TABLE a (id INTEGER PRIMARY KEY); CREATE TABLE b (a_id INT REFERENCES a);");
    core.reply("sqlite_ddl_to_schema", {
      enums: [],
      groups: [],
      project: { dialect: "sqlite" },
      refs: [
        {
          cardinality: "n-1",
          from: { columns: ["a_id"], table: "b" },
          id: "b_fk_0",
          inline: true,
          onDelete: "no action",
          onUpdate: "no action",
          to: { columns: ["id"], table: "a" },
        },
      ],
      tables: ["a", "b"].map((name) => ({
        checks: [],
        columns: [
          {
            increment: false,
            name: name === "a" ? "id" : "a_id",
            notNull: false,
            pk: name === "a",
            type: { args: [], array: false, base: "INTEGER", raw: "INTEGER" },
            unique: false,
          },
        ],
        id: name,
        indexes: [],
        name,
        schema: null,
      })),
    });
    const { onImport, onClose } = show();
    fireEvent.change(dialect(), { target: { value: "sqlite" } });
    submit();
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(core.calls.map((c) => c.cmd)).toEqual(["read_text", "sqlite_ddl_to_schema"]);
    expect(core.calls[1].args).toEqual({
      sql: "CREATE TABLE a (id INTEGER PRIMARY KEY); CREATE TABLE b (a_id INT REFERENCES a);",
    });
    expect(onImport).toHaveBeenCalledWith(
      "Project {\n  database_type: 'SQLite'\n}\n\nTable a {\n  id INTEGER [pk]\n}\n\nTable b {\n  a_id INTEGER [ref: > a.id]\n}\n",
    );
    expect(worker.requests).toEqual([]);
  });

  it("lists on SQLite the statements the core is not given, each at its line, and evaluates the rest", async () => {
    core.reply("read_text", "PRAGMA foreign_keys=OFF;\nCREATE TABLE a (id INTEGER);\nINSERT INTO a VALUES (1);\n");
    core.reply("sqlite_ddl_to_schema", { tables: [], refs: [], enums: [], groups: [], project: { dialect: "sqlite" } });
    const { onImport, onClose } = show();
    fireEvent.change(dialect(), { target: { value: "sqlite" } });
    submit();
    await waitFor(() => expect(screen.queryByText("完了")).not.toBeNull());
    expect(core.calls[1].args).toEqual({ sql: `${" ".repeat(24)}\nCREATE TABLE a (id INTEGER);\n${" ".repeat(25)}\n` });
    expect(
      screen.getAllByRole("listitem", { hidden: true }).map((item) => [...item.children].map((c) => c.textContent)),
    ).toEqual([
      ["1 行目", "PRAGMA foreign_keys=OFF;", OUTSIDE_SQLITE_DDL],
      ["3 行目", "INSERT INTO a VALUES (1);", OUTSIDE_SQLITE_DDL],
    ]);
    expect(onImport).toHaveBeenCalledOnce();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("ends on SQLite with what the model could not hold, the script's triggers among it, once the document is open", async () => {
    core.reply(
      "read_text",
      "CREATE TABLE d (name TEXT COLLATE NOCASE UNIQUE);\nCREATE TRIGGER d_named AFTER INSERT ON D BEGIN SELECT 1; END;",
    );
    core.reply("sqlite_ddl_to_schema", {
      tables: [
        {
          id: "d",
          schema: null,
          name: "d",
          columns: [
            {
              name: "name",
              type: { raw: "TEXT", base: "TEXT", args: [], array: false },
              pk: false,
              notNull: false,
              unique: true,
              increment: false,
            },
          ],
          indexes: [],
          checks: [],
        },
      ],
      refs: [],
      enums: [],
      groups: [],
      notCarried: [{ table: "d", kind: "column", name: "name", what: "COLLATE NOCASE" }],
    });
    const { onImport, onClose } = show();
    fireEvent.change(dialect(), { target: { value: "sqlite" } });
    submit();
    await screen.findByText(NOT_CARRIED_HEADING);
    expect(screen.getAllByText(/is not carried\.$/).map((item) => item.textContent)).toEqual([
      "d.name: COLLATE NOCASE is not carried.",
      "d: TRIGGER d_named is not carried.",
    ]);
    expect(onImport).toHaveBeenCalledOnce();
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    [
      "a file that cannot be read",
      "read_text",
      { kind: "Io", message: "stream did not contain valid UTF-8" },
      "stream did not contain valid UTF-8",
    ],
    [
      "a refused SQLite file",
      "sqlite_ddl_to_schema",
      { kind: "Db", message: "Forbidden DDL keyword: SELECT" },
      "Forbidden DDL keyword: SELECT",
    ],
  ])("shows %s in the status area and can be submitted again", async (_, cmd, rejection, text) => {
    core.reply("read_text", "CREATE TABLE t AS SELECT 1;");
    core.reply(cmd, () => {
      throw rejection;
    });
    const { onImport, onClose } = show();
    fireEvent.change(dialect(), { target: { value: "sqlite" } });
    submit();
    await waitFor(() => expect(alert()).toBe(text));
    expect(screen.getByRole("alert", { hidden: true }).className).toBe("modal-status");
    expect(onImport).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByText("取り込む") as HTMLButtonElement).disabled).toBe(false);
    expect(status()).toBeNull();
    submit();
    await waitFor(() => expect(core.calls.filter((c) => c.cmd === "read_text")).toHaveLength(2));
  });

  it("shows the worker's failure", async () => {
    core.reply("read_text", "CREATE TABLE a (id int);");
    show();
    submit();
    await waitFor(() => expect(worker.requests).toHaveLength(1));
    worker.answer({ type: "failed", message: "Imported DBML could not be parsed: Expected a name" });
    await waitFor(() => expect(alert()).toBe("Imported DBML could not be parsed: Expected a name"));
  });

  it("stays in the form, without an error, when the document could not be opened", async () => {
    core.reply("read_text", "CREATE TABLE a (id int);");
    const { onImport, onClose } = show(async () => false);
    submit();
    await waitFor(() => expect(worker.requests).toHaveLength(1));
    worker.answer({
      type: "done",
      dbml: "x",
      skipped: [{ statement: "SET x = 1;", reason: "r", line: 1 }],
      notCarried: [],
    });
    await waitFor(() => expect(onImport).toHaveBeenCalled());
    await waitFor(() => expect((screen.getByText("取り込む") as HTMLButtonElement).disabled).toBe(false));
    expect(alert()).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("closes through its close button, Cancel and Escape while idle", () => {
    const { onClose } = show();
    fireEvent.click(screen.getByLabelText("閉じる"));
    fireEvent.click(screen.getByText("キャンセル"));
    screen.getByRole("dialog", { hidden: true }).dispatchEvent(new Event("cancel", { cancelable: true }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
