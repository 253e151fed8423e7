// The schema assistant's seven tools: their table, the two provider forms of
// it, the check of a call's input, and their execution against an AI
// workspace with paging and size limits. Bundled for node with the MCP server
// script, so it imports nothing of the page beyond the DBML language.
import { z } from "zod";
import { childSide, type Diagnostic, type EditOp } from "../dbml";
import { assistantSystemPrompt } from "./systemPrompt";
import {
  applyOpsInputSchema,
  arraySchema,
  objectSchema,
  offsetSchema,
  parseToolInput,
  stringSchema,
  stripSchemaLimits,
  type JsonSchema,
} from "./toolSchemas";
import type { AiWorkspace, WorkspaceResult } from "./workspace";

export { assistantSystemPrompt };
export { parseToolInput, schemaError, stripSchemaLimits } from "./toolSchemas";
export { createAiWorkspace } from "./workspace";
export type { AiWorkspace, Snapshot, WorkspaceOptions, WorkspaceResult } from "./workspace";

export type AssistantToolName =
  "get_overview" | "get_tables" | "search" | "apply_ops" | "edit_dbml" | "write_dbml" | "run_lint";

export interface AssistantTool {
  name: AssistantToolName;
  description: string;
  input_schema: JsonSchema;
}

export interface ToolResult {
  ok: boolean;
  /** Always JSON text. */
  content: string;
}

export const assistantTools: readonly AssistantTool[] = [
  {
    name: "get_overview",
    description:
      "Read dialect, tableCount, groups and table summaries (column count, primary key, foreign key count), within 60 KiB. Start here. Set offset to null or 0 for the first page, then use nextOffset until null without edits between pages. total/returned/omitted count tables (omitted includes earlier pages); dialect, tableCount and groups appear on every page.",
    input_schema: objectSchema({ offset: offsetSchema }),
  },
  {
    name: "get_tables",
    description:
      "Read exact table DBML (with comments) followed by incoming/outgoing refs, within 60 KiB. Use qualified table IDs. Set offset to null or 0 for the first page, then repeat the same names with nextOffset until null, without edits between pages. total/returned/omitted count sequence entries (omitted includes earlier pages). Oversized table blocks use ordered part/parts chunks; concatenate their dbml to recover the exact block.",
    input_schema: objectSchema({ names: arraySchema(stringSchema), offset: offsetSchema }),
  },
  {
    name: "search",
    description: "Search table and column names, notes and column types, case-insensitively. Returns up to 50 matches.",
    input_schema: objectSchema({ query: stringSchema }),
  },
  {
    name: "apply_ops",
    description:
      "Apply P3 structured edits as one atomic batch. Renames update references and sidecar entries. Optional fields must be omitted to leave them unchanged; null clears nullable fields. New table positions are automatic (position is ignored). Returns introduced/resolved lint problems.",
    input_schema: applyOpsInputSchema,
  },
  {
    name: "edit_dbml",
    description:
      "Replace one exact, unique DBML snippet. Use for edits not supported by apply_ops; use apply_ops for renames. Rejects zero or multiple matches and invalid DBML. Returns introduced/resolved lint problems.",
    input_schema: objectSchema({ old_string: stringSchema, new_string: stringSchema }),
  },
  {
    name: "write_dbml",
    description:
      "Replace the whole document, only when empty or the user explicitly requested rebuilding it. Invalid DBML is rejected. Returns introduced/resolved lint problems.",
    input_schema: objectSchema({ text: stringSchema }),
  },
  {
    name: "run_lint",
    description:
      "Read the current lint report, respecting the workspace dialect and lint settings. Large reports include totals and an omitted count.",
    input_schema: objectSchema({}),
  },
];

const toolsByName = new Map<string, AssistantTool>(assistantTools.map((t) => [t.name, t]));

export const anthropicTools = assistantTools.map((t) => ({
  name: t.name,
  description: t.description,
  input_schema: { ...stripSchemaLimits(t.input_schema), type: "object" as const },
  strict: t.name !== "apply_ops",
  eager_input_streaming: true,
}));

export const openAiTools = assistantTools.map((t) => ({
  type: "function" as const,
  name: t.name,
  description: t.description,
  parameters: stripSchemaLimits(t.input_schema),
  strict: true,
}));

/** Tool name → whether an input matches that tool's schema, limits included. */
export const toolInputValidators: ReadonlyMap<string, (input: unknown) => boolean> = new Map(
  assistantTools.map((t) => {
    const validator = z.fromJSONSchema(t.input_schema as Parameters<typeof z.fromJSONSchema>[0]);
    return [t.name, (input: unknown) => validator.safeParse(input).success] as const;
  }),
);

// ---- limits ----

/** 60 KiB: the most any tool answers, and the page size of the reading tools. */
export const RESULT_LIMIT_BYTES = 61_440;
const TABLE_ENTRY_LIMIT_BYTES = 49_152;
const CHUNK_CHARS = 4_096;
const DIAGNOSTIC_ITEMS = 50;
const DIAGNOSTIC_MESSAGE_CHARS = 400;
const SEARCH_MATCHES = 50;
const SEARCH_LEAD_CHARS = 40;
const SEARCH_VALUE_CHARS = 240;
const ERROR_CHARS = 1_000;
const COUNTER_SLACK_BYTES = 64;
const TRUNCATED_MESSAGE = "Result exceeds 60 KiB. Request fewer tables or use a more specific search.";

