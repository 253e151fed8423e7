// The data tab in the real app against the test PostgreSQL server, with the
// profile's password in a private Secret Service: a query run with the
// keyboard, a slow one cancelled on the server, the preview of the table
// selected on the diagram, its CSV file read back, and the check with real
// data listed in the problems panel.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "./lib/app";
import { pageOf } from "./lib/page";
import { TestServers } from "./lib/servers";

const CONTROL = "\uE009";
const ENTER = "\uE007";

const DBML = `Table users {
  id integer [pk]
  email varchar(255)
  note text
  pic bytea
}
`;

const FIXTURE = `CREATE TABLE users (id integer PRIMARY KEY, email varchar(255), note text, pic bytea);
INSERT INTO users VALUES
  (1, 'a@example.com', E'say "hi"\\nbye', '\\x00abff'),
  (2, 'b@example.com', '=1+1', NULL),
  (3, 'c@example.com', NULL, '');`;

describe("the data tab against PostgreSQL", () => {
  let servers: TestServers;
  let app: QuarvelApp;
  let dir: string;
  const js = <T>(script: string, ...args: unknown[]) => app.session.execute<T>(script, ...args);
  const psql = (sql: string) =>
    execFileSync(
      "psql",
      [
        "-h",
        "127.0.0.1",
        "-p",
        servers.env.QUARVEL_PG_PORT!,
        "-U",
        "quarvel",
        "-d",
        "quarvel",
        "-v",
        "ON_ERROR_STOP=1",
        "-Atc",
        sql,
      ],
      { encoding: "utf8", env: { ...process.env, PGPASSWORD: servers.env.QUARVEL_PG_PASSWORD } },
    ).trim();
  const status = () => js<string>(`return document.querySelector(".data-summary p")?.textContent ?? ""`);
  const untilStatus = (what: string, test: (line: string) => boolean, timeoutMs?: number) =>
    app.waitFor(
      what,
      async () => {
        const line = await status();
        return test(line) ? line : undefined;
      },
      timeoutMs,
    );
  /** Clicks a button of the tab; false when there is none or it is disabled. */
  const clickButton = (name: string) =>
    js<boolean>(
      `const b = [...document.querySelectorAll(".data-tab button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent) === arguments[0]);
       if (!b || b.disabled) return false;
       b.click();
       return true;`,
      name,
    );
  const menu = (action: string) => js(`window.__QUARVEL__.event("menu-action", arguments[0])`, action);
  const gridCells = () =>
    js<string[][]>(
      `return [...document.querySelectorAll(".data-grid tbody tr:not(.data-spacer)")].map((r) =>
         [...r.querySelectorAll("td")].slice(1).map((c) => (c.className ? c.className + ":" : "") + c.textContent))`,
    );
  const keys = (...values: string[]) =>
    app.session.command("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            ...values.map((value) => ({ type: "keyDown", value })),
            ...[...values].reverse().map((value) => ({ type: "keyUp", value })),
          ],
        },
      ],
    });
  /** Replaces the SQL editor's text by typing it. */
  const typeSql = async (sql: string) => {
    await js(`document.querySelector(".data-editor .cm-content").focus()`);
    await keys(CONTROL, "a");
    for (const ch of sql) await keys(ch);
  };

  beforeAll(async () => {
    servers = TestServers.start("postgres", "keyring");
    psql(FIXTURE);
    dir = mkdtempSync(join(tmpdir(), "quarvel-data-"));
    writeFileSync(join(dir, "shop.dbml"), DBML);
    app = await QuarvelApp.start({ env: { DBUS_SESSION_BUS_ADDRESS: servers.env.DBUS_SESSION_BUS_ADDRESS! } });
    const saved = await app.invoke("connection_save", {
      profile: {
        id: "pg",
        name: "test server",
        kind: "postgres",
        host: "127.0.0.1",
        port: Number(servers.env.QUARVEL_PG_PORT),
        database: "quarvel",
        user: "quarvel",
        sslMode: "disable",
        path: "",
      },
      password: servers.env.QUARVEL_PG_PASSWORD,
    });
    expect(saved.ok).toBe(true);
    await js(`window.__QUARVEL__.event("open-recent", arguments[0])`, join(dir, "shop.dbml"));
    await app.waitFor("the opened document", async () =>
      (await js<string>(`return document.querySelector(".document-name")?.textContent ?? ""`)).startsWith("shop.dbml")
        ? true
        : undefined,
    );
    await menu("tab-data");
    await untilStatus("the saved profile", (line) => line === "SQL を実行するか、図でテーブルを選んでプレビューします");
  });
  afterAll(async () => {
    await app?.stop();
    servers?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("lists the saved profile, runs the typed SQL with Ctrl+Enter and copies a row", async () => {
    expect(
      await js(`return [...document.querySelectorAll(".data-connection option")].map((o) => o.textContent)`),
    ).toEqual(["接続を選択", "test server"]);
    expect(await js(`return document.querySelector(".data-connection").dataset.kind`)).toBe("postgres");
    await typeSql("SELECT id, email FROM users ORDER BY id DESC");
    await keys(CONTROL, ENTER);
    await untilStatus("the result", (line) => /^3 行（\d+ ms）$/.test(line));
    expect(await gridCells()).toEqual([
      ["data-number:3", "c@example.com"],
      ["data-number:2", "b@example.com"],
      ["data-number:1", "a@example.com"],
    ]);
    expect(await js(`return [...document.querySelectorAll(".data-grid thead th")].map((h) => h.textContent)`)).toEqual([
      "",
      "idint4",
      "emailvarchar",
    ]);

    // A click on a row number copies the row; pasted into the editor it reads back.
    await app.session.click(await app.session.find('.data-grid button[aria-label="1 行目をコピー"]'));
    await js(`document.querySelector(".data-editor .cm-content").focus()`);
    await keys(CONTROL, "a");
    await keys(CONTROL, "v");
    const editorText = () => js<string>(`return document.querySelector(".data-editor .cm-content").innerText`);
    await app.waitFor("the pasted row", async () =>
      (await editorText()).trim() === "3\tc@example.com" ? true : undefined,
    );
    expect(await js(`return document.querySelector(".data-summary [role=alert]")`)).toBeNull();
  });

  it("closes the completion list when Ctrl+Enter runs the query", async () => {
    const listOpen = () => js<boolean>(`return !!document.querySelector(".data-tab .cm-tooltip-autocomplete")`);
    await typeSql("SELECT email FROM users");
    // The list stands in front of the tab's buttons, as while typing a name.
    await keys(CONTROL, " ");
    await app.waitFor("the completion list", async () => ((await listOpen()) ? true : undefined));
    await keys(CONTROL, ENTER);
    await app.waitFor("the emails", async () => {
      const rows = await gridCells();
      return rows.length > 0 && rows.every((row) => row.length === 1) ? true : undefined;
    });
    expect((await gridCells()).flat().sort()).toEqual(["a@example.com", "b@example.com", "c@example.com"]);
    expect(await listOpen()).toBe(false);
  });

  it("cancels a slow query, also on the server", async () => {
    await typeSql("SELECT pg_sleep(30)");
    expect(await clickButton("実行")).toBe(true);
    const sleeping = () =>
      psql("SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)' AND state = 'active'");
    await app.waitFor("the statement on the server", async () => (sleeping() === "1" ? true : undefined));
    expect(await status()).toBe("実行中…");
    expect(await clickButton("中止")).toBe(true);
    expect(await status()).toBe("中止しました");
    await app.waitFor("the statement to stop", async () => (sleeping() === "0" ? true : undefined));
    expect(await status()).toBe("中止しました");
    expect(await js(`return document.querySelector(".data-summary [role=alert]")`)).toBeNull();
  });

  it("shows a failing query's error alone, without the rows of the query before it", async () => {
    await typeSql("SELECT id FROM users");
    await keys(CONTROL, ENTER);
    await untilStatus("the ids", (line) => /^3 行（\d+ ms）$/.test(line));
    expect(await gridCells()).toHaveLength(3);
    await typeSql("SELECT id FROM no_such_table");
    await keys(CONTROL, ENTER);
    const error = await app.waitFor(
      "the error",
      async () =>
        (await js<string | null>(`return document.querySelector(".data-summary [role=alert]")?.textContent ?? null`)) ??
        undefined,
    );
    expect(error).not.toBe("");
    // The rows of the query before are gone with it, and so is their CSV.
    expect(await js<boolean>(`return !!document.querySelector(".data-grid")`)).toBe(false);
    expect(
      await js<boolean>(
        `return [...document.querySelectorAll(".data-tab button")].some((b) => b.textContent === "CSV 保存")`,
      ),
    ).toBe(false);
  });

  it("previews the table selected on the diagram and saves it as CSV", async () => {
    await menu("tab-diagram");
    await pageOf(app).selectCard("users");
    await menu("tab-data");
    await untilStatus("the preview", (line) => /^3 行（\d+ ms）$/.test(line));
    expect(await gridCells()).toEqual([
      ["data-number:1", "a@example.com", 'say "hi"\nbye', "00abff"],
      ["data-number:2", "b@example.com", "=1+1", "data-null:NULL"],
      ["data-number:3", "c@example.com", "data-null:NULL", ""],
    ]);

    const target = join(dir, "users.csv");
    expect(await clickButton("CSV 保存")).toBe(true);
    await app.answerFileDialog(target, "Save");
    await app.waitFor("the CSV file", async () => (existsSync(target) ? true : undefined));
    expect(readFileSync(target, "utf8")).toBe(
      [
        '"id","email","note","pic"',
        '"1","a@example.com","say ""hi""\nbye","00abff"',
        `"2","b@example.com","'=1+1",""`,
        '"3","c@example.com","",""',
      ].join("\r\n"),
    );
  });

  it("lists the suggestions of the check with real data after the document's own problems", async () => {
    expect(await clickButton("実データで検証")).toBe(true);
    await untilStatus("the check", (line) => line.startsWith("1 テーブルを検証しました"));
    expect(await status()).toBe("1 テーブルを検証しました（提案 3 件、各テーブル最大 10,000 行）");
    await js(`document.querySelector(".problems [aria-controls=problem-list]").click()`);
    const entries = await js<string[]>(
      `return [...document.querySelectorAll("#problem-list button")].map((b) => b.textContent)`,
    );
    const data = entries.filter((e) => /QVL1\d\d/.test(e));
    expect(data).toEqual([
      "info QVL101 email: NULL がないため NOT NULL の候補です（サンプル 3 行での提案）",
      "info QVL103 email: varchar の上限が最大長の 4 倍を超えています（サンプル 3 行での提案）",
      "info QVL104 email: すべての値が異なるため UNIQUE の候補です（サンプル 3 行での提案）",
    ]);
    expect(entries.slice(entries.length - data.length)).toEqual(data);
  });
});
