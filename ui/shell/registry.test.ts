// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { actions, findAction } from "./registry";
import { matchesShortcut, shortcutLabel } from "./shortcuts";

describe("registry", () => {
  it("lists the palette's commands in its order", () => {
    expect(actions.filter((a) => a.label).map((a) => [a.id, a.label])).toEqual([
      ["export-postgres", "Export SQL (PostgreSQL)"],
      ["export-mysql", "Export SQL (MySQL)"],
      ["export-sqlite", "Export SQL (SQLite)"],
      ["export-mssql", "Export SQL (SQL Server)"],
      ["export-svg", "Export SVG"],
      ["export-png", "Export PNG"],
      ["export-html", "Export 設計書 (HTML)"],
      ["export-xlsx", "Export 設計書 (Excel)"],
      ["revoke-auto-exports", "Revoke Auto Export Permissions for This Project"],
      ["import-sql", "Import SQL ファイル…"],
      ["import-database", "Import データベースから…"],
      ["claude-code-integration", "Claude Code と連携…"],
      ["new", "New"],
      ["open", "Open"],
      ["save", "Save"],
      ["auto-layout", "Auto Layout"],
      ["auto-group", "Auto Group Tables…"],
      ["infer-refs", "未宣言の Ref を推定"],
      ["zoom-to-fit", "Zoom to Fit"],
      ["add-table", "Add Table"],
      ["toggle-problems", "Toggle Problems"],
      ["tab-data", "データ"],
      ["toggle-source-editor", "Toggle Source Editor"],
      ["focus-0", "Focus Off"],
      ["focus-1", "Focus 1 hop"],
      ["focus-2", "Focus 2 hops"],
      ["save-view", "Save View"],
      ["undo", "Undo"],
      ["redo", "Redo"],
    ]);
  });
});

describe("shortcuts", () => {
  const key = (init: KeyboardEventInit) => new KeyboardEvent("keydown", init);

  it.each<[string, KeyboardEventInit, string | undefined]>([
    ["Cmd+N", { key: "n", metaKey: true }, "new"],
    ["Ctrl+N", { key: "N", ctrlKey: true }, "new"],
    ["Cmd+Alt+N", { key: "n", metaKey: true, altKey: true }, "new"],
    ["Cmd+Shift+N", { key: "N", metaKey: true, shiftKey: true }, undefined],
    ["N alone", { key: "n" }, undefined],
    ["Cmd+W", { key: "w", metaKey: true }, "close-tab"],
    ["Cmd+Z", { key: "z", metaKey: true }, "undo"],
    ["Cmd+Shift+Z", { key: "Z", metaKey: true, shiftKey: true }, "redo"],
    ["Cmd+Backslash", { key: "\\", code: "Backslash", metaKey: true }, "toggle-source-editor"],
    ["Cmd+Backslash on another layout", { key: "#", code: "Backslash", ctrlKey: true }, "toggle-source-editor"],
    ["Cmd+Alt+Backslash", { key: "\\", code: "Backslash", metaKey: true, altKey: true }, undefined],
    ["Cmd+Shift+Backslash", { key: "|", code: "Backslash", metaKey: true, shiftKey: true }, undefined],
  ])("%s", (_name, init, action) => {
    const event = key(init);
    const hit = actions.filter((a) => a.shortcut !== undefined && matchesShortcut(event, a.shortcut));
    expect(hit.map((a) => a.id)).toEqual(action === undefined ? [] : [action]);
  });

  it("shows a shortcut with the key marks", () => {
    expect(shortcutLabel(findAction("toggle-source-editor")!.shortcut!)).toBe("⌘\\");
    expect(shortcutLabel(findAction("redo")!.shortcut!)).toBe("⌘⇧Z");
  });
});
