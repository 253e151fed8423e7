// The MCP server's tools in a user's project, on real files in a temporary
// directory: the file they work on, what they read back after an outside
// edit, and what they write.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { editedFileProblem } from "./editCheck";
import { projectTools, sidecarPathOf } from "./project";

let root = "";
beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), "quarvel-project-"));
});
afterEach(() => rmSync(root, { recursive: true, force: true }));

const write = (path: string, text: string) => {
  mkdirSync(join(root, path, ".."), { recursive: true });
  writeFileSync(join(root, path), text);
};
const read = (path: string) => readFileSync(join(root, path), "utf8");
const call = (tools: ReturnType<typeof projectTools>, name: string, input: unknown = {}) => {
  const result = tools.call(name, input);
  return { ok: result.ok, value: JSON.parse(result.content) as Record<string, unknown> };
};
const USERS = "Table users {\n  id integer [pk]\n}\n";

describe("the project's tools", () => {
  it("work on the project's only DBML file, ignoring dependencies and hidden folders", () => {
    write("schema/main.dbml", USERS);
    write("node_modules/pkg/x.dbml", "Table x {\n}\n");
    write(".git/y.dbml", "Table y {\n}\n");
    const tools = projectTools(root);
    expect(call(tools, "get_overview", { offset: null }).value).toMatchObject({ tableCount: 1 });
  });

  it("read the file anew after an outside edit, and name the errors of one that does not parse", () => {
    write("shop.dbml", USERS);
    const tools = projectTools(root);
    expect(call(tools, "search", { query: "users" }).ok).toBe(true);
    write("shop.dbml", USERS + "Table orders {\n  id bigint [pk]\n}\n");
    expect(call(tools, "get_overview", { offset: null }).value).toMatchObject({ tableCount: 2 });

    write("shop.dbml", "Table users {\n  id integer [pk\n}\n");
    const broken = call(tools, "apply_ops", { ops: [{ type: "addTable", name: "orders" }] });
    expect(broken.ok).toBe(false);
    expect(broken.value.error).toMatch(/^shop\.dbml is not valid DBML; fix it first:\nline 3: /);
    expect(read("shop.dbml")).toBe("Table users {\n  id integer [pk\n}\n");
  });

  it("start a new file chosen with open_dbml, written at the first write and readable by its owner only", () => {
    write("old.dbml", USERS);
    write("other.dbml", USERS);
    const tools = projectTools(root);
    expect(call(tools, "run_lint").value.error).toBe(
      "The project holds several .dbml files: old.dbml, other.dbml. Call open_dbml with the one to work on.",
    );
    expect(call(tools, "open_dbml", { path: "new.dbml" }).value).toEqual({
      file: "new.dbml",
      exists: false,
      tables: 0,
    });
    expect(call(tools, "open_dbml", { path: "notes.txt" }).ok).toBe(false);
    expect(call(tools, "write_dbml", { text: USERS }).ok).toBe(true);
    expect(read("new.dbml")).toBe(USERS);
    expect(statSync(join(root, "new.dbml")).mode & 0o777).toBe(0o600);
    expect(JSON.parse(read("new.quarvel.json")).tables).toEqual({ users: [0, 0] });
  });
});

describe("the check after an edit", () => {
  it.each<[string, string, string, RegExp | null]>([
    ["valid DBML", "a.dbml", USERS, null],
    [
      "DBML that does not parse",
      "a.dbml",
      "Table users {\n  id integer [pk\n}\n",
      /^a\.dbml is no longer valid DBML:\nline 3: /,
    ],
    ["a valid sidecar", "a.quarvel.json", '{"version":1,"tables":{"users":[0,0]}}', null],
    [
      "a sidecar of another version",
      "a.quarvel.json",
      '{"version":2}',
      /^a\.quarvel\.json is no longer a valid Quarvel sidecar: Unsupported/,
    ],
    ["a sidecar that is no JSON", "a.quarvel.json", "{", /^a\.quarvel\.json is no longer a valid Quarvel sidecar: /],
    ["any other file", "a.txt", "Table {", null],
  ])("reports %s as it should", (_, name, text, problem) => {
    write(name, text);
    const found = editedFileProblem(join(root, name), name);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toMatch(problem);
  });
});

it("names a sidecar as the application does", () => {
  expect(sidecarPathOf("/p/shop.dbml")).toBe("/p/shop.quarvel.json");
  expect(sidecarPathOf("/p/my.schema.DBML")).toBe("/p/my.schema.quarvel.json");
});
