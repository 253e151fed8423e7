// The tools in a user's own project, where Claude Code starts the server from
// the plugin folder (or from `claude mcp add`): the assistant's tools, with
// the same validation as in a staged run, over one DBML file of the project
// and its sidecar, saved to disk after every successful write. The file is
// the project's only one, or the one chosen with open_dbml; every path stays
// inside the project directory, links resolved.
import { existsSync, readdirSync, realpathSync, statSync, type Dirent } from "node:fs";
import { basename, dirname, isAbsolute, join, relative, resolve, sep } from "node:path";
import { parseSidecar, serializeSidecar, type Sidecar } from "../../dbml";
import { defaultSidecar } from "../../dbml/sidecar";
import { objectSchema, stringSchema } from "../toolSchemas";
import { assistantTools, createAiWorkspace, executeAssistantTool, type AiWorkspace, type ToolResult } from "../tools";
import { dbmlErrors } from "./dbmlErrors";
import { readNoFollow, replaceFile } from "./files";
import { failure, type McpTool, type ToolSet } from "./toolSet";

const OPEN_TOOL = "open_dbml";
/** How deep below the project directory the only DBML file is looked for. */
const SEARCH_DEPTH = 3;
/** Folders never searched: tools' own stores and dependencies. */
const SKIPPED_FOLDERS = new Set(["node_modules"]);
const DBML_NAME = /\.dbml$/i;

const openTool: McpTool = {
  name: OPEN_TOOL,
  description:
    "Choose the project's DBML file that the other tools read and edit: a path relative to the project directory, ending in .dbml. Its Quarvel sidecar is the .quarvel.json file of the same name beside it. Needed only when the project holds several .dbml files, or to start a new one (the first write creates it).",
  inputSchema: objectSchema({ path: stringSchema }),
};

/** The sidecar beside a DBML file: its name up to the last dot, then ".quarvel.json", as the application names it. */
export function sidecarPathOf(dbml: string): string {
  const name = basename(dbml);
  const dot = name.lastIndexOf(".");
  return join(dirname(dbml), `${dot > 0 ? name.slice(0, dot) : name}.quarvel.json`);
}

/** The project directory: Claude Code's, else the one the server was started in. */
export function projectRoot(env: NodeJS.ProcessEnv = process.env): string {
  const given = env.CLAUDE_PROJECT_DIR;
  const dir = given && isAbsolute(given) && existsSync(given) && statSync(given).isDirectory() ? given : process.cwd();
  return realpathSync(dir);
}

class ToolFailure extends Error {}

interface Loaded {
  text: string;
  sidecarText: string | null;
  sidecar: Sidecar;
  workspace: AiWorkspace;
}

