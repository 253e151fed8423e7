// The MCP server script, for node 22 or later. Started by a local AI run
// (QUARVEL_MCP_STAGED=1) it serves the document the application staged in
// the working directory; started by Claude Code in a user's project (from
// the plugin folder or `claude mcp add`) it serves a DBML file of that
// project. With the one argument "check-edit" it is the plugin's check
// after an edit instead.
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";
import { runEditCheck } from "./editCheck";
import { projectRoot, projectTools } from "./project";
import { stagedTools } from "./staged";

async function serve(): Promise<void> {
  const tools = process.env.QUARVEL_MCP_STAGED === "1" ? stagedTools() : projectTools(projectRoot());
  const server = new Server(
    { name: "quarvel", version: "0.2.0" },
    { capabilities: { tools: {} }, ...(tools.instructions ? { instructions: tools.instructions } : {}) },
  );
  server.setRequestHandler(ListToolsRequestSchema, () => ({ tools: [...tools.tools] }));
  server.setRequestHandler(CallToolRequestSchema, (request) => {
    const result = tools.call(request.params.name, request.params.arguments ?? {});
    return { content: [{ type: "text" as const, text: result.content }], isError: !result.ok };
  });
  await server.connect(new StdioServerTransport());
}

if (process.argv[2] === "check-edit") {
  runEditCheck().then(
    (status) => {
      process.exitCode = status;
    },
    (error: unknown) => {
      process.stderr.write(
        `The Quarvel edit check failed: ${error instanceof Error ? error.message : String(error)}\n`,
      );
      process.exitCode = 1;
    },
  );
} else {
  serve().catch((error: unknown) => {
    process.stderr.write(
      `The Quarvel MCP server cannot start: ${error instanceof Error ? error.message : String(error)}\n`,
    );
    process.exit(1);
  });
}
