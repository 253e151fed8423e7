// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore, type FakeCore } from "../platform/fakeCore";
import { ConnectionDialog } from "./ConnectionDialog";
import type { Profile, Route } from "./profiles";
import { NOT_CARRIED_HEADING } from "../views/NotCarriedList";

afterEach(() => {
  cleanup();
  bridgeForTests.setTransport(null);
});

const pg: Profile = {
  id: "p1",
  name: "shop",
  kind: "postgres",
  host: "db.internal",
  port: 5432,
  database: "shop",
  user: "app",
  sslMode: "require",
  path: "",
  allowWrite: false,
  environment: "dev",
  route: { kind: "direct" },
};
const hostKey = {
  id: "quarvel-host-key-Ab3dE9",
  host: "bastion",
  port: 2222,
  fingerprints: ["SHA256:one", "SHA256:two"],
};
const untrusted = { kind: "Route", code: "HostKeyUnknown", message: "SSH host key is not trusted", hostKey };

/** The core's answer to a save: the list with the profile replaced or appended. */
function storing(core: FakeCore, initial: Profile[]) {
  let list = initial;
  core.reply("connections_list", () => list);
  core.reply("connection_save", (args: Record<string, unknown>) => {
    const profile = args.profile as Profile;
    list = list.some((p) => p.id === profile.id)
      ? list.map((p) => (p.id === profile.id ? profile : p))
      : [...list, profile];
    return list;
  });
}

async function open(
  core: FakeCore,
  props: { onImport?: (dbml: string) => Promise<boolean>; onClose?: () => void } = {},
) {
  const onClose = props.onClose ?? vi.fn();
  render(<ConnectionDialog onImport={props.onImport} onClose={onClose} />);
  await waitFor(() => expect(core.calls.some((c) => c.cmd === "connections_list")).toBe(true));
  await act(async () => {});
  return screen.getAllByRole("dialog", { hidden: true })[0];
}

const captions = (dialog: HTMLElement) =>
  [...dialog.querySelectorAll(".field-row > span")].map((s) => s.textContent).slice(4);
const field = (caption: string) => screen.getByLabelText(caption, { exact: true }) as HTMLInputElement;
const type = (caption: string, value: string) => fireEvent.change(field(caption), { target: { value } });
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name, hidden: true }));
const saves = (core: FakeCore) => core.calls.filter((c) => c.cmd === "connection_save").map((c) => c.args);
/** A reply that rejects with the value. */
const rejecting = (value: unknown) => () => {
  throw value;
};
const hostKeyHeading = () => screen.queryByRole("heading", { name: "SSH ホスト鍵を確認", hidden: true });
const settled = () => waitFor(() => expect(screen.queryByText("処理中…")).toBeNull());