const encoder = new TextEncoder();
const jsonBytes = (value: unknown) => encoder.encode(JSON.stringify(value)).length;

export function truncateText(text: string, max = 160): string {
  return text.length > max ? text.slice(0, max) + "…" : text;
}

export interface LimitedDiagnostics {
  total: number;
  items: Diagnostic[];
  omitted: number;
}

export function limitDiagnostics(list: readonly Diagnostic[]): LimitedDiagnostics {
  return {
    total: list.length,
    items: list
      .slice(0, DIAGNOSTIC_ITEMS)
      .map((d) => ({ ...d, message: truncateText(d.message, DIAGNOSTIC_MESSAGE_CHARS) })),
    omitted: Math.max(0, list.length - DIAGNOSTIC_ITEMS),
  };
}

export function limitWriteResult(result: WorkspaceResult): Record<string, unknown> {
  if (result.ok)
    return { ok: true, introduced: limitDiagnostics(result.introduced), resolved: limitDiagnostics(result.resolved) };
  const out: Record<string, unknown> = { ok: false, error: result.error };
  if (result.diagnostics) out.diagnostics = limitDiagnostics(result.diagnostics);
  return out;
}

// ---- paging ----

interface Page {
  returned: number;
  omitted: number;
  nextOffset: number | null;
}

/** Fills the page from `offset` until the next entry would pass 60 KiB; throws `tooBig` when none fits. */
function fillPage<T, P extends Page>(
  page: P,
  entries: readonly T[],
  offset: number,
  add: (page: P, entry: T) => unknown,
  remove: (page: P) => void,
  tooBig: string,
): P {
  // Measuring the whole page after every entry is quadratic; an upper bound
  // (entry, comma, and room for the counters' digits) spares most of it.
  let bound = jsonBytes(page) + COUNTER_SLACK_BYTES;
  for (let i = offset; i < entries.length; i++) {
    const added = add(page, entries[i]);
    page.returned += 1;
    page.omitted -= 1;
    page.nextOffset = i + 1 < entries.length ? i + 1 : null;
    bound += jsonBytes(added) + 1;
    if (bound > RESULT_LIMIT_BYTES && jsonBytes(page) > RESULT_LIMIT_BYTES) {
      remove(page);
      page.returned -= 1;
      page.omitted += 1;
      page.nextOffset = i;
      if (page.returned === 0) throw new Error(tooBig);
      break;
    }
  }
  return page;
}

// ---- the tools ----

function getOverview(workspace: AiWorkspace, input: { offset: number | null }): unknown {
  const schema = workspace.schema;
  const fk = new Map<string, number>();
  for (const ref of schema.refs) {
    const side = childSide(ref);
    if (side === null) continue;
    const table = ref[side].table;
    fk.set(table, (fk.get(table) ?? 0) + 1);
  }
  const summaries = schema.tables.map((t) => ({
    name: t.id,
    columns: t.columns.length,
    pk: [
      ...t.columns.filter((c) => c.pk).map((c) => c.name),
      ...t.indexes.filter((i) => i.pk).flatMap((i) => i.parts.map((p) => ("column" in p ? p.column : p.expression))),
    ],
    fk: fk.get(t.id) ?? 0,
  }));
  const offset = input.offset ?? 0;
  if (offset > summaries.length) throw new Error("offset exceeds the number of tables");
  const page = {
    dialect: workspace.dialect,
    tableCount: summaries.length,
    groups: schema.groups.map((g) => ({ name: g.name, tables: g.tables })),
    tables: [] as unknown[],
    total: summaries.length,
    returned: 0,
    omitted: summaries.length,
    offset,
    nextOffset: null as number | null,
  };
  if (jsonBytes(page) > RESULT_LIMIT_BYTES) throw new Error("Overview groups alone exceed 60 KiB");
  return fillPage(
    page,
    summaries,
    offset,
    (p, s) => (p.tables.push(s), s),
    (p) => p.tables.pop(),
    "A table summary with overview groups exceeds 60 KiB",
  );
}

type TablesEntry = { kind: "table"; value: Record<string, unknown> } | { kind: "ref"; value: Record<string, unknown> };