export function projectTools(root: string): ToolSet {
  const inside = (path: string) => path === root || path.startsWith(root + sep);
  const shown = (path: string) => relative(root, path) || ".";
  let chosen: string | null = null;
  let last: Loaded | null = null;

  /** The real path of a project file, which need not exist yet; refused when it lies outside. */
  function confined(path: string): string {
    const real = existsSync(path) ? realpathSync(path) : join(realpathSync(dirname(path)), basename(path));
    if (!inside(real)) throw new ToolFailure(`${shown(path)} lies outside the project directory`);
    return real;
  }

  function candidates(): string[] {
    const found: string[] = [];
    const walk = (dir: string, depth: number) => {
      let entries: Dirent[];
      try {
        entries = readdirSync(dir, { withFileTypes: true });
      } catch {
        return;
      }
      entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      for (const entry of entries) {
        if (entry.isFile() && DBML_NAME.test(entry.name)) found.push(join(dir, entry.name));
        else if (entry.isDirectory() && depth > 0 && !entry.name.startsWith(".") && !SKIPPED_FOLDERS.has(entry.name))
          walk(join(dir, entry.name), depth - 1);
      }
    };
    walk(root, SEARCH_DEPTH);
    return found;
  }

  function documentPath(): string {
    if (chosen) return chosen;
    const found = candidates();
    if (found.length === 1) return (chosen = confined(found[0]));
    if (found.length === 0)
      throw new ToolFailure(
        `No .dbml file in the project directory ${root}. Call ${OPEN_TOOL} with the path of a new one (such as schema.dbml) to start it.`,
      );
    throw new ToolFailure(
      `The project holds several .dbml files: ${found.map(shown).join(", ")}. Call ${OPEN_TOOL} with the one to work on.`,
    );
  }

  function load(): Loaded {
    const dbml = confined(documentPath());
    const text = existsSync(dbml) ? readNoFollow(dbml) : "";
    const sidecarPath = confined(sidecarPathOf(dbml));
    const sidecarText = existsSync(sidecarPath) ? readNoFollow(sidecarPath) : null;
    // Unchanged on disk since the last call: the same workspace, which remembers its placements.
    if (last && last.text === text && last.sidecarText === sidecarText) return last;
    let sidecar: Sidecar;
    try {
      sidecar = sidecarText === null ? defaultSidecar() : parseSidecar(sidecarText);
    } catch (error) {
      throw new ToolFailure(`${shown(sidecarPath)} is no valid Quarvel sidecar: ${(error as Error).message}`);
    }
    const errors = dbmlErrors(text);
    if (errors.length > 0)
      throw new ToolFailure(`${shown(dbml)} is not valid DBML; fix it first:\n${errors.join("\n")}`);
    const workspace = createAiWorkspace(text, sidecar, { dialect: "postgres", lint: sidecar.lint });
    return (last = { text, sidecarText, sidecar, workspace });
  }

  /** Saves what the call changed: the DBML first, the sidecar only when it changed. */
  function save(loaded: Loaded): void {
    const after = loaded.workspace.after;
    const dbml = confined(documentPath());
    let sidecarText = loaded.sidecarText;
    if (after.text !== loaded.text) replaceFile(dbml, after.text);
    if (JSON.stringify(after.sidecar) !== JSON.stringify(loaded.sidecar)) {
      sidecarText = serializeSidecar(
        after.sidecar,
        loaded.workspace.schema.tables.map((t) => t.id),
      );
      replaceFile(confined(sidecarPathOf(dbml)), sidecarText);
    }
    last = { text: after.text, sidecarText, sidecar: after.sidecar, workspace: loaded.workspace };
  }

  function open(input: unknown): ToolResult {
    const path = (input as { path?: unknown } | null)?.path;
    if (typeof path !== "string" || path.trim() === "" || !DBML_NAME.test(path))
      return failure("path must name a .dbml file, relative to the project directory");
    if (isAbsolute(path)) return failure("path must be relative to the project directory");
    const target = confined(resolve(root, path));
    if (existsSync(target) && !statSync(target).isFile()) return failure(`${shown(target)} is not a file`);
    chosen = target;
    last = null;
    const { workspace } = load();
    return {
      ok: true,
      content: JSON.stringify({
        file: shown(target),
        exists: existsSync(target),
        tables: workspace.schema.tables.length,
      }),
    };
  }

  return {
    instructions: `These tools read and edit a DBML file of the project in ${root} and its Quarvel sidecar (.quarvel.json) directly: every successful write is saved at once. A write that would leave invalid DBML is refused and changes nothing. Start with get_overview; when the project holds several .dbml files, choose one with ${OPEN_TOOL} first.`,
    tools: [
      ...assistantTools.map((t) => ({ name: t.name, description: t.description, inputSchema: t.input_schema })),
      openTool,
    ],
    call(name, input) {
      try {
        if (name === OPEN_TOOL) return open(input);
        const loaded = load();
        const result = executeAssistantTool(loaded.workspace, name, input);
        save(loaded);
        return result;
      } catch (error) {
        if (error instanceof ToolFailure) return failure(error.message);
        if ((error as NodeJS.ErrnoException).code) return failure((error as Error).message);
        throw error;
      }
    },
  };
}
