import { describe, expect, it } from "vitest";
import { defaultSidecar } from "../dbml/sidecar";
import type { Diagnostic } from "../dbml";
import {
  anthropicTools,
  assistantSystemPrompt,
  assistantTools,
  executeAssistantTool,
  limitDiagnostics,
  openAiTools,
  RESULT_LIMIT_BYTES,
  toolInputValidators,
  truncateText,
} from "./tools";
import { createAiWorkspace, type AiWorkspace } from "./workspace";

function workspace(text: string): AiWorkspace {
  return createAiWorkspace(text, defaultSidecar(), { dialect: "postgres", lint: { naming: "off", disable: [] } });
}

function call(ws: AiWorkspace, name: string, input: unknown) {
  const result = executeAssistantTool(ws, name, input);
  return { ok: result.ok, value: JSON.parse(result.content) as Record<string, unknown> & { error?: string } };
}

/** `count` tables named by `name(i)`, each with `columns` int columns, the first a primary key. */
function manyTables(count: number, name: (i: number) => string, columns = 1): string {
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    const cols = Array.from({ length: columns }, (_, c) => `  c${c} int${c === 0 ? " [pk]" : ""}`);
    out.push(`Table ${name(i)} {\n${cols.join("\n")}\n}\n`);
  }
  return out.join("\n");
}

const SHOP = `Table customers {
  id bigint [pk]
  Note: 'People who buy'
}

Table orders {
  id bigint [pk]
  customer_id bigint [not null, ref: > customers.id]
}

Table order_items {
  order_id bigint
  line int
  indexes {
    (order_id, line) [pk]
  }
}

Ref: order_items.order_id > orders.id

TableGroup sales {
  orders
  order_items
}
`;

describe("the tool table", () => {
  it("offers the seven tools in order, and the prompt names the product three times in plain ASCII", () => {
    expect(assistantTools.map((t) => t.name)).toEqual([
      "get_overview",
      "get_tables",
      "search",
      "apply_ops",
      "edit_dbml",
      "write_dbml",
      "run_lint",
    ]);
    expect(assistantSystemPrompt).toHaveLength(11_254);
    expect(assistantSystemPrompt).toMatch(/^[\x20-\x7e\n]*$/);
    expect(assistantSystemPrompt.match(/Quarvel/g)).toHaveLength(3);
  });

  it("gives the providers schemas without limits, keeping the program's own", () => {
    const applyOps = anthropicTools.find((t) => t.name === "apply_ops")!;
    const text = JSON.stringify(applyOps.input_schema);
    expect(text).not.toMatch(/"(minItems|maxItems|minimum)"/);
    expect(JSON.stringify(assistantTools[3].input_schema)).toContain('"maxItems":2');
    expect(anthropicTools.map((t) => [t.strict, t.eager_input_streaming, t.input_schema.type])).toEqual([
      ...Array(3).fill([true, true, "object"]),
      [false, true, "object"],
      ...Array(3).fill([true, true, "object"]),
    ]);
    expect(
      openAiTools.every((t) => t.type === "function" && t.strict && !JSON.stringify(t.parameters).includes("minimum")),
    ).toBe(true);
  });

  it.each<[string, unknown, boolean]>([
    ["get_overview", { offset: null }, true],
    ["get_overview", { offset: 3 }, true],
    ["get_overview", { offset: -1 }, false],
    ["get_overview", {}, false],
    ["get_tables", { names: ["a"], offset: 0 }, true],
    ["get_tables", { names: ["a"], offset: 0, extra: 1 }, false],
    ["search", { query: "x" }, true],
    ["run_lint", {}, true],
    ["run_lint", { all: true }, false],
    ["apply_ops", { ops: [{ type: "addTable", name: "t" }] }, true],
    ["apply_ops", { ops: [{ type: "addTable", name: "t", schema: "s", position: [1, 2] }] }, true],
    ["apply_ops", { ops: [{ type: "addTable", name: "t", position: [1, 2, 3] }] }, false],
    [
      "apply_ops",
      { ops: [{ type: "updateColumn", table: "t", column: "c", patch: { default: { kind: "number", value: "1" } } }] },
      true,
    ],
    ["apply_ops", { ops: [{ type: "updateColumn", table: "t", column: "c", patch: { colour: "red" } }] }, false],
    [
      "apply_ops",
      {
        ops: [
          { type: "addIndex", table: "t", index: { parts: [{ column: "a" }], unique: true, pk: false, name: "i" } },
        ],
      },
      true,
    ],
    ["apply_ops", { ops: [{ type: "foo", table: "t" }] }, false],
    ["edit_dbml", { old_string: "a", new_string: "b" }, true],
    ["write_dbml", { text: 1 }, false],
    ["no_such_tool", {}, false],
  ])("validates %s %j as %s", (name, input, valid) => {
    const validator = toolInputValidators.get(name);
    expect(validator ? validator(input) : false).toBe(valid);
  });
});