describe("ConnectionDialog", () => {
  it("starts with one unsaved PostgreSQL profile on localhost when none is saved", async () => {
    const core = fakeCore();
    core.reply("connections_list", []);
    const dialog = await open(core);
    expect(dialog.getAttribute("data-kind")).toBe("postgres");
    expect(within(dialog).getByRole("heading", { hidden: true }).textContent).toBe("接続の管理");
    const list = within(dialog).getByRole("navigation", { name: "保存済み接続", hidden: true });
    expect([...list.querySelectorAll("button")].map((b) => [b.textContent, b.getAttribute("aria-current")])).toEqual([
      ["新しい接続 未保存", "true"],
      ["追加", null],
    ]);
    expect([field("ホスト").value, field("ポート").value]).toEqual(["localhost", "5432"]);
    expect((screen.getByRole("button", { name: "削除", hidden: true }) as HTMLButtonElement).disabled).toBe(true);
    // No database or user yet: nothing can be saved.
    expect((screen.getByRole("button", { name: "保存", hidden: true }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("says so when the profiles cannot be read", async () => {
    const core = fakeCore();
    core.reply("connections_list", rejecting({ kind: "Io", message: "Invalid connection profiles" }));
    await open(core);
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("接続プロファイルを読み込めませんでした");
  });

  it.each<[string, Partial<Profile>, boolean]>([
    ["a name of spaces is off", { name: "   " }, false],
    ["no database is off", { database: " " }, false],
    ["port 0 is off", { port: 0 }, false],
    ["port 65536 is off", { port: 65536 }, false],
    ["a fractional port is off", { port: 5432.5 }, false],
    ["SQLite without a file is off", { kind: "sqlite", path: "" }, false],
    ["SQLite with a file and no server is on", { kind: "sqlite", path: "/tmp/a.db", host: "", user: "" }, true],
    ["a complete server profile is on", {}, true],
  ])("saving and testing with %s", async (_name, patch, enabled) => {
    const core = fakeCore();
    core.reply("connections_list", [{ ...pg, ...patch }]);
    await open(core);
    for (const name of ["保存", "保存して接続テスト"]) {
      expect((screen.getByRole("button", { name, hidden: true }) as HTMLButtonElement).disabled).toBe(!enabled);
    }
  });

  it("switches engines: MySQL takes port 3306, SQLite goes direct and shows only its file", async () => {
    const core = fakeCore();
    const routed: Profile = { ...pg, port: 6543, route: { kind: "ssh_config", host: "prod" } };
    core.reply("connections_list", [routed]);
    core.reply("ssh_config_hosts", ["prod"]);
    const dialog = await open(core);
    fireEvent.change(field("DB 種別"), { target: { value: "mysql" } });
    expect(field("ポート").value).toBe("3306");
    expect(captions(dialog)).toContain("SSH Host");
    fireEvent.change(field("DB 種別"), { target: { value: "sqlite" } });
    expect(dialog.getAttribute("data-kind")).toBe("sqlite");
    expect(captions(dialog)).toEqual(["ファイルパス"]);
    type("ファイルパス", "/tmp/app.db");
    click("保存");
    await settled();
    expect(saves(core)[0].profile).toMatchObject({ kind: "sqlite", port: 5432, route: { kind: "direct" } });
  });

  describe("route kinds", () => {
    it.each<[string, string[], Route]>([
      ["direct", [], { kind: "direct" }],
      [
        "ssh",
        ["踏み台ホスト", "経路ポート", "SSH ユーザー", "SSH 認証"],
        { kind: "ssh", host: "", port: 22, user: "", auth: { kind: "agent" } },
      ],
      ["ssh_config", ["SSH Host"], { kind: "ssh_config", host: "" }],
      [
        "socks5",
        ["プロキシホスト", "経路ポート", "プロキシユーザー（任意）"],
        { kind: "socks5", host: "", port: 1080, user: "" },
      ],
      [
        "http_connect",
        ["プロキシホスト", "経路ポート", "プロキシユーザー（任意）"],
        { kind: "http_connect", host: "", port: 8080, user: "" },
      ],
    ])("%s shows its fields and saves its defaults", async (kind, rows, route) => {
      const core = fakeCore();
      storing(core, [pg]);
      core.reply("ssh_config_hosts", ["db-prod", "jump"]);
      const dialog = await open(core);
      fireEvent.change(field("経路"), { target: { value: kind } });
      expect(captions(dialog)).toEqual([
        "ホスト",
        "ポート",
        "データベース",
        "ユーザー",
        "パスワード",
        "経路",
        ...rows,
        "SSL",
      ]);
      click("保存");
      await settled();
      expect(saves(core)[0].profile).toMatchObject({ route });
    });

    it.each<[string, (dialog: HTMLElement) => void, string[], string | null]>([
      ["ssh with agent", () => {}, [], null],
      [
        "ssh with a key file",
        () => fireEvent.change(field("SSH 認証"), { target: { value: "key" } }),
        ["鍵ファイル"],
        "鍵のパスフレーズ（任意）",
      ],
      [
        "ssh with a password",
        () => fireEvent.change(field("SSH 認証"), { target: { value: "password" } }),
        [],
        "経路パスワード",
      ],
    ])("%s", async (_name, choose, extra, secret) => {
      const core = fakeCore();
      core.reply("connections_list", [pg]);
      const dialog = await open(core);
      fireEvent.change(field("経路"), { target: { value: "ssh" } });
      choose(dialog);
      const expected = ["経路", "踏み台ホスト", "経路ポート", "SSH ユーザー", "SSH 認証", ...extra];
      if (secret) expected.push(secret);
      expect(captions(dialog).slice(5, -1)).toEqual(expected);
    });

    it("a proxy asks for its password only once it has a user", async () => {
      const core = fakeCore();
      core.reply("connections_list", [pg]);
      const dialog = await open(core);
      fireEvent.change(field("経路"), { target: { value: "socks5" } });
      expect(captions(dialog)).not.toContain("経路パスワード");
      type("プロキシユーザー（任意）", "proxy");
      expect(captions(dialog)).toContain("経路パスワード");
    });

    it("switching kinds starts from the new kind's defaults", async () => {
      const core = fakeCore();
      core.reply("connections_list", [pg]);
      await open(core);
      fireEvent.change(field("経路"), { target: { value: "ssh" } });
      type("踏み台ホスト", "bastion");
      type("SSH ユーザー", "ops");
      fireEvent.change(field("SSH 認証"), { target: { value: "password" } });
      fireEvent.change(field("経路"), { target: { value: "socks5" } });
      expect([
        field("プロキシホスト").value,
        field("経路ポート").value,
        field("プロキシユーザー（任意）").value,
      ]).toEqual(["", "1080", ""]);
      fireEvent.change(field("経路"), { target: { value: "ssh" } });
      expect([field("経路ポート").value, field("SSH 認証").value]).toEqual(["22", "agent"]);
    });

    it("offers the SSH configuration's aliases, and says so when they cannot be read", async () => {
      const core = fakeCore();
      core.reply("connections_list", [pg]);
      core.reply(
        "ssh_config_hosts",
        ["db-prod", "jump"],
        rejecting({ kind: "Route", code: "Config", message: "Invalid SSH configuration quoting" }),
      );
      const dialog = await open(core);
      fireEvent.change(field("経路"), { target: { value: "ssh_config" } });
      await waitFor(() =>
        expect([...dialog.querySelectorAll("#ssh-config-hosts option")].map((o) => o.getAttribute("value"))).toEqual([
          "db-prod",
          "jump",
        ]),
      );
      expect(field("SSH Host").getAttribute("list")).toBe("ssh-config-hosts");
      fireEvent.change(field("経路"), { target: { value: "direct" } });
      fireEvent.change(field("経路"), { target: { value: "ssh_config" } });
      expect(await screen.findByRole("alert", { hidden: true })).toHaveProperty(
        "textContent",
        "SSH config の候補を読み込めませんでした",
      );
    });
  });

  describe("secrets", () => {
    it("sends a typed password once, through the save, and never shows it again", async () => {
      const core = fakeCore();
      storing(core, [pg]);
      core.reply("test_connection", { serverVersion: "PostgreSQL 15.8" });
      await open(core);
      type("パスワード", "s3cret");
      click("保存して接続テスト");
      expect(await screen.findByText("PostgreSQL 15.8")).toBeTruthy();
      expect(field("パスワード").value).toBe("");
      click("保存");
      await settled();
      expect(saves(core).map((args) => "password" in args)).toEqual([true, false]);
      expect(saves(core)[0].password).toBe("s3cret");
      const elsewhere = core.calls.filter((c) => c.cmd !== "connection_save");
      expect(JSON.stringify(elsewhere)).not.toContain("s3cret");
    });

    it("shows a saved SSL mode that the core does not know as it is, and saving keeps it", async () => {
      const core = fakeCore();
      storing(core, [{ ...pg, sslMode: "allow" }]);
      await open(core);
      expect(field("SSL").value).toBe("allow");
      expect([...field("SSL").querySelectorAll("option")].map((o) => o.textContent)).toEqual([
        "無効",
        "可能なら使用",
        "必須",
        "CA を検証",
        "CA とホスト名を検証",
        "allow",
      ]);
      click("保存");
      await settled();
      expect(saves(core)[0].profile).toMatchObject({ sslMode: "allow" });
      fireEvent.change(field("SSL"), { target: { value: "require" } });
      expect(field("SSL").querySelectorAll("option")).toHaveLength(5);
    });

    it("asks again for a password when the server changes, not when only the name does", async () => {
      const core = fakeCore();
      core.reply("connections_list", [pg]);
      const dialog = await open(core);
      const note = () => dialog.querySelector(".field-rows > .field-note")?.textContent ?? null;
      type("接続名", "renamed");
      fireEvent.change(field("環境"), { target: { value: "prod" } });
      expect([field("パスワード").placeholder, note()]).toEqual(["未変更なら保存済みの値を使用", null]);
      type("ホスト", "db2.internal");
      expect(field("パスワード").placeholder).toBe("接続先を変更したため再入力が必要です");
      expect(note()).toBe(
        "接続先を変更しました。保存すると保存済みのパスワードは破棄されるため、パスワードを入力してください。",
      );
      type("パスワード", "x");
      type("パスワード", "");
      expect([field("パスワード").placeholder, note()]).toEqual(["未変更なら保存済みの値を使用", null]);
    });

    it("forgets a typed route secret when the route changes, and says the stored one goes", async () => {
      const core = fakeCore();
      const ssh: Route = { kind: "ssh", host: "bastion", port: 22, user: "ops", auth: { kind: "password" } };
      storing(core, [{ ...pg, route: ssh }]);
      const dialog = await open(core);
      expect(field("経路パスワード").placeholder).toBe("未変更なら保存済みの値を使用");
      type("経路パスワード", "tunnel-pw");
      type("踏み台ホスト", "bastion2");
      expect(field("経路パスワード").value).toBe("");
      expect(field("経路パスワード").placeholder).toBe("経路を変更したため再入力が必要です");
      expect(dialog.textContent).toContain("経路を変更しました。保存済みの経路の秘密は破棄されます。");
      type("経路パスワード", "tunnel-pw2");
      expect(dialog.textContent).not.toContain("経路を変更しました。");
      type("パスワード", "db-pw");
      click("保存");
      await settled();
      expect(saves(core)[0]).toMatchObject({ password: "db-pw", routeSecret: "tunnel-pw2" });
      expect([field("パスワード").value, field("経路パスワード").value]).toEqual(["", ""]);
    });
  });

  describe("actions", () => {
    it("deletes without asking and falls back to a new profile after the last one", async () => {
      const core = fakeCore();
      core.reply("connections_list", [pg]);
      core.reply("connection_delete", []);
      await open(core);
      click("削除");
      await settled();
      expect(core.calls.at(-1)).toEqual({ cmd: "connection_delete", args: { profileId: "p1" } });
      expect(field("接続名").value).toBe("新しい接続");
      const list = screen.getByRole("navigation", { name: "保存済み接続", hidden: true });
      expect([...list.querySelectorAll("button")].map((b) => [b.textContent, b.getAttribute("aria-current")])).toEqual([
        ["新しい接続 未保存", "true"],
        ["追加", null],
      ]);
    });

    it.each<[string, unknown, string]>([
      [
        "a database failure",
        { kind: "Auth", message: "Database authentication failed" },
        "DB・接続設定の失敗 (Auth): Database authentication failed",
      ],
      [
        "a route failure",
        { kind: "Route", code: "Timeout", message: "SSH connection timed out" },
        "経路の失敗: SSH connection timed out",
      ],
      ["a plain rejection", "broken", "接続操作に失敗しました"],
    ])("shows %s of the test in the error line", async (_name, rejection, text) => {
      const core = fakeCore();
      storing(core, [pg]);
      core.reply("test_connection", rejecting(rejection));
      await open(core);
      click("保存して接続テスト");
      expect((await screen.findByRole("alert", { hidden: true })).textContent).toBe(text);
      expect(hostKeyHeading()).toBeNull();
    });

    it("is busy while an action runs: fields, buttons and Escape wait", async () => {
      const core = fakeCore();
      storing(core, [pg]);
      let answer: (value: unknown) => void = () => {};
      core.reply("test_connection", () => new Promise((resolve) => (answer = resolve)));
      const onClose = vi.fn();
      const dialog = await open(core, { onClose });
      click("保存して接続テスト");
      expect(await screen.findByText("処理中…")).toBeTruthy();
      await waitFor(() => expect(core.calls.some((c) => c.cmd === "test_connection")).toBe(true));
      expect((dialog.querySelector("fieldset.connect-layout") as HTMLFieldSetElement).disabled).toBe(true);
      expect((screen.getByRole("button", { name: "閉じる", hidden: true }) as HTMLButtonElement).disabled).toBe(true);
      const escape = new Event("cancel", { cancelable: true });
      dialog.dispatchEvent(escape);
      expect(escape.defaultPrevented).toBe(true);
      expect(onClose).not.toHaveBeenCalled();
      await act(async () => answer({ serverVersion: "15" }));
      await settled();
      dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
      expect(onClose).toHaveBeenCalledOnce();
    });
  });

  describe("host keys", () => {
    const sshProfile: Profile = {
      ...pg,
      route: { kind: "ssh", host: "bastion", port: 2222, user: "ops", auth: { kind: "agent" } },
    };
    const importing = () => Promise.resolve(true);

    it.each<[string, string[], boolean]>([
      ["保存して接続テスト", ["connection_save", "test_connection"], false],
      ["保存してスキーマを取得", ["connection_save", "list_schemas"], true],
    ])("approving trusts the key, then runs %s again", async (button, commands, imports) => {
      const core = fakeCore();
      storing(core, [sshProfile]);
      core.reply("ssh_trust_host_key", null);
      const failing = rejecting(untrusted);
      core.reply("test_connection", failing, { serverVersion: "PostgreSQL 15.8" });
      core.reply("list_schemas", failing, ["public"]);
      await open(core, imports ? { onImport: importing } : {});
      type("パスワード", "once");
      click(button);
      const hostDialog = (await screen.findByRole("heading", { name: "SSH ホスト鍵を確認", hidden: true })).closest(
        "dialog",
      )!;
      expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("経路の失敗: SSH host key is not trusted");
      expect(hostDialog.textContent).toContain(
        "bastion:2222 のホスト鍵は未登録です。管理者など別の経路で指紋を照合してください。",
      );
      expect([...hostDialog.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["SHA256:one", "SHA256:two"]);
      const before = core.calls.length;
      fireEvent.click(within(hostDialog).getByRole("button", { name: "承認して再試行", hidden: true }));
      await settled();
      expect(core.calls.slice(before).map((c) => c.cmd)).toEqual(["ssh_trust_host_key", ...commands]);
      expect(core.calls[before].args).toEqual({ challengeId: hostKey.id });
      // The retry does not send the password that the first attempt saved.
      expect(saves(core).map((args) => args.password)).toEqual(["once", undefined]);
      expect(hostKeyHeading()).toBeNull();
      expect(screen.queryByRole("alert", { hidden: true })).toBeNull();
    });

    it("cancelling, or Escape, forgets the key and runs nothing", async () => {
      const core = fakeCore();
      storing(core, [sshProfile]);
      core.reply("test_connection", rejecting(untrusted));
      await open(core);
      for (const how of ["button", "escape"]) {
        click("保存して接続テスト");
        const heading = await screen.findByRole("heading", { name: "SSH ホスト鍵を確認", hidden: true });
        const before = core.calls.length;
        // Ready as soon as it shows: modal, and listening for its cancel request.
        const dialog = heading.closest("dialog")!;
        expect(dialog.open).toBe(true);
        if (how === "button") click("キャンセル");
        else dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
        await waitFor(() => expect(hostKeyHeading()).toBeNull());
        expect(core.calls.length).toBe(before);
      }
    });

    it("an expired challenge shows its message and asks nothing more", async () => {
      const core = fakeCore();
      storing(core, [sshProfile]);
      core.reply("test_connection", rejecting(untrusted));
      core.reply(
        "ssh_trust_host_key",
        rejecting({
          kind: "Route",
          code: "HostKeyUnknown",
          message: "SSH host key confirmation expired; test the connection again",
        }),
      );
      await open(core);
      click("保存して接続テスト");
      await screen.findByRole("button", { name: "承認して再試行", hidden: true });
      click("承認して再試行");
      expect((await screen.findByRole("alert", { hidden: true })).textContent).toBe(
        "経路の失敗: SSH host key confirmation expired; test the connection again",
      );
      expect(core.calls.filter((c) => c.cmd === "test_connection")).toHaveLength(1);
      expect(hostKeyHeading()).toBeNull();
    });

    it("editing the profile drops a pending key", async () => {
      const core = fakeCore();
      storing(core, [sshProfile]);
      core.reply("test_connection", rejecting(untrusted));
      await open(core);
      click("保存して接続テスト");
      await screen.findByRole("heading", { name: "SSH ホスト鍵を確認", hidden: true });
      type("接続名", "other");
      expect(hostKeyHeading()).toBeNull();
    });
  });

  describe("import mode", () => {
    const coreSchema = {
      tables: [
        {
          id: "sales.orders",
          schema: "sales",
          name: "orders",
          columns: [
            {
              name: "id",
              type: { raw: "integer", base: "integer", args: [], array: false },
              pk: true,
              notNull: true,
              unique: false,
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
    };

    async function fetched(core: FakeCore, onImport: (dbml: string) => Promise<boolean>, onClose = vi.fn()) {
      storing(core, [pg]);
      core.reply("list_schemas", ["public", "sales", "empty"]);
      core.reply("introspect", coreSchema);
      const dialog = await open(core, { onImport, onClose });
      click("保存してスキーマを取得");
      await screen.findByText("取り込むスキーマ");
      return dialog;
    }
    const pick = (name: string) => fireEvent.click(screen.getByLabelText(name));
    const importButton = () => screen.getByRole("button", { name: "取り込み", hidden: true }) as HTMLButtonElement;

    it("fetches the schemas, imports the ticked ones in their order and closes", async () => {
      const core = fakeCore();
      const onImport = vi.fn((_dbml: string) => Promise.resolve(true));
      const onClose = vi.fn();
      const dialog = await fetched(core, onImport, onClose);
      expect(within(dialog).getByRole("heading", { level: 2, hidden: true }).textContent).toBe("実DBから取り込み");
      expect(screen.getByRole("button", { name: "保存して接続テスト", hidden: true }).className).toBe("");
      expect(importButton().className).toBe("button-primary");
      expect(importButton().disabled).toBe(true);
      pick("sales");
      pick("empty");
      pick("public");
      pick("empty");
      click("取り込み");
      await waitFor(() => expect(onClose).toHaveBeenCalledOnce());
      expect(core.calls.at(-1)).toEqual({ cmd: "introspect", args: { profileId: "p1", schemas: ["sales", "public"] } });
      expect(onImport.mock.calls[0][0]).toContain("Table sales.orders {");
    });

    it("opens the document and stays to list what the read could not carry, each key written once", async () => {
      const core = fakeCore();
      const onImport = vi.fn((_dbml: string) => Promise.resolve(true));
      const onClose = vi.fn();
      storing(core, [pg]);
      core.reply("list_schemas", ["public"]);
      core.reply("introspect", {
        ...coreSchema,
        tables: coreSchema.tables.map((t) => ({
          ...t,
          indexes: [{ name: `${t.name}_pkey`, parts: [{ column: "id" }], unique: true, pk: true, type: "btree" }],
        })),
        notCarried: [{ table: "sales.orders", kind: "index", name: "o_open", what: "WHERE (closed IS NULL)" }],
      });
      await open(core, { onImport, onClose });
      click("保存してスキーマを取得");
      await screen.findByText("取り込むスキーマ");
      pick("public");
      click("取り込み");
      await screen.findByText(NOT_CARRIED_HEADING);
      expect(screen.getByText("sales.orders.o_open: WHERE (closed IS NULL) is not carried.")).toBeTruthy();
      expect(onClose).not.toHaveBeenCalled();
      const dbml = onImport.mock.calls[0][0];
      expect(dbml).toContain("id integer [pk, not null]");
      expect(dbml).not.toContain("_pkey");
    });

    it("stays open with its choice when the workbench does not open the text", async () => {
      const core = fakeCore();
      const onClose = vi.fn();
      await fetched(core, () => Promise.resolve(false), onClose);
      pick("public");
      click("取り込み");
      await settled();
      expect(onClose).not.toHaveBeenCalled();
      expect((screen.getByLabelText("public") as HTMLInputElement).checked).toBe(true);
      expect(screen.queryByRole("alert", { hidden: true })).toBeNull();
    });

    it.each<[string, () => void, boolean]>([
      ["a profile field drops", () => type("データベース", "other"), false],
      ["the password drops", () => type("パスワード", "x"), false],
      ["the route secret keeps", () => type("経路パスワード", "x"), true],
    ])("editing %s the fetched schemas", async (_name, change, kept) => {
      const core = fakeCore();
      storing(core, [{ ...pg, route: { kind: "ssh", host: "b", port: 22, user: "u", auth: { kind: "password" } } }]);
      core.reply("list_schemas", ["public"]);
      await open(core, { onImport: () => Promise.resolve(true) });
      click("保存してスキーマを取得");
      await screen.findByText("取り込むスキーマ");
      pick("public");
      change();
      expect(screen.queryByText("取り込むスキーマ") !== null).toBe(kept);
      expect(importButton().disabled).toBe(!kept);
    });
  });
});
