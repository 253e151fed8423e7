// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore, type FakeCore } from "../platform/fakeCore";
import { ClaudeCodeDialog, integrationCommands } from "./ClaudeCodeDialog";

let core: FakeCore;
const status = (node: object, claude: object) => ({ node, "claude-code": claude });
const nodeOk = { available: true, version: "v22.3.0", reason: null };
const claudeOk = { available: true, version: "2.0.1 (Claude Code)", reason: null };
const paths = { plugin: "/opt/quarvel/claude-code", server: "/opt/quarvel/mcp/server.js" };
const body = () => document.querySelector(".modal-body")!.textContent!;

async function show() {
  render(<ClaudeCodeDialog onClose={() => undefined} />);
  await act(async () => {
    for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

beforeAll(() => {
  core = fakeCore();
});
afterAll(() => bridgeForTests.setTransport(null));
beforeEach(() => {
  core.reply("ai_cli_status", status(nodeOk, claudeOk));
  core.reply("claude_code_paths", paths);
});
afterEach(cleanup);

describe("ClaudeCodeDialog", () => {
  it("escapes what the shell would expand inside double quotes", () => {
    const [plugin, mcp] = integrationCommands({ plugin: '/a "b"/$HOME/`x`\\y', server: "/s.js" });
    expect(plugin.command).toBe('claude --plugin-dir "/a \\"b\\"/\\$HOME/\\`x\\`\\\\y"');
    expect(mcp.command).toBe('claude mcp add quarvel -- node "/s.js"');
  });

  it("with both programs found shows their versions, no hints, and the two commands", async () => {
    await show();
    expect(body()).toContain("Node.js: v22.3.0（22 以上）");
    expect(body()).toContain("Claude Code: 2.0.1 (Claude Code)");
    expect(body()).not.toContain("再起動");
    expect([...document.querySelectorAll(".integration-command")].map((p) => p.textContent)).toEqual([
      'claude --plugin-dir "/opt/quarvel/claude-code"',
      'claude mcp add quarvel -- node "/opt/quarvel/mcp/server.js"',
    ]);
  });

  it("with node 21 says why and shows the install and restart hints", async () => {
    core.reply(
      "ai_cli_status",
      status(
        { available: false, version: "v21.7.0", reason: "Node.js 22 以上が必要です" },
        { available: false, version: null, reason: "見つかりません" },
      ),
    );
    await show();
    expect(body()).toContain("Node.js: v21.7.0 — Node.js 22 以上が必要です");
    expect(body()).toContain(" から Node.js 22 以上をインストールし、ターミナルで node --version を確認してください。");
    expect(body()).toContain("Claude Code: 見つかりません");
    expect(body()).toContain("インストール・更新後に Quarvel を再起動すると、検出結果を更新できます。");
  });

  it("shows a missing resource's text and no commands; a failed status stays on the checking line", async () => {
    core.reply("claude_code_paths", () => {
      throw "No such file or directory";
    });
    core.reply("ai_cli_status", () => {
      throw "detection failed";
    });
    await show();
    expect(body()).toContain("Node.js と Claude Code を確認中…");
    expect(screen.getByRole("alert", { hidden: true }).textContent).toMatch(
      /No such file or directory|detection failed/,
    );
    expect(document.querySelector(".integration-command")).toBeNull();
  });

  it("copies a command and says so, or shows why it could not", async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await show();
    await act(async () => fireEvent.click(screen.getByText("MCP だけ登録のコマンドをコピー")));
    expect(writeText).toHaveBeenCalledWith('claude mcp add quarvel -- node "/opt/quarvel/mcp/server.js"');
    expect(screen.getByRole("status", { hidden: true }).textContent).toBe("MCP だけ登録のコマンドをコピーしました");
    await act(async () => fireEvent.click(screen.getByText("プラグイン付きで起動のコマンドをコピー")));
    expect(screen.queryByRole("status", { hidden: true })).toBeNull();
    expect(screen.getByRole("alert", { hidden: true }).textContent).toBe("denied");
  });
});
