// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseDbml } from "../dbml";
import { defaultSidecar, type AutoExportTarget } from "../dbml/sidecar";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore, type FakeCore } from "../platform/fakeCore";
import { AutoExportDialog } from "./AutoExportDialog";
import {
  exportDocument,
  PNG_TOO_LARGE,
  RELATIVE_PATH_REQUIRED,
  runAutoExports,
  type AutoExportRequest,
  type ExportSource,
} from "./exportDocument";

let calls: FakeCore["calls"];
let reply: FakeCore["reply"];

beforeEach(() => {
  ({ calls, reply } = fakeCore());
  for (const cmd of ["write_text", "write_bytes", "trust_auto_export"]) reply(cmd, null);
});
afterEach(() => {
  bridgeForTests.setTransport(null);
  cleanup();
  vi.restoreAllMocks();
});

function source(text: string, autoExport: AutoExportTarget[] = []): ExportSource {
  const { schema, diagnostics } = parseDbml(text);
  return { lastGoodSchema: schema, sidecar: { ...defaultSidecar(), doc: { autoExport } }, diagnostics };
}

const TABLE = "Table users {\n  id int [pk]\n  email text [unique]\n}";

describe("exportDocument", () => {
  it("writes a CREATE script and returns its warnings", async () => {
    const warnings = await exportDocument(
      "sqlite",
      "/out/a.sql",
      source(`Project p {\n  database_type: 'PostgreSQL'\n}\n${TABLE}`),
    );
    expect(calls).toEqual([
      {
        cmd: "write_text",
        args: {
          path: "/out/a.sql",
          text: "CREATE TABLE users (\n  id integer,\n  email text UNIQUE,\n  PRIMARY KEY (id)\n);\n",
        },
      },
    ]);
    expect(warnings).toEqual([
      "users.email: text is represented as text in sqlite; native semantics are not preserved.",
    ]);
  });

  it("writes nothing when a type fails the screen, and says why", async () => {
    await expect(exportDocument("postgres", "/out/a.sql", source('Table t {\n  c "int;drop"\n}'))).rejects.toThrow(
      "SQL を生成できませんでした: t.c: unsafe expression skipped",
    );
    expect(calls).toEqual([]);
  });

  it("writes the empty script of an empty schema", async () => {
    expect(await exportDocument("mysql", "/out/a.sql", source(""))).toEqual([]);
    expect(calls).toEqual([{ cmd: "write_text", args: { path: "/out/a.sql", text: "" } }]);
  });

  it("writes the SVG picture and the HTML page as text", async () => {
    const doc = source(TABLE);
    await exportDocument("svg", "/out/a.svg", doc);
    await exportDocument("html", "/out/a.html", doc);
    expect(calls.map((c) => [c.cmd, c.args.path])).toEqual([
      ["write_text", "/out/a.svg"],
      ["write_text", "/out/a.html"],
    ]);
    expect(calls[0]!.args.text).toMatch(/^<svg xmlns=[\s\S]*data-table="users"[\s\S]*<\/svg>\n$/);
    expect(calls[1]!.args.text).toMatch(/^<!doctype html>[\s\S]*<title>DB 設計書<\/title>/);
  });

  it.each([
    { name: "wider than a canvas may be", width: 16_400, height: 10 },
    { name: "larger in area than a canvas may be", width: 8_200, height: 8_200 },
  ])("fails a PNG $name with the image-size message and writes nothing", async ({ width, height }) => {
    vi.spyOn(HTMLImageElement.prototype, "decode").mockResolvedValue(undefined);
    vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(width);
    vi.spyOn(HTMLImageElement.prototype, "naturalHeight", "get").mockReturnValue(height);
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    await expect(exportDocument("png", "/out/a.png", source(TABLE))).rejects.toThrow(PNG_TOO_LARGE);
    expect(calls).toEqual([]);
    expect(revoke).toHaveBeenCalledTimes(1);
  });
});

