// A new user's first connection in the real app: File > Import > データベースから…
// on a machine with no saved profiles, a PostgreSQL profile for the test
// server typed in, saved (its password into a real gnome-keyring) and tested,
// then its schemas read into a new document whose diagram shows the tables.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { QuarvelApp } from "./lib/app";
import { TestServers } from "./lib/servers";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
/** A session through the route-less path still reads the keyring and connects; generous on a busy machine. */
const CONNECT_TIMEOUT_MS = 30_000;

const SCHEMA = `
CREATE SCHEMA sales;
CREATE TABLE public.customers (id serial PRIMARY KEY, email text NOT NULL UNIQUE);
CREATE TABLE sales.orders (
  id bigserial PRIMARY KEY,
  customer_id integer NOT NULL REFERENCES public.customers (id),
  placed_at timestamptz NOT NULL DEFAULT now()
);`;

describe("connecting to a database and importing its schema", () => {
  let servers: TestServers;
  let app: QuarvelApp;
  const js = <T>(script: string, ...args: unknown[]) => app.session.execute<T>(script, ...args);
  const inDialog = <T>(script: string, ...args: unknown[]) =>
    js<T>(`const dialog = document.querySelector("dialog[open]"); ${script}`, ...args);

  /** The input or select of the form row with that caption. */
  const control = async (caption: string) => {
    const found = await inDialog<Record<string, string> | null>(
      `return [...dialog.querySelectorAll(".field-row")].find((row) => row.firstElementChild.textContent === arguments[0])?.querySelector("input, select") ?? null`,
      caption,
    );
    if (!found) throw new Error(`No field ${caption}`);
    return found[ELEMENT];
  };
  const fill = async (caption: string, text: string) => {
    const element = await control(caption);
    await app.session.command("POST", `/element/${element}/clear`, {});
    await app.session.sendKeys(element, text);
  };
  const button = async (text: string) => {
    const found = await inDialog<Record<string, string> | null>(
      `return [...dialog.querySelectorAll("button")].find((b) => b.textContent === arguments[0]) ?? null`,
      text,
    );
    if (!found) throw new Error(`No button ${text}`);
    await app.session.click(found[ELEMENT]);
  };
  const statusLine = async (what: string) =>
    app.waitFor(
      what,
      async () => {
        const state = await inDialog<{ busy: boolean; status: string; error: string }>(
          `const texts = (role) => [...(dialog?.querySelectorAll(".modal-status [role=" + role + "]") ?? [])].map((p) => p.textContent);
           const status = texts("status");
           return { busy: status.includes("処理中…"), status: status.join(" "), error: texts("alert").join(" ") };`,
        );
        if (state.error) throw new Error(state.error);
        return state.busy || state.status === "" ? undefined : state.status;
      },
      CONNECT_TIMEOUT_MS,
    );

  beforeAll(async () => {
    servers = TestServers.start("postgres", "keyring");
    const e = servers.env;
    execFileSync(
      "psql",
      ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", e.QUARVEL_PG_HOST, "-p", e.QUARVEL_PG_PORT, "-U", e.QUARVEL_PG_USER],
      { input: SCHEMA, env: { ...process.env, PGPASSWORD: e.QUARVEL_PG_PASSWORD, PGDATABASE: e.QUARVEL_PG_DATABASE } },
    );
    app = await QuarvelApp.start({ env: { DBUS_SESSION_BUS_ADDRESS: e.DBUS_SESSION_BUS_ADDRESS } });
  });
  afterAll(async () => {
    await app?.stop();
    servers?.stop();
  });

  it("adds a profile, tests it, and imports its schemas as a new document with a diagram", async () => {
    const e = servers.env;
    await js(`window.__QUARVEL__.event("menu-action", "import-database")`);
    await app
      .waitFor(
        "the connection dialog",
        async () =>
          (await inDialog<string | null>(`return dialog?.querySelector("#connect-title")?.textContent ?? null`)) ??
          undefined,
      )
      .then((title) => expect(title).toBe("実DBから取り込み"));
    expect(
      await inDialog<string[]>(
        `return [...dialog.querySelectorAll(".connection-list button")].map((b) => b.textContent)`,
      ),
    ).toEqual(["新しい接続 未保存", "追加"]);

    await fill("接続名", "Test server");
    await fill("ホスト", e.QUARVEL_PG_HOST);
    await fill("ポート", e.QUARVEL_PG_PORT);
    await fill("データベース", e.QUARVEL_PG_DATABASE);
    await fill("ユーザー", e.QUARVEL_PG_USER);
    await fill("パスワード", e.QUARVEL_PG_PASSWORD);
    await button("保存して接続テスト");
    expect(await statusLine("the server's version")).toMatch(/^PostgreSQL 15\./);

    // Saved and listed; the password went to the keyring and is shown nowhere.
    expect(
      await inDialog<string[]>(
        `return [...dialog.querySelectorAll(".connection-list button")].map((b) => b.textContent)`,
      ),
    ).toEqual(["Test server PostgreSQL", "追加"]);
    expect(await inDialog<string>(`return dialog.querySelector("input[type=password]").value`)).toBe("");
    const file = readFileSync(join(app.home, "config", "app.quarvel.desktop", "connections.json"), "utf8");
    expect(JSON.parse(file)).toMatchObject([
      { name: "Test server", kind: "postgres", port: Number(e.QUARVEL_PG_PORT) },
    ]);
    expect(file).not.toContain(e.QUARVEL_PG_PASSWORD);

    await button("保存してスキーマを取得");
    const picks = await app.waitFor(
      "the schema choices",
      async () => {
        const names = await inDialog<string[]>(
          `return [...dialog.querySelectorAll(".schema-picks label")].map((l) => l.textContent.trim())`,
        );
        return names.length > 0 ? names : undefined;
      },
      CONNECT_TIMEOUT_MS,
    );
    expect(picks).toEqual(["public", "sales"]);
    for (const name of ["sales", "public"]) {
      const box = await inDialog<Record<string, string>>(
        `return [...dialog.querySelectorAll(".schema-picks label")].find((l) => l.textContent.trim() === arguments[0]).querySelector("input")`,
        name,
      );
      await app.session.click(box[ELEMENT]);
    }
    await button("取り込み");
    await app.waitFor(
      "the dialog to close",
      async () => ((await js<boolean>(`return !!document.querySelector("dialog[open]")`)) ? undefined : true),
      CONNECT_TIMEOUT_MS,
    );

    const diagram = () =>
      js<{ tables: string[]; edges: number; tabs: string[] }>(
        `return {
           tables: [...document.querySelectorAll(".table-node .table-name")].map((n) => n.textContent).sort(),
           edges: document.querySelectorAll(".react-flow__edge").length,
           tabs: [...document.querySelectorAll(".document-tab [role=tab]")].map((t) => t.textContent),
         }`,
      );
    await app.waitFor("the imported diagram", async () => ((await diagram()).edges === 1 ? true : undefined));
    expect(await diagram()).toEqual({ tables: ["customers", "sales.orders"], edges: 1, tabs: ["Untitled.dbml ●"] });
  });
});