describe("input checking in executeAssistantTool", () => {
  const ws = workspace(SHOP);
  const computed = Object.defineProperty({}, "offset", { get: () => 0, enumerable: true });
  const holey = { names: [, "orders"], offset: null }; // eslint-disable-line no-sparse-arrays
  const extra = Object.assign(["orders"], { note: "x" });
  const cyclic: Record<string, unknown> = { offset: null };
  cyclic.self = cyclic;

  it.each<[string, string, unknown, string]>([
    ["an unknown tool", "drop_everything", {}, "Unknown tool: drop_everything"],
    ["a long unknown name", "x".repeat(200), {}, `Unknown tool: ${"x".repeat(160)}…`],
    ["a class instance", "get_overview", new Date(0), "Input must contain only plain objects and arrays"],
    ["a function value", "search", { query: () => "x" }, "Input must contain only plain objects and arrays"],
    ["a cycle", "get_overview", cyclic, "Input must not contain cycles"],
    ["a computed member", "get_overview", computed, "Input must contain only enumerable own data properties"],
    ["an array with a hole", "get_tables", holey, "Input arrays must not contain holes or extra properties"],
    [
      "an array with a named member",
      "get_tables",
      { names: extra, offset: null },
      "Input arrays must not contain extra properties",
    ],
    [
      "an op no shape has",
      "apply_ops",
      { ops: [{ type: "foo", table: "t" }] },
      "input.ops[0]: does not match an allowed shape (input.ops[0].type: expected one of deleteTable)",
    ],
    [
      "a position of three numbers",
      "apply_ops",
      { ops: [{ type: "addTable", name: "t", position: [1, 2, 3] }] },
      "input.ops[0]: does not match an allowed shape (input.ops[0].position: allows at most 2 items)",
    ],
    ["a missing key", "get_tables", { names: [] }, "input.offset: required"],
    ["an unknown key", "search", { query: "a", limit: 3 }, "input.limit: unknown property"],
    [
      "a negative offset",
      "get_overview",
      { offset: -1 },
      "input.offset: does not match an allowed shape (input.offset: must be at least 0)",
    ],
    [
      "a fractional offset",
      "get_overview",
      { offset: 1.5 },
      "input.offset: does not match an allowed shape (input.offset: expected safe integer)",
    ],
    ["a string for an array", "get_tables", { names: "orders", offset: null }, "input.names: expected array"],
    [
      "a non-finite number",
      "apply_ops",
      { ops: [{ type: "moveColumn", table: "t", column: "c", to: Infinity }] },
      "input.ops[0]: does not match an allowed shape (input.ops[0].to: expected number)",
    ],
  ])("refuses %s", (_, name, input, error) => {
    expect(call(ws, name, input)).toEqual({ ok: false, value: { error } });
  });

  it("copies the input, so a later change to it cannot reach the workspace", () => {
    const ops = [{ type: "addTable", name: "later" }];
    expect(call(ws, "apply_ops", { ops }).ok).toBe(true);
    ops[0].name = "changed";
    expect(ws.schema.tables.map((t) => t.id)).toContain("later");
  });

  it("cuts an error to 1000 characters", () => {
    const result = call(workspace(SHOP), "get_tables", { names: ["n".repeat(2000)], offset: null });
    expect(result.value.error).toBe(`Table not found: ${"n".repeat(2000)}`.slice(0, 1000) + "…");
  });
});

