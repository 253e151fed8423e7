import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "./lib/app";

const FIXTURES = join(__dirname, "fixtures");

describe("the workbench, as a new user would use it", () => {
  let app: QuarvelApp;
  let dir: string;
  const js = <T>(script: string, ...args: unknown[]) => app.session.execute<T>(script, ...args);
  const click = async (selector: string) => app.session.click(await app.session.find(selector));
  const clickText = (text: string) =>
    js(
      `const b = [...document.querySelectorAll("button")].find((b) => b.textContent === arguments[0]); b.click(); return !!b;`,
      text,
    );
  const tabTitles = () =>
    js<string[]>(`return [...document.querySelectorAll(".document-tab [role=tab]")].map((t) => t.textContent)`);
  const waitText = (selector: string, text: string) =>
    app.waitFor(`"${text}" in ${selector}`, async () =>
      (await js<string>(`return document.querySelector(arguments[0])?.textContent ?? ""`, selector)).includes(text)
        ? true
        : undefined,
    );

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "quarvel-workbench-"));
    copyFileSync(join(FIXTURES, "shop.dbml"), join(dir, "shop.dbml"));
    copyFileSync(join(FIXTURES, "shop.quarvel.json"), join(dir, "shop.quarvel.json"));
    app = await QuarvelApp.start();
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("opens a document through the file dialog and shows its diagram", async () => {
    await clickText("Open…");
    await app.answerFileDialog(join(dir, "shop.dbml"), "Open");
    await app.waitFor("the opened tab", async () => ((await tabTitles()).includes("shop.dbml") ? true : undefined));
    // The pristine start-up tab was replaced.
    expect(await tabTitles()).toEqual(["shop.dbml"]);
    await app.waitFor("three cards", async () =>
      (await js<number>(`return document.querySelectorAll(".table-node").length`)) === 3 ? true : undefined,
    );
    expect(await js(`return document.querySelector(".canvas-pane .pane-heading span").textContent`)).toBe("3 tables");
  });

  it("edits and saves the document with its sidecar", async () => {
    await clickText("Add table");
    await waitText(".document-name", "•");
    await clickText("Save");
    await waitText(".statusbar", "変更なし");
    const text = readFileSync(join(dir, "shop.dbml"), "utf8");
    expect(text.startsWith("// A small shop\n")).toBe(true);
    const added = /Table (\w+) \{/g;
    const names = [...text.matchAll(added)].map((m) => m[1]);
    expect(names.length).toBe(4);
    const sidecar = JSON.parse(readFileSync(join(dir, "shop.quarvel.json"), "utf8"));
    expect(Object.keys(sidecar.tables).sort()).toEqual([...names].sort());
  });

  it("asks before closing a dirty tab and keeps it on cancel", async () => {
    await clickText("Add table");
    await waitText(".document-name", "•");
    await click(".document-tab-close");
    await app.waitFor("the unsaved-changes dialog", async () =>
      (await js<boolean>(`return !!document.querySelector("dialog[open] #unsaved-title")`)) ? true : undefined,
    );
    expect(await js(`return document.querySelector("dialog[open] .button-primary").textContent`)).toBe("保存");
    await clickText("キャンセル");
    expect(await tabTitles()).toEqual(["shop.dbml ●"]);
    expect(await js(`return !!document.querySelector("dialog[open]")`)).toBe(false);
  });

  it("offers to reload a dirty document changed outside and reloads a clean one silently", async () => {
    // Positions for every table, so the diagram places nothing and the reload stays clean.
    const writeOutside = (dbml: string, tables: Record<string, [number, number]>) => {
      writeFileSync(join(dir, "shop.quarvel.json"), JSON.stringify({ version: 1, tables, views: {} }));
      writeFileSync(join(dir, "shop.dbml"), dbml);
    };
    writeOutside("Table only_one {\n  id integer [pk]\n}\n", { only_one: [0, 0] });
    await waitText(".external-changes", "ファイルが外部で変更されました。");
    expect(await tabTitles()).toEqual(["shop.dbml ● ⚠"]);
    await clickText("外部の変更を読み込む");
    await app.waitFor("the reload", async () =>
      (await js<number>(`return document.querySelectorAll(".table-node").length`)) === 1 ? true : undefined,
    );
    expect(await js(`return !!document.querySelector(".external-changes")`)).toBe(false);
    expect(await tabTitles()).toEqual(["shop.dbml"]);

    // Clean now: the next outside change is taken over without asking.
    writeOutside("Table first {\n  id integer [pk]\n}\n\nTable second {\n  id integer [pk]\n}\n", {
      first: [0, 0],
      second: [400, 0],
    });
    await app.waitFor("the silent reload", async () =>
      (await js<string>(`return document.querySelector(".canvas-pane .pane-heading span").textContent`)) === "2 tables"
        ? true
        : undefined,
    );
    expect(await js(`return !!document.querySelector(".external-changes")`)).toBe(false);
  });

  it("asks before Save As replaces an existing file under the name with .dbml appended", async () => {
    const keep = "Table keep_me {\n  id integer\n}\n";
    await clickText("Save As…");
    await app.answerFileDialog(join(dir, "copy"), "Save", {
      existsOnConfirm: { path: join(dir, "copy.dbml"), text: keep },
    });
    // The page asks with the system's confirmation; refusing writes nothing.
    const alert = await app
      .waitFor("the replace question", async () => {
        try {
          return await app.session.command<string>("GET", "/alert/text");
        } catch {
          return undefined;
        }
      })
      .catch(async (error: Error) => {
        // Say where the save went instead, so a failure here can be told apart.
        throw new Error(
          `${error.message}; tabs ${JSON.stringify(await tabTitles())}; files ${readdirSync(dir).join(", ")}`,
        );
      });
    expect(alert).toContain("copy.dbml");
    await app.session.command("POST", "/alert/dismiss", {});
    expect(readFileSync(join(dir, "copy.dbml"), "utf8")).toBe(keep);
    expect(existsSync(join(dir, "copy"))).toBe(false);
  });

  it("names the document when a tab out of view is closed with unsaved changes", async () => {
    await clickText("Add table");
    await waitText(".document-name", "•");
    await clickText("New");
    await app.waitFor("the new tab in front", async () =>
      (await tabTitles()).join(" | ") === "shop.dbml ● | Untitled.dbml" ? true : undefined,
    );
    await click(".document-tab:first-child .document-tab-close");
    await app.waitFor("the unsaved-changes dialog", async () =>
      (await js<boolean>(`return !!document.querySelector("dialog[open] #unsaved-title")`)) ? true : undefined,
    );
    expect(await js(`return [...document.querySelectorAll("dialog[open] li")].map((li) => li.textContent)`)).toEqual([
      "shop.dbml",
    ]);
    expect(await js(`return document.querySelector("dialog[open] .button-primary").textContent`)).toBe("保存");
    await clickText("キャンセル");
    expect(await tabTitles()).toEqual(["shop.dbml ●", "Untitled.dbml"]);
  });
});
