// The diff tab in the real app: a document in a git repository of the test's
// own is compared with the test PostgreSQL database through a saved writable
// profile, a rename is accepted, the script applied, and the database, the
// read-back and the audit log checked; then the document is compared with
// its committed text at git HEAD.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { QuarvelApp } from "./lib/app";
import { TestServers } from "./lib/servers";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
/** Reading the keyring, connecting and introspecting, on a busy machine. */
const DB_TIMEOUT_MS = 30_000;

const DATABASE = "CREATE TABLE public.users (id integer PRIMARY KEY, email text);\n";
/** The primary key as the database reads it back: a not-null column and its named index. */
const KEY = '  indexes {\n    id [pk, unique, name: "users_pkey", type: btree]\n  }\n';
const COMMITTED = `Table users {\n  id integer [pk, not null]\n  email_address text\n${KEY}}\n`;
const DOCUMENT = `Table users {\n  id integer [pk, not null]\n  email_address text\n  created_at timestamp\n${KEY}}\n`;

describe("the diff tab", () => {
  let servers: TestServers;
  let app: QuarvelApp;
  let dir: string;
  const js = <T>(script: string, ...args: unknown[]) => app.session.execute<T>(script, ...args);
  const psql = (sql: string) => {
    const e = servers.env;
    return execFileSync(
      "psql",
      ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", e.QUARVEL_PG_HOST, "-p", e.QUARVEL_PG_PORT],
      {
        input: sql,
        env: {
          ...process.env,
          PGUSER: e.QUARVEL_PG_USER,
          PGPASSWORD: e.QUARVEL_PG_PASSWORD,
          PGDATABASE: e.QUARVEL_PG_DATABASE,
        },
      },
    ).toString();
  };
  const git = (...args: string[]) =>
    execFileSync("git", ["-c", "user.name=Test", "-c", "user.email=test@example.invalid", ...args], { cwd: dir });

  const panel = `document.querySelector("#panel-diff .diff-panel")`;
  /** Clicks the diff panel's button with that text, through WebDriver as a user would. */
  const click = async (text: string, scope = panel) => {
    const found = await js<Record<string, string> | null>(
      `return [...(${scope}?.querySelectorAll("button") ?? [])].find((b) => b.textContent === arguments[0] && !b.disabled) ?? null`,
      text,
    );
    if (!found) throw new Error(`No enabled button ${text}`);
    await app.session.click(found[ELEMENT]);
  };
  const choose = (label: string, value: string) =>
    js(
      `const select = ${panel}.querySelector("select[aria-label='" + arguments[0] + "']");
       select.value = arguments[1];
       select.dispatchEvent(new Event("change", { bubbles: true }));`,
      label,
      value,
    );
  const showTab = async (id: string) => app.session.click(await app.session.find(`#tab-${id}`));
  const summary = () => js<string>(`return ${panel}.querySelector(".diff-summary[role=status]").textContent`);
  const changes = () => js<string[]>(`return [...${panel}.querySelectorAll(".diff-change")].map((b) => b.textContent)`);
  const errors = () =>
    js<string>(`return [...${panel}.querySelectorAll("[role=alert]")].map((a) => a.textContent).join(" ")`);
  const waitSummary = (what: string, part: string) =>
    app.waitFor(
      what,
      async () => {
        const failure = await errors();
        if (failure) throw new Error(failure);
        const text = await summary();
        return text.includes(part) ? text : undefined;
      },
      DB_TIMEOUT_MS,
    );

  beforeAll(async () => {
    servers = TestServers.start("postgres", "keyring");
    psql(DATABASE);
    dir = mkdtempSync(join(tmpdir(), "quarvel-diff-"));
    git("init", "-q");
    writeFileSync(join(dir, "shop.dbml"), COMMITTED);
    git("add", "shop.dbml");
    git("commit", "-q", "-m", "users");
    writeFileSync(join(dir, "shop.dbml"), DOCUMENT);

    app = await QuarvelApp.start({ env: { DBUS_SESSION_BUS_ADDRESS: servers.env.DBUS_SESSION_BUS_ADDRESS } });
    const e = servers.env;
    const saved = await app.invoke("connection_save", {
      profile: {
        id: "diff-e2e",
        name: "Test server",
        kind: "postgres",
        host: e.QUARVEL_PG_HOST,
        port: Number(e.QUARVEL_PG_PORT),
        database: e.QUARVEL_PG_DATABASE,
        user: e.QUARVEL_PG_USER,
        sslMode: "disable",
        path: "",
        allowWrite: true,
        environment: "dev",
        route: { kind: "direct" },
      },
      password: e.QUARVEL_PG_PASSWORD,
    });
    expect(saved.ok, JSON.stringify(saved.value)).toBe(true);

    await js(`window.__QUARVEL__.event("open-recent", arguments[0])`, join(dir, "shop.dbml"));
    await app.waitFor("the document", async () =>
      (await js<string | null>(`return document.querySelector(".document-name")?.textContent ?? null`))?.startsWith(
        "shop.dbml",
      )
        ? true
        : undefined,
    );
    await showTab("diff");
    await app.waitFor("the diff tab", async () => ((await js<boolean>(`return !!${panel}`)) ? true : undefined));
  });
  afterAll(async () => {
    await app?.stop();
    servers?.stop();
  });

  it("compares with the database, applies the script with an accepted rename and logs it", async () => {
    await choose("比較元", "db");
    await app.waitFor("the profile list", async () =>
      (await js<string>(`return ${panel}.querySelector("select[aria-label='比較する接続']").value`)) === "diff-e2e"
        ? true
        : undefined,
    );
    await click("比較");
    await waitSummary("the database's review", "件の変更");
    expect(await summary()).toContain("Test server → エディタ（最後に有効な内容）");
    expect(await changes()).toEqual([
      "− 削除 · column · email ⚠",
      "＋ 追加 · column · email_address",
      "＋ 追加 · column · created_at",
    ]);

    const rename = await js<Record<string, string>>(
      `return [...${panel}.querySelectorAll(".diff-renames label")].find((l) => l.textContent.startsWith("users: email → email_address")).querySelector("input")`,
    );
    await app.session.click(rename[ELEMENT]);
    await app.waitFor("the rename in the tree", async () =>
      (await changes()).includes("↔ リネーム · column · email → email_address") ? true : undefined,
    );

    // The diagram marks the changed table, the renamed column and the new one.
    await showTab("diagram");
    const marks = await app.waitFor("the diagram's marks", async () => {
      const found = await js<string[]>(
        `return [...document.querySelectorAll(".table-node.diff-alter .table-column[class*=diff-]")]
           .map((c) => c.className.match(/diff-\\w+/)[0] + " " + c.querySelector(".column-name").textContent)`,
      );
      return found.length > 0 ? found : undefined;
    });
    expect(marks).toEqual(["diff-rename email_address", "diff-add created_at"]);
    // Back in the diff tab, the comparison and the choice are still the document's.
    await showTab("diff");
    await app.waitFor("the apply button", async () =>
      (await js<boolean>(`return !!${panel}?.querySelector(".diff-apply button")`)) ? true : undefined,
    );
    expect(await changes()).toContain("↔ リネーム · column · email → email_address");

    await click("この DB に適用");
    const dialog = `document.querySelector("dialog[open][aria-label='マイグレーションの確認']")`;
    const sql = await app.waitFor("the confirmation", async () =>
      js<string | null>(`return ${dialog}?.querySelector("pre")?.textContent ?? null`).then((t) => t ?? undefined),
    );
    expect(sql).toContain('RENAME COLUMN "email" TO "email_address"');
    await click("実行", dialog);
    const outcome = await app.waitFor(
      "the apply's outcome",
      async () => {
        const failure = await errors();
        if (failure) throw new Error(failure);
        return (
          (await js<string | null>(`return ${panel}.querySelector(".diff-apply-result")?.textContent ?? null`)) ??
          undefined
        );
      },
      DB_TIMEOUT_MS,
    );
    expect(outcome).toMatch(/^適用しました。 2 \/ 2 文を適用検証成功：目標スキーマとの差分はありません。/);

    expect(
      psql("SELECT column_name FROM information_schema.columns WHERE table_name = 'users' ORDER BY ordinal_position;"),
    ).toBe("id\nemail_address\ncreated_at\n");
    const log = readFileSync(join(app.home, "data", "app.quarvel.desktop", "migrations.log"), "utf8")
      .trim()
      .split("\n")
      .map((line) => JSON.parse(line) as Record<string, unknown>);
    expect(log).toHaveLength(1);
    expect(log[0]).toMatchObject({
      profileName: "Test server",
      environment: "dev",
      result: "applied",
      appliedStatements: 2,
      totalStatements: 2,
      failedStatement: null,
    });
    expect(log[0].sqlSha256).toBe(createHash("sha256").update(sql).digest("hex"));

    // Read again with a fresh fingerprint: nothing is left to apply.
    await app.waitFor("the fresh comparison", async () =>
      (await changes()).length === 0 && (await summary()).includes("0 件の変更") ? true : undefined,
    );
  });

  it("says what remains after the apply once the document changes again", async () => {
    const outcome = () => js<string | null>(`return ${panel}.querySelector(".diff-apply-result")?.textContent ?? null`);
    expect(await outcome()).toContain("検証成功：目標スキーマとの差分はありません。");
    // A new table in the document is a new pending change.
    await click("Add table", `document.querySelector(".toolbar")`);
    await app.waitFor("the new change", async () =>
      (await changes()).some((c) => c.startsWith("＋ 追加 · table")) ? true : undefined,
    );
    const now = (await outcome()) ?? "";
    // Undone before anything is asserted, so that the tests after start from the applied document.
    await js(`window.__QUARVEL__.event("menu-action", "undo")`);
    await app.waitFor("the document as it was", async () => ((await changes()).length === 0 ? true : undefined));
    expect(now).toContain("適用しました。 2 / 2 文を適用");
    expect(now).not.toContain("差分はありません");
    expect(now).toContain("残った差分：1 件（下の差分一覧）");
    expect(await outcome()).toContain("検証成功：目標スキーマとの差分はありません。");
  });

  it("compares with the document's text at git HEAD", async () => {
    await choose("比較元", "head");
    await click("比較");
    await waitSummary("the git HEAD review", `git HEAD: ${join(dir, "shop.dbml")} → エディタ（最後に有効な内容）`);
    expect(await changes()).toEqual(["＋ 追加 · column · created_at"]);
    expect(await js<string>(`return ${panel}.querySelector(".diff-sql").textContent`)).toContain(
      'ADD COLUMN "created_at"',
    );
    expect(await js<boolean>(`return !!${panel}.querySelector(".diff-apply")`)).toBe(false);
  });
});