function getTables(workspace: AiWorkspace, input: { names: string[]; offset: number | null }): unknown {
  const schema = workspace.schema;
  const text = workspace.after.text;
  const ids = new Set(schema.tables.map((t) => t.id));
  const missing = [...new Set(input.names.filter((n) => !ids.has(n)))];
  if (missing.length > 0) throw new Error(`Table not found: ${missing.join(", ")}`);
  const wanted = new Set(input.names);
  const sequence: TablesEntry[] = [];
  for (const t of schema.tables) {
    if (!wanted.has(t.id)) continue;
    const dbml = t.src ? text.slice(t.src.block.from, t.src.block.to) : "";
    const entry = { name: t.id, dbml };
    if (jsonBytes(entry) <= TABLE_ENTRY_LIMIT_BYTES) {
      sequence.push({ kind: "table", value: entry });
      continue;
    }
    const parts = Math.ceil(dbml.length / CHUNK_CHARS);
    for (let part = 0; part < parts; part++)
      sequence.push({
        kind: "table",
        value: { name: t.id, dbml: dbml.slice(part * CHUNK_CHARS, (part + 1) * CHUNK_CHARS), part, parts },
      });
  }
  for (const r of schema.refs) {
    if (!wanted.has(r.from.table) && !wanted.has(r.to.table)) continue;
    sequence.push({
      kind: "ref",
      value: {
        id: r.id,
        from: r.from,
        to: r.to,
        cardinality: r.cardinality,
        inline: r.inline,
        dbml: r.src ? text.slice(r.src.span.from, r.src.span.to) : "",
      },
    });
  }
  const offset = input.offset ?? 0;
  if (offset > sequence.length) throw new Error("offset exceeds the number of entries");
  const page = {
    tables: [] as unknown[],
    refs: [] as unknown[],
    total: sequence.length,
    returned: 0,
    omitted: sequence.length,
    offset,
    nextOffset: null as number | null,
  };
  return fillPage(
    page,
    sequence,
    offset,
    (p, e) => ((e.kind === "table" ? p.tables : p.refs).push(e.value), e.value),
    (p) => {
      // The entry just added is the last of one of the two lists; tables all come before refs.
      if (p.refs.length > 0) p.refs.pop();
      else p.tables.pop();
    },
    "A get_tables entry exceeds 60 KiB even after source chunking",
  );
}

function search(workspace: AiWorkspace, input: { query: string }): unknown {
  if (input.query.trim() === "") throw new Error("query must not be empty");
  const query = input.query.toLowerCase();
  const matches: Record<string, unknown>[] = [];
  let total = 0;
  const test = (table: string, column: string | undefined, field: string, value: string | undefined) => {
    if (value === undefined) return;
    const at = value.toLowerCase().indexOf(query);
    if (at < 0) return;
    total += 1;
    if (matches.length >= SEARCH_MATCHES) return;
    const match: Record<string, unknown> = { table };
    if (column !== undefined) match.column = column;
    match.field = field;
    match.value = truncateText(value.slice(Math.max(0, at - SEARCH_LEAD_CHARS)), SEARCH_VALUE_CHARS);
    matches.push(match);
  };
  for (const t of workspace.schema.tables) {
    test(t.id, undefined, "name", t.id);
    test(t.id, undefined, "note", t.note);
    for (const c of t.columns) {
      test(t.id, c.name, "name", c.name);
      test(t.id, c.name, "type", c.type.raw);
      test(t.id, c.name, "note", c.note);
    }
  }
  return { matches, total, omitted: total - matches.length };
}

export interface ToolOptions {
  /** Diagnostics that run_lint reports after the workspace's own lint. */
  extraLint?: readonly Diagnostic[];
}

function run(workspace: AiWorkspace, name: AssistantToolName, input: Record<string, unknown>, options: ToolOptions) {
  switch (name) {
    case "get_overview":
      return { ok: true, value: getOverview(workspace, input as { offset: number | null }) };
    case "get_tables":
      return { ok: true, value: getTables(workspace, input as { names: string[]; offset: number | null }) };
    case "search":
      return { ok: true, value: search(workspace, input as { query: string }) };
    case "run_lint":
      return { ok: true, value: limitDiagnostics([...workspace.runLint(), ...(options.extraLint ?? [])]) };
    case "apply_ops":
    case "edit_dbml":
    case "write_dbml": {
      const result =
        name === "apply_ops"
          ? workspace.applyOps(input.ops as EditOp[])
          : name === "edit_dbml"
            ? workspace.editDbml(input.old_string as string, input.new_string as string)
            : workspace.writeDbml(input.text as string);
      return { ok: result.ok, value: limitWriteResult(result) };
    }
  }
}

/** Runs one tool call on the workspace; every failure is answered, never thrown. */
export function executeAssistantTool(
  workspace: AiWorkspace,
  name: string,
  input: unknown,
  options: ToolOptions = {},
): ToolResult {
  try {
    const tool = toolsByName.get(name);
    if (!tool)
      return { ok: false, content: JSON.stringify({ error: `Unknown tool: ${truncateText(String(name), 160)}` }) };
    const checked = parseToolInput(tool.input_schema, input) as Record<string, unknown>;
    const { ok, value } = run(workspace, tool.name, checked, options);
    const content = JSON.stringify(value);
    if (encoder.encode(content).length > RESULT_LIMIT_BYTES)
      return { ok, content: JSON.stringify({ truncated: true, message: TRUNCATED_MESSAGE }) };
    return { ok, content };
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    return { ok: false, content: JSON.stringify({ error: truncateText(message, ERROR_CHARS) }) };
  }
}
