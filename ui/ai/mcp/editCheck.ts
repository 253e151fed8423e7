// The plugin's check after Claude Code edits a file with its own tools: a
// DBML file that no longer parses, or a Quarvel sidecar that is no longer
// valid, is reported back to the model (exit status 2 and the reason on
// standard error, as the tool's PostToolUse hooks report), so that it
// repairs the file before going on. Every other file passes.
import { existsSync, readFileSync } from "node:fs";
import { isAbsolute, relative, resolve } from "node:path";
import { parseSidecar } from "../../dbml";
import { dbmlErrors } from "./dbmlErrors";

/** The exit status that makes Claude Code hand standard error to the model. */
export const REPORT_TO_MODEL = 2;

/** Why the file at this path is not valid after an edit, or null when it is (or is none of Quarvel's). */
export function editedFileProblem(path: string, shownAs: string = path): string | null {
  if (!existsSync(path)) return null;
  if (/\.quarvel\.json$/i.test(path)) {
    try {
      parseSidecar(readFileSync(path, "utf8"));
      return null;
    } catch (error) {
      return `${shownAs} is no longer a valid Quarvel sidecar: ${(error as Error).message}. Restore its JSON form; table positions are best left to the quarvel tools.`;
    }
  }
  if (/\.dbml$/i.test(path)) {
    const errors = dbmlErrors(readFileSync(path, "utf8"));
    if (errors.length === 0) return null;
    return `${shownAs} is no longer valid DBML:\n${errors.join("\n")}\nFix it before going on; the quarvel MCP tools (edit_dbml, apply_ops) check every edit before they save it.`;
  }
  return null;
}

interface HookInput {
  cwd?: unknown;
  tool_input?: { file_path?: unknown };
}

/** The hook's whole run: its input on standard input, the report on standard error; answers the exit status. */
export async function runEditCheck(): Promise<number> {
  const chunks: Buffer[] = [];
  for await (const chunk of process.stdin) chunks.push(chunk as Buffer);
  let input: HookInput;
  try {
    input = JSON.parse(Buffer.concat(chunks).toString("utf8")) as HookInput;
  } catch {
    process.stderr.write("The Quarvel edit check got no hook input it could read\n");
    return 1;
  }
  const file = input.tool_input?.file_path;
  if (typeof file !== "string" || file === "") return 0;
  const base = typeof input.cwd === "string" ? input.cwd : process.cwd();
  const path = isAbsolute(file) ? file : resolve(base, file);
  const problem = editedFileProblem(path, relative(base, path) || path);
  if (problem === null) return 0;
  process.stderr.write(`${problem}\n`);
  return REPORT_TO_MODEL;
}
