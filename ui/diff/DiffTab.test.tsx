// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Profile } from "../connections/profiles";
import { parseSidecar } from "../dbml/sidecar";
import { useDocumentStore } from "../document/documentStore";
import { documentValue, makeTab, useTabsStore } from "../document/tabsStore";
import { diffComparison } from "./comparison";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore, type FakeCore } from "../platform/fakeCore";
import type { MigrationResult } from "./commands";
import { DiffTab } from "./DiffTab";
import { schemaOf } from "./testing";

const DOC = `Table users {
  id int [pk]
  created_at timestamp
  email_address text
}
`;
/** What the database or the other file holds: two columns under their old names, and a table the document dropped. */
const OLD = `Table users {
  id int [pk]
  created timestamp
  email text
}

Table legacy {
  id int [pk]
}
`;

function profile(patch: Partial<Profile> = {}): Profile {
  return {
    id: "p1",
    name: "ローカル",
    kind: "postgres",
    host: "127.0.0.1",
    port: 5432,
    database: "app",
    user: "u",
    sslMode: "disable",
    path: "",
    allowWrite: true,
    environment: "dev",
    ...patch,
  };
}

let core: FakeCore;
let announced: string[];
const docs = () => useDocumentStore.getState();
const comparison = () => documentValue(docs().documentId, diffComparison);
/** The SQL toolbar's notice. */
const notice = () =>
  document.querySelector(".diff-sql")!.previousElementSibling!.querySelector("[role=status]")!.textContent;

function openDoc(text = DOC, path: string | null = null) {
  act(() => useTabsStore.getState().open(path, text, parseSidecar(null)));
}

/** The tab as the right pane mounts it: created anew for each document. */
function Pane() {
  const documentId = useDocumentStore((s) => s.documentId);
  return <DiffTab key={documentId} announce={(text) => announced.push(text)} />;
}

const select = (name: string) => screen.getByRole("combobox", { name }) as HTMLSelectElement;
const choose = (name: string, value: string) => fireEvent.change(select(name), { target: { value } });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const summary = () => screen.getAllByRole("status")[0].textContent;
const alerts = () => screen.queryAllByRole("alert", { hidden: true }).map((a) => a.textContent);

/** A reply held until the test releases it. */
function held<T>() {
  let release!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (release = resolve));
  return { reply: () => promise, release: (value: T) => act(async () => release(value)) };
}

async function compareWithDb(profiles: Profile[] = [profile()], schemas = ["public"]) {
  core.reply("connections_list", profiles);
  core.reply("list_schemas", schemas);
  core.reply("introspect_with_fingerprint", { schema: schemaOf(OLD), fingerprint: "fp1" });
  choose("比較元", "db");
  await waitFor(() => expect(button("比較").disabled).toBe(false));
  fireEvent.click(button("比較"));
  await waitFor(() => expect(comparison().source?.fingerprint).toBe("fp1"));
}

beforeEach(() => {
  core = fakeCore();
  announced = [];
  docs().load(null, DOC, parseSidecar(null));
  useTabsStore.setState({ tabs: [makeTab(docs())], activeId: docs().documentId });
});

afterEach(() => {
  cleanup();
  bridgeForTests.setTransport(null);
});

