import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { QuarvelApp } from "./lib/app";

const CONTROL = "\uE009";
const END = "\uE010";
const TAB = "\uE004";

describe("editing the document in the real app", () => {
  let app: QuarvelApp;
  const js = <T>(script: string, ...args: unknown[]) => app.session.execute<T>(script, ...args);
  const editorLines = () =>
    js<string[]>(`return [...document.querySelectorAll(".editor .cm-line")].map((l) => l.textContent)`);
  const problems = () =>
    js<string[]>(`return [...document.querySelectorAll("#problem-list button")].map((b) => b.textContent)`);
  const until = <T>(what: string, probe: () => Promise<T | undefined>) => app.waitFor(what, probe);
  /** Types into the focused element, one key press after another. */
  const type = async (text: string) => {
    const actions = [...text].flatMap((value) => [
      { type: "keyDown", value },
      { type: "keyUp", value },
    ]);
    await app.session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  };

  beforeAll(async () => {
    app = await QuarvelApp.start();
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("shows a syntax error typed into the editor in the problems panel until it is fixed", async () => {
    await app.session.click(await app.session.find(".problems [aria-controls=problem-list]"));
    await js(`document.querySelector(".editor .cm-content").focus()`);
    await app.session.keys(CONTROL, END);
    await type("Table broken {");
    // Typing makes the document stale at once; the parse follows the pause.
    expect(await js(`return document.querySelector(".statusbar span").textContent`)).toBe("構文エラー");
    const errors = await until("the syntax error in the problems panel", async () => {
      const list = await problems();
      return list.some((p) => p.startsWith("error DBML_SYNTAX")) ? list : undefined;
    });
    expect(Number(await js(`return document.querySelector(".problems .count-badge").textContent`))).toBe(errors.length);
    // The editor marks it too.
    expect(await js(`return document.querySelectorAll(".editor .cm-lint-marker-error").length`)).toBeGreaterThan(0);

    await type("}");
    await until("the error to go", async () =>
      (await problems()).some((p) => p.startsWith("error")) ? undefined : true,
    );
    await until("the new card", async () =>
      (await js<string>(`return document.querySelector(".canvas-pane .pane-heading span").textContent`)) === "3 tables"
        ? true
        : undefined,
    );
    expect((await editorLines()).at(-1)).toBe("Table broken {}");
  });

  it("renames a table in the inspector and shows the text changed in place", async () => {
    const before = await editorLines();
    // The new table may have been placed out of view.
    await js(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Zoom to Fit").click()`);
    const card = await until("the orders card", () =>
      app.session.find('.react-flow__node[data-id="orders"]').catch(() => undefined),
    );
    await app.session.click(card);
    await until("the inspector on orders", async () =>
      (await js<string>(`return document.querySelector(".inspector .pane-heading")?.textContent ?? ""`)) ===
      "INSPECTOR orders"
        ? true
        : undefined,
    );
    const name = await app.session.find('.inspector [aria-label="Table name"]');
    await app.session.command("POST", `/element/${name}/clear`, {});
    await app.session.sendKeys(name, `purchases${TAB}`);
    await until("the renamed table in the editor", async () =>
      (await editorLines()).some((l) => l.startsWith("Table purchases")) ? true : undefined,
    );

    // Only the name changed, wherever it stands; every other line is as it was.
    const after = await editorLines();
    const expected = before.map((line) =>
      line === "  orders" ? "  purchases" : line.replace(/^Table orders /, "Table purchases "),
    );
    expect(after).toEqual(expected);
    expect(before).toContain("  orders");
    expect(await js(`return document.querySelector(".inspector .pane-heading").textContent`)).toBe(
      "INSPECTOR purchases",
    );
    expect(await js(`return document.querySelector(".document-name").textContent`)).toBe("Untitled.dbml •");
  });
});