describe("get_overview", () => {
  it("summarises tables with their keys and foreign keys, and the groups", () => {
    const { ok, value } = call(workspace(SHOP), "get_overview", { offset: null });
    expect(ok).toBe(true);
    expect(value).toEqual({
      dialect: "postgres",
      tableCount: 3,
      groups: [{ name: "sales", tables: ["orders", "order_items"] }],
      tables: [
        { name: "customers", columns: 1, pk: ["id"], fk: 0 },
        { name: "orders", columns: 2, pk: ["id"], fk: 1 },
        { name: "order_items", columns: 2, pk: ["order_id", "line"], fk: 1 },
      ],
      total: 3,
      returned: 3,
      omitted: 0,
      offset: 0,
      nextOffset: null,
    });
  });

  it.each<[number, Record<string, unknown>]>([
    [3, { tables: [], returned: 0, omitted: 3, offset: 3, nextOffset: null }],
    [1, { returned: 2, omitted: 1, offset: 1, nextOffset: null }],
    [4, { error: "offset exceeds the number of tables" }],
  ])("at offset %i answers %j", (offset, expected) => {
    expect(call(workspace(SHOP), "get_overview", { offset }).value).toMatchObject(expected);
  });

  it("pages a large schema within 60 KiB, every table exactly once", () => {
    const ws = workspace(manyTables(900, (i) => `table_with_a_rather_long_name_${i}`));
    const seen: string[] = [];
    let offset: number | null = 0;
    let pages = 0;
    while (offset !== null) {
      const result = executeAssistantTool(ws, "get_overview", { offset });
      expect(new TextEncoder().encode(result.content).length).toBeLessThanOrEqual(RESULT_LIMIT_BYTES);
      const page = JSON.parse(result.content);
      expect(page.omitted).toBe(900 - page.returned);
      seen.push(...page.tables.map((t: { name: string }) => t.name));
      offset = page.nextOffset;
      pages++;
    }
    expect(pages).toBeGreaterThan(1);
    expect(seen).toEqual(ws.schema.tables.map((t) => t.id));
  });

  it("fails when the groups alone pass the limit", () => {
    const names = Array.from({ length: 300 }, (_, i) => `t${i}_${"n".repeat(250)}`);
    const text = manyTables(300, (i) => names[i]) + `\nTableGroup all {\n${names.map((n) => `  ${n}`).join("\n")}\n}\n`;
    const ws = workspace(text);
    expect(call(ws, "get_overview", { offset: 0 }).value.error).toBe("Overview groups alone exceed 60 KiB");
  });
});

describe("get_tables", () => {
  it("answers the exact blocks in schema order, then the refs that touch them", () => {
    const { value } = call(workspace(SHOP), "get_tables", { names: ["order_items", "customers"], offset: null });
    expect(value).toMatchObject({ total: 4, returned: 4, omitted: 0, offset: 0, nextOffset: null });
    expect(value.tables).toEqual([
      { name: "customers", dbml: "Table customers {\n  id bigint [pk]\n  Note: 'People who buy'\n}" },
      { name: "order_items", dbml: expect.stringMatching(/^Table order_items \{[\s\S]*\}$/) },
    ]);
    expect(value.refs).toHaveLength(2);
    expect(value.refs).toContainEqual({
      from: { table: "orders", columns: ["customer_id"] },
      to: { table: "customers", columns: ["id"] },
      cardinality: "n-1",
      inline: true,
      id: expect.any(String),
      dbml: "ref: > customers.id",
    });
    expect(value.refs).toContainEqual({
      id: expect.any(String),
      from: { table: "order_items", columns: ["order_id"] },
      to: { table: "orders", columns: ["id"] },
      cardinality: "n-1",
      inline: false,
      dbml: "Ref: order_items.order_id > orders.id",
    });
  });

  it("names every missing table", () => {
    expect(call(workspace(SHOP), "get_tables", { names: ["nope", "orders", "gone"], offset: null }).value).toEqual({
      error: "Table not found: nope, gone",
    });
  });

  it("cuts an oversized block into ordered chunks that join to the exact block", () => {
    const columns = Array.from({ length: 2500 }, (_, i) => `  column_number_${i} int // comment ${i}`).join("\n");
    const text = `Table big {\n  id int [pk]\n${columns}\n}\n`;
    const ws = workspace(text);
    const chunks: { dbml: string; part: number; parts: number }[] = [];
    let offset: number | null = null;
    do {
      const page = call(ws, "get_tables", { names: ["big"], offset }).value as {
        tables: typeof chunks;
        nextOffset: number | null;
      };
      chunks.push(...page.tables);
      offset = page.nextOffset;
    } while (offset !== null);
    expect(chunks.length).toBe(Math.ceil((text.length - 1) / 4096));
    expect(chunks.every((c, i) => c.part === i && c.parts === chunks.length)).toBe(true);
    expect(chunks.map((c) => c.dbml).join("")).toBe(text.slice(0, -1));
  });

  it("fails beyond the end of the sequence", () => {
    expect(call(workspace(SHOP), "get_tables", { names: ["orders"], offset: 4 }).value).toEqual({
      error: "offset exceeds the number of entries",
    });
  });
});