/** Compares with the database and copies the script; answers the clipboard's writer. */
async function compareAndCopy() {
  const writeText = vi.fn(async (_text: string) => undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  render(<Pane />);
  await compareWithDb();
  fireEvent.click(button("コピー"));
  await waitFor(() => expect(notice()).toBe("コピーしました"));
  return writeText;
}

describe("DiffTab sources", () => {
  it("offers git HEAD only for a saved document and reads the file's committed text", async () => {
    render(<Pane />);
    const head = () => within(select("比較元")).getByText("git HEAD") as HTMLOptionElement;
    expect(head().disabled).toBe(true);
    expect(summary()).toBe("比較元 → エディタの方向で ALTER を生成します。");

    openDoc(DOC, "/work/shop.dbml");
    expect(head().disabled).toBe(false);
    core.reply("git_show_head", OLD);
    choose("比較元", "head");
    fireEvent.click(button("比較"));
    await waitFor(() => expect(summary()).toContain("git HEAD: /work/shop.dbml → エディタ（最後に有効な内容）"));
    expect(core.calls.find((c) => c.cmd === "git_show_head")?.args).toEqual({ path: "/work/shop.dbml" });
    expect(comparison().source).toMatchObject({ type: "head", label: "git HEAD: /work/shop.dbml" });
    expect(comparison().source).not.toHaveProperty("fingerprint");
    expect(summary()).toContain("4 件の変更 / ⚠ 2 件の警告");
  });

  it("shows the failure of git HEAD and keeps the stored comparison", async () => {
    openDoc(DOC, "/work/shop.dbml");
    render(<Pane />);
    core.reply("git_show_head", () => {
      throw { kind: "Git", message: "git リポジトリではありません" };
    });
    choose("比較元", "head");
    fireEvent.click(button("比較"));
    await waitFor(() => expect(alerts()).toContain("git リポジトリではありません"));
    expect(comparison().source).toBeNull();
    expect(button("比較").disabled).toBe(false);
  });

  it("lists a file's syntax errors and keeps the previous comparison", async () => {
    render(<Pane />);
    core.reply("plugin:dialog|open", "/data/a.dbml", "/data/b.dbml");
    core.reply("read_project", { dbml: OLD, sidecar: null }, { dbml: "Table broken {\n  id int [pk\n", sidecar: null });
    fireEvent.click(button("DBML を選んで比較…"));
    await waitFor(() => expect(comparison().source?.label).toBe("/data/a.dbml"));
    expect(core.calls[0].args).toEqual({
      options: { multiple: false, filters: [{ name: "DBML", extensions: ["dbml"] }] },
    });
    const first = comparison().source;

    fireEvent.click(button("DBML を選んで比較…"));
    await waitFor(() => expect(alerts().some((a) => /（位置 \d+）/.test(a ?? ""))).toBe(true));
    expect(comparison().source).toBe(first);
    expect(summary()).toContain("/data/a.dbml → エディタ");
  });

  it("does nothing when the file dialog is cancelled", async () => {
    render(<Pane />);
    core.reply("plugin:dialog|open", null);
    fireEvent.click(button("DBML を選んで比較…"));
    await waitFor(() => expect(button("DBML を選んで比較…").disabled).toBe(false));
    expect(core.calls.map((c) => c.cmd)).toEqual(["plugin:dialog|open"]);
    expect(comparison().source).toBeNull();
  });

  it("compares a database by every schema of the profile, in the profile's dialect", async () => {
    render(<Pane />);
    await compareWithDb([profile({ id: "s1", name: "ファイル DB", kind: "sqlite", path: "/data/app.db" })], ["main"]);
    expect(core.calls.find((c) => c.cmd === "introspect_with_fingerprint")?.args).toEqual({
      profileId: "s1",
      schemas: ["main"],
    });
    expect(comparison().dialect).toBe("sqlite");
    expect(select("差分のデータベース").value).toBe("sqlite");
    expect(comparison().source).toMatchObject({ type: "db", profileId: "s1", schemas: ["main"], label: "ファイル DB" });
  });

  it("without saved connections shows the empty entry and cannot compare", async () => {
    render(<Pane />);
    core.reply("connections_list", []);
    choose("比較元", "db");
    await waitFor(() => expect(core.calls.some((c) => c.cmd === "connections_list")).toBe(true));
    expect(within(select("比較する接続")).getByRole("option").textContent).toBe("接続がありません");
    expect(button("比較").disabled).toBe(true);
    expect(summary()).toBe("比較元 → エディタの方向で ALTER を生成します。 接続内の全スキーマを読み込みます。");
  });

  it("drops a comparison still running when the source type changes", async () => {
    render(<Pane />);
    const snapshot = held<unknown>();
    core.reply("connections_list", [profile()]);
    core.reply("list_schemas", ["public"]);
    core.reply("introspect_with_fingerprint", snapshot.reply);
    choose("比較元", "db");
    await waitFor(() => expect(button("比較").disabled).toBe(false));
    fireEvent.click(button("比較"));
    await waitFor(() => expect(button("読み込み中…").disabled).toBe(true));
    choose("比較元", "file");
    await snapshot.release({ schema: schemaOf(OLD), fingerprint: "late" });
    expect(comparison().source).toBeNull();
    expect(button("DBML を選んで比較…").disabled).toBe(false);
  });

  it("drops a comparison that finishes after the user opened another document", async () => {
    openDoc(DOC, "/work/a.dbml");
    render(<Pane />);
    const text = held<string>();
    core.reply("git_show_head", text.reply);
    choose("比較元", "head");
    fireEvent.click(button("比較"));
    const first = docs().documentId;
    openDoc(DOC, "/work/b.dbml");
    await text.release(OLD);
    expect(comparison().source).toBeNull();
    const kept = documentValue(first, diffComparison);
    expect(kept.source).toBeNull();
  });
});

describe("DiffTab review", () => {
  it("lists rename choices by tier and turns a ticked review choice into one rename", async () => {
    render(<Pane />);
    await compareWithDb();
    const boxes = screen.getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((b) => [b.parentElement!.textContent, b.checked])).toEqual([
      ["users: created → created_at自動 87%", true],
      ["users: email → email_address要確認 65%", false],
    ]);
    const items = () => screen.getAllByRole("button").filter((b) => b.classList.contains("diff-change"));
    expect(items().map((b) => b.textContent)).toEqual([
      "− 削除 · table · legacy ⚠",
      "↔ リネーム · column · created → created_at",
      "− 削除 · column · email ⚠",
      "＋ 追加 · column · email_address",
    ]);

    fireEvent.click(boxes[1]);
    expect([...comparison().overrides]).toEqual([['["users","email","email_address"]', true]]);
    expect(items().map((b) => b.textContent)).toContain("↔ リネーム · column · email → email_address");
    expect(items()).toHaveLength(3);
  });

  it("reveals a changed table in the editor, but not a dropped one", async () => {
    render(<Pane />);
    await compareWithDb();
    const [dropped, renamed] = screen.getAllByRole("button").filter((b) => b.classList.contains("diff-change"));
    expect((dropped as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(renamed);
    expect(docs().selectedTableId).toBe("users");
    expect(docs().navigation?.span).toEqual(docs().lastGoodSchema.tables[0].src?.name);
  });

  it("clears the source and the choices but keeps the dialect", async () => {
    render(<Pane />);
    await compareWithDb();
    fireEvent.click(screen.getAllByRole("checkbox")[1]);
    fireEvent.click(button("クリア"));
    expect(comparison()).toEqual({ source: null, dialect: "postgres", overrides: new Map() });
    expect(screen.queryByText("リネームの対応付け")).toBeNull();
    expect(button("コピー").disabled).toBe(true);
  });

  it("copies and saves the script, and a cancelled save says nothing", async () => {
    const writeText = await compareAndCopy();
    expect(writeText.mock.calls[0][0]).toMatch(/\nBEGIN;\n[\s\S]*RENAME COLUMN "created" TO "created_at"/);

    core.reply("plugin:dialog|save", null, "/out/m.sql");
    core.reply("write_text", null);
    fireEvent.click(button("SQL を保存…"));
    await waitFor(() => expect(core.calls.some((c) => c.cmd === "plugin:dialog|save")).toBe(true));
    expect(notice()).toBe("コピーしました");
    fireEvent.click(button("SQL を保存…"));
    await waitFor(() => expect(notice()).toBe("保存しました"));
    expect(core.calls.find((c) => c.cmd === "plugin:dialog|save")?.args).toEqual({
      options: { defaultPath: "migration.sql", filters: [{ name: "SQL", extensions: ["sql"] }] },
    });
    expect(core.calls.find((c) => c.cmd === "write_text")?.args).toEqual({
      path: "/out/m.sql",
      text: writeText.mock.calls[0][0],
    });
  });
});

describe("ApplyToDatabase", () => {
  const applied = (patch: Partial<MigrationResult> = {}): MigrationResult => ({
    status: "applied",
    appliedStatements: 5,
    totalStatements: 5,
    after: schemaOf(DOC),
    ...patch,
  });
  const area = () => document.querySelector(".diff-apply");
  const dialog = () => screen.queryByRole("dialog", { hidden: true, name: "マイグレーションの確認" });
  const run = () => within(dialog() as HTMLElement).getByRole("button", { name: /実行|適用中…/, hidden: true });

  it("needs the profile's write permission and the profile's own dialect", async () => {
    render(<Pane />);
    await compareWithDb([profile({ allowWrite: false })]);
    expect(area()!.textContent).toBe("接続設定で書き込みを許可すると適用できる");
    cleanup();

    render(<Pane />);
    await compareWithDb();
    expect(button("この DB に適用").disabled).toBe(false);
    choose("差分のデータベース", "mysql");
    expect(button("この DB に適用").disabled).toBe(true);
    expect(area()!.textContent).toContain("適用するには、接続の DB 種別と差分のデータベースを一致させてください。");
  });

  it.each([
    ["postgres", { database: "shop" }, "shop"],
    ["sqlite", { path: "C:\\data\\prod.db" }, "prod.db"],
  ] as const)("asks a production %s profile for its database name, exactly", async (kind, patch, name) => {
    render(<Pane />);
    await compareWithDb([profile({ kind, environment: "prod", ...patch })], kind === "sqlite" ? ["main"] : ["public"]);
    fireEvent.click(button("この DB に適用"));
    const box = within(dialog() as HTMLElement);
    expect(dialog()!.getAttribute("data-kind")).toBe(kind);
    expect(box.getByText(/^DB: /).textContent).toBe(`DB: ${name}`);
    const typed = box.getByRole("textbox", { name: "確認用 DB 名", hidden: true }) as HTMLInputElement;
    expect(typed.autocomplete).toBe("off");
    for (const attempt of ["", name.toUpperCase(), ` ${name}`]) {
      fireEvent.change(typed, { target: { value: attempt } });
      expect((run() as HTMLButtonElement).disabled).toBe(true);
    }
    fireEvent.change(typed, { target: { value: name } });
    core.reply("apply_migration", applied());
    core.reply("introspect_with_fingerprint", { schema: schemaOf(DOC), fingerprint: "fp2" });
    fireEvent.click(run());
    await waitFor(() => expect(dialog()).toBeNull());
    expect(core.calls.find((c) => c.cmd === "apply_migration")?.args).toMatchObject({ confirmDatabase: name });
  });

  it("applies, verifies the database against the document and stores a fresh fingerprint", async () => {
    render(<Pane />);
    await compareWithDb();
    fireEvent.click(button("この DB に適用"));
    expect(within(dialog() as HTMLElement).queryByRole("textbox", { hidden: true })).toBeNull();
    const sql = comparison().source && screen.getByRole("textbox", { name: "ALTER SQL" }).textContent;
    const second = held<unknown>();
    core.reply("apply_migration", applied());
    core.reply("introspect_with_fingerprint", second.reply);
    fireEvent.click(run());
    await waitFor(() => expect(area()!.textContent).toContain("適用しました。 5 / 5 文を適用"));
    const call = core.calls.find((c) => c.cmd === "apply_migration")!.args;
    expect(call).toEqual({ profileId: "p1", schemas: ["public"], sql: expect.any(String), baseFingerprint: "fp1" });
    expect((call.sql as string).replace(/\n/g, "")).toBe(sql);
    expect(area()!.textContent).toContain("検証成功：目標スキーマとの差分はありません。");
    expect(document.querySelector(".diff-details")!.textContent).toBe("差分はありません。");
    // Until the database is read again, the read-back has no fingerprint to apply against.
    expect(comparison().source?.fingerprint).toBeUndefined();
    expect(button("比較し直す")).toBeTruthy();
    await second.release({ schema: schemaOf(DOC), fingerprint: "fp2" });
    expect(comparison().source).toMatchObject({ fingerprint: "fp2", type: "db", profileId: "p1" });
    expect(screen.queryByRole("button", { name: "比較し直す" })).toBeNull();
  });

  it("says what remains after an apply as the document stands now, and what it copied only of the script shown", async () => {
    await compareAndCopy();
    fireEvent.click(button("この DB に適用"));
    core.reply("apply_migration", applied());
    core.reply("introspect_with_fingerprint", { schema: schemaOf(DOC), fingerprint: "fp2" });
    fireEvent.click(run());
    await waitFor(() => expect(area()!.textContent).toContain("検証成功：目標スキーマとの差分はありません。"));
    // The script copied is no longer the one shown.
    expect(notice()).toBe("");

    // The document drops a column: the change is pending, and nothing says otherwise.
    act(() => {
      docs().setText(DOC.replace("  email_address text\n", ""));
      docs().parseText();
    });
    expect(area()!.textContent).toContain("適用しました。 5 / 5 文を適用");
    expect(area()!.textContent).not.toContain("差分はありません");
    expect(area()!.textContent).toContain("残った差分：1 件（下の差分一覧）");
    expect(document.querySelector(".diff-details")!.textContent).toContain("email_address");
  });

  it("shows a drift refusal and compares again on request", async () => {
    render(<Pane />);
    await compareWithDb();
    fireEvent.click(button("この DB に適用"));
    core.reply("apply_migration", { status: "rejected_drift", appliedStatements: 0, totalStatements: 5 });
    fireEvent.click(run());
    await waitFor(() =>
      expect(area()!.textContent).toContain("比較後に DB が変更されたため拒否しました。比較し直してください。"),
    );
    expect(comparison().source?.fingerprint).toBe("fp1");
    core.reply("introspect_with_fingerprint", { schema: schemaOf(OLD), fingerprint: "fp3" });
    fireEvent.click(button("比較し直す"));
    await waitFor(() => expect(comparison().source?.fingerprint).toBe("fp3"));
    expect(area()!.querySelector('[role="status"]')).toBeNull();
  });

  it("shows a failed statement with its error, and a rejection of the preparation as an alert", async () => {
    render(<Pane />);
    await compareWithDb();
    fireEvent.click(button("この DB に適用"));
    core.reply(
      "apply_migration",
      {
        status: "rolled_back",
        appliedStatements: 0,
        totalStatements: 5,
        failedStatement: 3,
        error: "Database operation failed",
      },
      () => {
        throw { kind: "Timeout", message: "Database connection timed out after 10 seconds (including route setup)" };
      },
    );
    fireEvent.click(run());
    await waitFor(() => expect(dialog()).toBeNull());
    expect(area()!.textContent).toContain(
      "適用に失敗したため、すべてロールバックしました。 0 / 5 文を適用3 文目で失敗Database operation failed",
    );
    fireEvent.click(button("この DB に適用"));
    fireEvent.click(run());
    await waitFor(() =>
      expect(alerts()).toContain("Database connection timed out after 10 seconds (including route setup)"),
    );
  });

  it("keeps an apply's outcome with its document when the user switches away, and announces it", async () => {
    openDoc(DOC, "/work/shop.dbml");
    render(<Pane />);
    await compareWithDb();
    const first = docs().documentId;
    fireEvent.click(button("この DB に適用"));
    const outcome = held<MigrationResult>();
    core.reply("apply_migration", outcome.reply);
    // The partial apply left most of the old shape in place.
    core.reply("introspect_with_fingerprint", { schema: schemaOf(OLD), fingerprint: "fp2" });
    fireEvent.click(run());
    await waitFor(() => expect(core.calls.some((c) => c.cmd === "apply_migration")).toBe(true));

    openDoc("Table other {\n  id int\n}\n", "/work/other.dbml");
    await outcome.release(applied({ status: "partial", appliedStatements: 2, failedStatement: 3, after: undefined }));
    // The other document's comparison is untouched.
    expect(comparison().source).toBeNull();
    expect(announced).toEqual([
      "shop.dbml: 途中で停止しました。一部の変更が適用されています。 2 / 5 文を適用 3 文目で失敗",
    ]);

    act(() => useTabsStore.getState().activate(first));
    await waitFor(() => expect(comparison().source?.fingerprint).toBe("fp2"));
    // The tab made anew reads its profiles before it shows the apply area.
    await waitFor(() =>
      expect(area()?.textContent).toContain("途中で停止しました。一部の変更が適用されています。 2 / 5 文を適用"),
    );
    expect(button("この DB に適用").disabled).toBe(false);
  });

  it("announces the outcome of an apply whose document was closed", async () => {
    openDoc("Table a {\n  id int\n}\n", "/work/a.dbml");
    openDoc(DOC, "/work/shop.dbml");
    render(<Pane />);
    await compareWithDb();
    const shop = docs().documentId;
    fireEvent.click(button("この DB に適用"));
    const outcome = held<MigrationResult>();
    core.reply("apply_migration", outcome.reply);
    fireEvent.click(run());
    await waitFor(() => expect(core.calls.some((c) => c.cmd === "apply_migration")).toBe(true));
    act(() => useTabsStore.getState().close(shop));
    await outcome.release({ status: "rejected_write", appliedStatements: 0, totalStatements: 5 });
    expect(announced).toEqual(["shop.dbml: 書き込みが許可されていないため拒否しました。 0 / 5 文を適用"]);
  });
});
