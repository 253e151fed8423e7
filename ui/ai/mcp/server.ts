// The MCP server that the local AI tool starts for a run: the assistant's
// tools over the document staged in the working directory. It reads and
// writes exactly two files there, "schema.dbml" and "schema.quarvel.json";
// no path ever comes from a tool's input.
import { closeSync, constants, openSync, readFileSync, writeSync } from "node:fs";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";
import { parseSidecar } from "../../dbml";
import { assistantTools, createAiWorkspace, executeAssistantTool, type AiWorkspace } from "../tools";

const DBML_FILE = "schema.dbml";
const SIDECAR_FILE = "schema.quarvel.json";

// Neither file may be a link to somewhere else.
function readStaged(name: string): string {
  const fd = openSync(name, constants.O_RDONLY | constants.O_NOFOLLOW);
  try {
    return readFileSync(fd, "utf8");
  } finally {
    closeSync(fd);
  }
}

function writeStaged(name: string, text: string): void {
  const fd = openSync(name, constants.O_WRONLY | constants.O_TRUNC | constants.O_CREAT | constants.O_NOFOLLOW, 0o600);
  try {
    writeSync(fd, text);
  } finally {
    closeSync(fd);
  }
}

function openWorkspace(): AiWorkspace {
  const sidecar = parseSidecar(readStaged(SIDECAR_FILE));
  return createAiWorkspace(readStaged(DBML_FILE), sidecar, { dialect: "postgres", lint: sidecar.lint });
}

async function main(): Promise<void> {
  const workspace = openWorkspace();
  let saved = workspace.after;

  const server = new Server({ name: "quarvel", version: "0.2.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, () => ({
    tools: assistantTools.map((t) => ({ name: t.name, description: t.description, inputSchema: t.input_schema })),
  }));
  server.setRequestHandler(CallToolRequestSchema, (request) => {
    const result = executeAssistantTool(workspace, request.params.name, request.params.arguments ?? {});
    const after = workspace.after;
    if (after.text !== saved.text || JSON.stringify(after.sidecar) !== JSON.stringify(saved.sidecar)) {
      writeStaged(DBML_FILE, after.text);
      writeStaged(SIDECAR_FILE, JSON.stringify(after.sidecar));
      saved = after;
    }
    return { content: [{ type: "text" as const, text: result.content }], isError: !result.ok };
  });
  await server.connect(new StdioServerTransport());
}

main().catch((error: unknown) => {
  process.stderr.write(
    `The Quarvel MCP server cannot start: ${error instanceof Error ? error.message : String(error)}\n`,
  );
  process.exit(1);
});
