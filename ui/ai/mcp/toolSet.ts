// What the MCP server offers in either of its settings: the tools it lists,
// a note for the client about where they work, and the call of one of them.
import type { JsonSchema } from "../toolSchemas";
import type { ToolResult } from "../tools";

export interface McpTool {
  name: string;
  description: string;
  inputSchema: JsonSchema;
}

export interface ToolSet {
  readonly instructions?: string;
  readonly tools: readonly McpTool[];
  /** A tool that fails answers so; only a file that cannot be written throws. */
  call(name: string, input: unknown): ToolResult;
}

/** A failure as the assistant's tools answer one. */
export function failure(message: string): ToolResult {
  return { ok: false, content: JSON.stringify({ error: message }) };
}
