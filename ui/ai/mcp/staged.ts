// The tools of a local AI run: the assistant's tools over the document the
// application staged in the working directory. They read and write exactly
// two files there, "schema.dbml" and "schema.quarvel.json", which the
// application reads back after the run; no path ever comes from a tool's input.
import { parseSidecar } from "../../dbml";
import { assistantTools, createAiWorkspace, executeAssistantTool } from "../tools";
import { readNoFollow, writeInPlace } from "./files";
import type { ToolSet } from "./toolSet";

const DBML_FILE = "schema.dbml";
const SIDECAR_FILE = "schema.quarvel.json";

/** Opens the staged document; throws when it cannot be read or is no valid document. */
export function stagedTools(): ToolSet {
  const sidecar = parseSidecar(readNoFollow(SIDECAR_FILE));
  const workspace = createAiWorkspace(readNoFollow(DBML_FILE), sidecar, { dialect: "postgres", lint: sidecar.lint });
  let saved = workspace.after;
  return {
    tools: assistantTools.map((t) => ({ name: t.name, description: t.description, inputSchema: t.input_schema })),
    call(name, input) {
      const result = executeAssistantTool(workspace, name, input);
      const after = workspace.after;
      if (after.text !== saved.text || JSON.stringify(after.sidecar) !== JSON.stringify(saved.sidecar)) {
        writeInPlace(DBML_FILE, after.text);
        writeInPlace(SIDECAR_FILE, JSON.stringify(after.sidecar));
        saved = after;
      }
      return result;
    },
  };
}
