// One conversation with a model that edits an AI workspace: the session
// interface shared by the two provider APIs and the local tool, the events a
// run reports, and the one door through which a model's tool calls pass.
import type { LintSettings } from "../dbml";
import type { AiSettings } from "./settings";
import { executeAssistantTool, toolInputValidators, type ToolResult } from "./tools";
import type { AiWorkspace, Snapshot } from "./workspace";
import { currentJudgementLint } from "./judgementLintSource";

export interface ImageAttachment {
  id: string;
  mediaType: string;
  /** Base64, without a data-URL prefix. */
  data: string;
}

export interface TokenUsage {
  input: number;
  output: number;
  cacheRead: number;
  cacheCreation: number;
  /** Known for the local tool only. */
  costUsd?: number | null;
}

export type AssistantEvent =
  | { type: "attempt-start" }
  | { type: "text"; text: string }
  | { type: "thinking"; text: string }
  | { type: "tool-start"; id: string; name: string }
  | { type: "tool-result"; id: string; name: string; ok: boolean; content: string }
  | { type: "notice"; text: string }
  | { type: "usage"; usage: TokenUsage }
  | { type: "discard" }
  | { type: "error"; text: string };

export interface AssistantTurn {
  text: string;
  images: ImageAttachment[];
  selectedTable: string | null;
  signal: AbortSignal;
  onEvent: (event: AssistantEvent) => void;
}

export interface AiProposal {
  before: Snapshot;
  after: Snapshot;
}

export interface AssistantSession {
  /** Whether the conversation may go on after a failed run. */
  readonly reusable: boolean;
  rebase(workspace: AiWorkspace, note: string): void;
  run(turn: AssistantTurn, settings: AiSettings): Promise<AiProposal>;
}

function sameLintSettings(a: LintSettings, b: LintSettings): boolean {
  return a.naming === b.naming && JSON.stringify(a.disable) === JSON.stringify(b.disable);
}

function invalidInput(input: unknown): ToolResult {
  let text: string;
  try {
    text = JSON.stringify(input) ?? String(input);
  } catch {
    text = String(input);
  }
  return { ok: false, content: JSON.stringify({ INVALID_JSON: text }) };
}

/** Runs one tool call of a model: refused unexecuted when its input does not fit the tool. */
export function callAssistantTool(workspace: AiWorkspace, name: string, input: unknown): ToolResult {
  const validate = toolInputValidators.get(name);
  if (!validate || !validate(input)) return invalidInput(input);
  if (name === "run_lint") {
    const judged = currentJudgementLint();
    if (judged && !judged.stale) {
      const after = workspace.after;
      if (after.text === judged.text && sameLintSettings(after.sidecar.lint, judged.lint))
        return executeAssistantTool(workspace, name, input, { extraLint: judged.semanticDiagnostics });
    }
  }
  return executeAssistantTool(workspace, name, input);
}

/** The text of a run's user message: pending notes, the overview on the first message, the selection and the instruction. */
export function userMessageText(
  notes: string,
  firstMessage: boolean,
  workspace: AiWorkspace,
  selectedTable: string | null,
  text: string,
): string {
  const overview = firstMessage
    ? `Schema overview: ${executeAssistantTool(workspace, "get_overview", { offset: null }).content}\n`
    : "";
  return `${notes}${overview}Selected table: ${selectedTable ?? "none"}\n${text}`;
}

export function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

export function throwIfAborted(signal: AbortSignal): void {
  if (signal.aborted) throw abortError(signal);
}

export const NOT_EXECUTED = "Not executed: the previous response stopped before safe tool execution.";

type Count = number | null | undefined;

/** Adds one answer's counts (missing ones as 0) to the totals and answers a copy. */
export function addUsage(
  totals: TokenUsage,
  input: Count,
  output: Count,
  cacheRead: Count,
  cacheCreation: Count,
): TokenUsage {
  totals.input += input ?? 0;
  totals.output += output ?? 0;
  totals.cacheRead += cacheRead ?? 0;
  totals.cacheCreation += cacheCreation ?? 0;
  return { ...totals };
}