describe("runAutoExports", () => {
  const trusted = (args: Record<string, unknown>) => ({
    projectPath: `/real${String(args.projectPath)}`,
    trusted: true,
    exists: true,
  });

  it.each([
    "../out.html",
    "/tmp/x.html",
    "C:\\x.html",
    "c:x.html",
    "docs/../x.html",
    "docs\\..\\x.html",
    "\\\\server\\x.html",
    "",
  ])("refuses %j without asking the core", async (path) => {
    const failures = await runAutoExports("/p/s.dbml", source(TABLE, [{ format: "html", path }]), async () => true);
    expect(failures).toEqual([`${path}: ${RELATIVE_PATH_REQUIRED}`]);
    expect(calls).toEqual([]);
  });

  it("writes a trusted entry without asking, relative to the folder the core resolved", async () => {
    reply("auto_export_status", trusted);
    const asked: AutoExportRequest[] = [];
    const failures = await runAutoExports(
      "/p/s.dbml",
      source(TABLE, [{ format: "html", path: "docs/schema.html" }]),
      async (r) => {
        asked.push(r);
        return true;
      },
    );
    expect(failures).toEqual([]);
    expect(asked).toEqual([]);
    expect(calls.map((c) => c.cmd)).toEqual(["auto_export_status", "write_text"]);
    expect(calls[0]!.args).toEqual({ projectPath: "/p/s.dbml", format: "html", path: "docs/schema.html" });
    expect(calls[1]!.args).toMatchObject({ path: "docs/schema.html", projectPath: "/real/p/s.dbml", format: "html" });
  });

  it("asks for each untrusted entry in turn: a skipped one is no failure, an allowed one is trusted and written", async () => {
    reply("auto_export_status", (args: Record<string, unknown>) => ({
      projectPath: "/real/s.dbml",
      trusted: false,
      exists: args.path === "b.html",
    }));
    const asked: AutoExportRequest[] = [];
    const answers = [false, true];
    const failures = await runAutoExports(
      "/p/s.dbml",
      source(TABLE, [
        { format: "html", path: "a.html" },
        { format: "html", path: "b.html" },
      ]),
      async (r) => {
        asked.push(r);
        return answers.shift()!;
      },
    );
    expect(failures).toEqual([]);
    expect(asked).toEqual([
      { projectPath: "/real/s.dbml", format: "html", path: "a.html", exists: false },
      { projectPath: "/real/s.dbml", format: "html", path: "b.html", exists: true },
    ]);
    expect(calls.map((c) => [c.cmd, c.args.path])).toEqual([
      ["auto_export_status", "a.html"],
      ["auto_export_status", "b.html"],
      ["trust_auto_export", "b.html"],
      ["write_text", "b.html"],
    ]);
    expect(calls[2]!.args).toEqual({ projectPath: "/real/s.dbml", format: "html", path: "b.html" });
  });

  it("reports each failing entry with the core's message and goes on", async () => {
    reply("auto_export_status", trusted);
    reply("write_text", (args: Record<string, unknown>) => {
      if (args.path === "a.html") throw { kind: "Io", message: "Auto export requires explicit permission" };
      return null;
    });
    const failures = await runAutoExports(
      "/p/s.dbml",
      source(TABLE, [
        { format: "html", path: "a.html" },
        { format: "html", path: "../b.html" },
        { format: "html", path: "c.html" },
      ]),
      async () => true,
    );
    expect(failures).toEqual([
      "a.html: Auto export requires explicit permission",
      `../b.html: ${RELATIVE_PATH_REQUIRED}`,
    ]);
    expect(calls.filter((c) => c.cmd === "write_text").map((c) => c.args.path)).toEqual(["a.html", "c.html"]);
  });
});

describe("AutoExportDialog", () => {
  const request: AutoExportRequest = { projectPath: "/p/s.dbml", format: "xlsx", path: "docs/s.xlsx", exists: true };

  it("names the file and warns when it will be overwritten", () => {
    render(<AutoExportDialog request={request} onAnswer={() => undefined} />);
    expect((screen.getByRole("dialog", { name: "保存時の自動エクスポートを許可" }) as HTMLDialogElement).open).toBe(
      true,
    );
    expect(screen.getByText("/p/s.dbml").className).toBe("modal-path");
    expect(
      screen.getByText(
        "このプロジェクトは保存時に次のファイルを書き出す設定になっています: docs/s.xlsx（xlsx）。許可しますか？",
      ),
    ).toBeTruthy();
    expect(screen.getByText("既存のファイルを上書きします").className).toBe("field-note");
    cleanup();
    render(<AutoExportDialog request={{ ...request, exists: false }} onAnswer={() => undefined} />);
    expect(screen.queryByText("既存のファイルを上書きします")).toBeNull();
  });

  it("answers true only for 許可して書き出す", () => {
    const answers: boolean[] = [];
    render(<AutoExportDialog request={request} onAnswer={(a) => answers.push(a)} />);
    fireEvent.click(screen.getByRole("button", { name: "閉じる" }));
    fireEvent.click(screen.getByRole("button", { name: "今回はスキップ" }));
    fireEvent(screen.getByRole("dialog"), new Event("cancel", { cancelable: true }));
    fireEvent.click(screen.getByRole("button", { name: "許可して書き出す" }));
    expect(answers).toEqual([false, false, false, true]);
  });
});