describe("search", () => {
  it("finds names, types and notes case-insensitively and quotes them as written", () => {
    const { value } = call(workspace(SHOP), "search", { query: "ID" });
    expect(value.matches).toContainEqual({
      table: "orders",
      column: "customer_id",
      field: "name",
      value: "customer_id",
    });
    expect(call(workspace(SHOP), "search", { query: "who" }).value.matches).toEqual([
      { table: "customers", field: "note", value: "People who buy" },
    ]);
  });

  it("keeps 40 characters before the match and cuts the excerpt to 240", () => {
    const note = "a".repeat(100) + "needle" + "b".repeat(400);
    const ws = workspace(`Table t {\n  id int [pk]\n  Note: '${note}'\n}\n`);
    const [match] = call(ws, "search", { query: "NEEDLE" }).value.matches as { value: string }[];
    expect(match.value).toBe(truncateText(note.slice(60), 240));
  });

  it("returns the first 50 matches and counts the rest", () => {
    const { value } = call(workspace(manyTables(30, (i) => `t${i}`, 2)), "search", { query: "c" });
    expect(value).toMatchObject({ total: 60, omitted: 10 });
    expect(value.matches).toHaveLength(50);
  });

  it("refuses a query of blanks", () => {
    expect(call(workspace(SHOP), "search", { query: "   " }).value).toEqual({ error: "query must not be empty" });
  });
});

describe("writes and lint through the tools", () => {
  it("answers a write with its limited lint delta", () => {
    const ws = workspace(SHOP);
    const { ok, value } = call(ws, "apply_ops", {
      ops: [
        { type: "addTable", name: "audit" },
        { type: "deleteColumn", table: "audit", column: "id" },
      ],
    });
    expect(ok).toBe(true);
    expect(value).toEqual({
      ok: true,
      introduced: { total: 1, items: [expect.objectContaining({ code: "QVL001", table: "audit" })], omitted: 0 },
      resolved: { total: 0, items: [], omitted: 0 },
    });
  });

  it("answers a refused write with its error and limited diagnostics", () => {
    const { ok, value } = call(workspace(SHOP), "write_dbml", { text: "Table {" });
    expect(ok).toBe(false);
    expect(value).toMatchObject({
      ok: false,
      error: "This edit would produce invalid DBML",
      diagnostics: { omitted: 0 },
    });
  });

  it("limits diagnostics to 50 items of 400 characters", () => {
    const list: Diagnostic[] = Array.from({ length: 60 }, (_, i) => ({
      code: "QVL001",
      severity: "warning",
      message: `${i}`.padEnd(500, "x"),
    }));
    const limited = limitDiagnostics(list);
    expect(limited.total).toBe(60);
    expect(limited.omitted).toBe(10);
    expect(limited.items).toHaveLength(50);
    expect(limited.items[0].message).toBe("0".padEnd(400, "x") + "…");
  });

  it("replaces a result over 60 KiB by a truncation notice", () => {
    const ws = workspace(manyTables(60, (i) => `t${i}_${"n".repeat(1500)}`).replace(/ \[pk\]/g, ""));
    expect(call(ws, "run_lint", {})).toEqual({
      ok: true,
      value: { truncated: true, message: "Result exceeds 60 KiB. Request fewer tables or use a more specific search." },
    });
  });

  it("adds the given extra diagnostics after the workspace's lint", () => {
    const extra: Diagnostic = { code: "QVL011", severity: "warning", message: "customers.email: pii-column" };
    const result = executeAssistantTool(workspace(SHOP), "run_lint", {}, { extraLint: [extra] });
    expect(JSON.parse(result.content).items.at(-1)).toEqual(extra);
  });
});
