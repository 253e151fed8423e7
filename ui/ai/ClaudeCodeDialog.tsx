// Helps the user run Claude Code on their own DBML files: what was detected
// of node and the tool, and two terminal commands to copy. The app itself
// changes no configuration and runs nothing for this.
import { useEffect, useState } from "react";
import { invoke } from "../platform/bridge";
import { errorText } from "../platform/errorText";
import { copyText } from "../platform/clipboard";
import { ModalDialog } from "../views/ModalDialog";

interface ToolStatus {
  available: boolean;
  version: string | null;
  reason: string | null;
}

interface IntegrationPaths {
  plugin: string;
  server: string;
}

const NODE_DOWNLOAD = "https://nodejs.org/";
const CLAUDE_CODE_DOCS = "https://docs.anthropic.com/en/docs/claude-code";

/** The path in double quotes, with what a shell would still expand there escaped. */
export function shellQuoted(path: string): string {
  return `"${path.replace(/[\\"$`]/g, (c) => `\\${c}`)}"`;
}

export function integrationCommands(paths: IntegrationPaths): { label: string; command: string }[] {
  return [
    { label: "プラグイン付きで起動", command: `claude --plugin-dir ${shellQuoted(paths.plugin)}` },
    { label: "MCP だけ登録", command: `claude mcp add quarvel -- node ${shellQuoted(paths.server)}` },
  ];
}

function nodeLine(node: ToolStatus | undefined): string {
  if (node?.available) return `${node.version ?? ""}（22 以上）`;
  return [node?.version, node?.reason].filter((part) => part).join(" — ");
}

export function ClaudeCodeDialog({ onClose }: { onClose: () => void }) {
  const [status, setStatus] = useState<Record<string, ToolStatus | undefined> | null>(null);
  const [paths, setPaths] = useState<IntegrationPaths | null>(null);
  const [notice, setNotice] = useState("");
  const [alert, setAlert] = useState("");

  useEffect(() => {
    let open = true;
    invoke<Record<string, ToolStatus>>("ai_cli_status").then(
      (value) => open && setStatus(value ?? {}),
      (error) => open && setAlert(errorText(error)),
    );
    invoke<IntegrationPaths>("claude_code_paths").then(
      (value) => open && setPaths(value),
      (error) => open && setAlert(errorText(error)),
    );
    return () => {
      open = false;
    };
  }, []);

  const copy = async (label: string, command: string) => {
    setNotice("");
    setAlert("");
    const failure = await copyText(command);
    if (failure === null) setNotice(`${label}のコマンドをコピーしました`);
    else setAlert(failure);
  };

  const node = status?.node;
  const claude = status?.["claude-code"];
  const nodeMissing = status !== null && !node?.available;
  const claudeMissing = status !== null && !claude?.version;

  return (
    <ModalDialog labelledBy="claude-code-title" className="modal-wide" onCancel={onClose}>
      <header className="modal-header">
        <h2 id="claude-code-title">Claude Code と連携</h2>
        <button type="button" className="modal-close" aria-label="閉じる" onClick={onClose}>
          ×
        </button>
      </header>
      <div className="modal-body">
        {status === null ? (
          <p>Node.js と Claude Code を確認中…</p>
        ) : (
          <>
            <p>{`Node.js: ${nodeLine(node)}`}</p>
            {nodeMissing && (
              <p>
                <code>{NODE_DOWNLOAD}</code> から Node.js 22 以上をインストールし、ターミナルで{" "}
                <code>node --version</code> を確認してください。
              </p>
            )}
            <p>{`Claude Code: ${claude?.version ?? claude?.reason ?? ""}`}</p>
            {claudeMissing && (
              <p>
                <code>{CLAUDE_CODE_DOCS}</code> の手順でインストールし、ターミナルで <code>claude --version</code>{" "}
                を確認してください。
              </p>
            )}
            {(nodeMissing || claudeMissing) && (
              <p>インストール・更新後に Quarvel を再起動すると、検出結果を更新できます。</p>
            )}
          </>
        )}
        <p>
          <code>.dbml</code> のあるディレクトリで、次のコマンドをターミナルに貼り付けて実行してください。
        </p>
        <p>
          プラグイン付きでは MCP・編集後の検証 hook・skill を使えます。起動後に <code>/quarvel:quarvel-erd</code>{" "}
          を実行してください。
        </p>
        {paths &&
          integrationCommands(paths).map(({ label, command }) => (
            <section key={label} aria-label={label}>
              <h3>{label}</h3>
              <p className="integration-command">
                <code>{command}</code>
              </p>
              <button type="button" onClick={() => void copy(label, command)}>
                {`${label}のコマンドをコピー`}
              </button>
            </section>
          ))}
        <p>アプリは設定ファイルの変更やコマンドの実行を行いません。同梱物は Quarvel の更新とともに更新されます。</p>
        {notice !== "" && (
          <p className="modal-status" role="status">
            {notice}
          </p>
        )}
        {alert !== "" && (
          <p className="modal-status" role="alert">
            {alert}
          </p>
        )}
      </div>
    </ModalDialog>
  );
}
