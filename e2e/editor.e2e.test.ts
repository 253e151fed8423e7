import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { QuarvelApp } from "./lib/app";
import { pageOf } from "./lib/page";
import { screenshotPixels } from "./lib/screenshot";
import { pressKeys, typeText, windowOf } from "./lib/x11";

const CONTROL = "\uE009";
const END = "\uE010";
const TAB = "\uE004";
/** How long the completion list is given to show up after typing stops. */
const COMPLETION_SETTLE_MS = 800;

const THREE_TABLES = `Table alpha {
  id integer
}

Table beta {
  id integer
}

Table gamma {
  id integer
}
`;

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

  let dir: string;
  /** Opens the text as a file of its own, its cursor at the end of the given line (1-based). */
  const openAt = async (name: string, text: string, line: number) => {
    const path = join(dir, name);
    writeFileSync(path, text);
    await pageOf(app).open(path);
    const lines = text.split("\n");
    // The editor takes the document a moment after the tab shows it.
    await until("the document in the editor", async () => ((await editorLines())[0] === lines[0] ? true : undefined));
    await js(`document.querySelector(".editor .cm-content").focus()`);
    const window = windowOf(app.pid);
    pressKeys(window, "ctrl+Home");
    for (let i = 1; i < line; i++) pressKeys(window, "Down");
    pressKeys(window, "End");
    await until(`the cursor on line ${line}`, async () =>
      (await activeLine()) === lines[line - 1] ? true : undefined,
    );
    return window;
  };
  const activeLine = () =>
    js<string | null>(`return document.querySelector(".editor .cm-activeLine")?.textContent ?? null`);
  const completionShown = () => js<boolean>(`return !!document.querySelector(".cm-tooltip-autocomplete")`);

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "quarvel-editor-"));
    app = await QuarvelApp.start();
  });
  afterAll(async () => {
    await app?.stop();
  });

  it("shows a syntax error typed into the editor in the problems panel until it is fixed", async () => {
    await app.session.click(await app.session.find(".problems [aria-controls=problem-list]"));
    // The editor's code loads after the first frame; a busy machine may not have mounted it yet.
    await until("the editor", async () =>
      (await js<boolean>(`return !!document.querySelector(".editor .cm-content")`)) ? true : undefined,
    );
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
    await pageOf(app).selectCard("orders");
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

  it("starts a new line on Enter after a finished column line, and offers types only where one is typed", async () => {
    const window = await openAt("columns.dbml", "Table people {\n  id integer [pk]\n}\n", 2);
    // Enter keeps the line's indentation, so only the column itself is typed.
    for (const line of ["name text [not null]", "nick varchar", "born date", "code integer"]) {
      typeText(window, `\n${line}`);
      await until(`"${line}" typed`, async () => ((await activeLine()) === `  ${line}` ? true : undefined));
      await new Promise((r) => setTimeout(r, COMPLETION_SETTLE_MS));
      expect(await completionShown(), `the list after "${line}"`).toBe(false);
    }
    pressKeys(window, "Return");
    typeText(window, "level int");
    await until("the types offered while one is typed", async () => ((await completionShown()) ? true : undefined));
    expect(await js(`return document.querySelector(".cm-tooltip-autocomplete li")?.textContent`)).toBe("integer");
    pressKeys(window, "Escape");
    expect((await editorLines()).slice(1, 8)).toEqual([
      "  id integer [pk]",
      "  name text [not null]",
      "  nick varchar",
      "  born date",
      "  code integer",
      "  level int",
      "}",
    ]);
  });

  it("selects the table around a syntax error in the current text, and shows the selection on its line", async () => {
    const window = await openAt("three.dbml", THREE_TABLES, 5);
    // Enough text inside beta that the error lies where gamma stood before.
    typeText(window, "\n  x int [not null");
    pressKeys(window, "Escape");
    await until("the syntax error", async () =>
      (await problems()).some((p) => p.startsWith("error DBML_SYNTAX")) ? true : undefined,
    );
    await js(
      `[...document.querySelectorAll("#problem-list button")].find((b) => b.textContent.startsWith("error DBML_SYNTAX")).click()`,
    );
    await until("beta in the inspector", async () =>
      (await js<string>(`return document.querySelector(".inspector .pane-heading")?.textContent ?? ""`)) ===
      "INSPECTOR beta"
        ? true
        : undefined,
    );

    // The revealed span is selected on the caret's line: inside it the line looks different from beside it.
    const spot = await until(
      "the drawn selection",
      async () =>
        // A script's undefined comes back as null.
        (await js<{ inside: [number, number]; beside: [number, number] } | null>(
          `const mark = document.querySelector(".editor .cm-selectionBackground");
         const line = document.querySelector(".editor .cm-activeLine");
         if (!mark || !line || document.activeElement !== document.querySelector(".editor .cm-content")) return undefined;
         const m = mark.getBoundingClientRect();
         const l = line.getBoundingClientRect();
         if (m.top < l.top - 1 || m.bottom > l.bottom + 1) return undefined;
         const y = Math.round((Math.max(m.top, l.top) + Math.min(m.bottom, l.bottom)) / 2);
         return { inside: [Math.round(m.left + m.width / 2), y], beside: [Math.round(l.right - 8), y] };`,
        )) ?? undefined,
    );
    // Only the backgrounds count: the text itself is hidden for the picture.
    await js(
      `const style = document.createElement("style");
       style.id = "e2e-no-ink";
       style.textContent = ".editor .cm-content, .editor .cm-content * { color: transparent !important; }";
       document.head.append(style);`,
    );
    const pixel = ([x, y]: [number, number]) => ({ x, y, width: 1, height: 1 });
    const [inside, beside] = await screenshotPixels(app, [pixel(spot.inside), pixel(spot.beside)]);
    await js(`document.getElementById("e2e-no-ink").remove()`);
    expect(inside).not.toEqual(beside);
  });
});
