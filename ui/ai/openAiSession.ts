// The agent loop over the OpenAI Responses API: stream the answer, run the
// function calls on the workspace, send their outputs back, until the model stops.
import OpenAI from "openai";
import type {
  Response,
  ResponseCreateParamsStreaming,
  ResponseFunctionToolCall,
  ResponseInputItem,
  ResponseStreamEvent,
} from "openai/resources/responses/responses";
import { createOpenAiClient } from "./providers";
import {
  NOT_EXECUTED,
  addUsage,
  callAssistantTool,
  throwIfAborted,
  userMessageText,
  type AiProposal,
  type AssistantSession,
  type AssistantTurn,
  type TokenUsage,
} from "./session";
import type { AiSettings } from "./settings";
import { assistantSystemPrompt, openAiTools } from "./tools";
import type { AiWorkspace } from "./workspace";

type FunctionCallOutput = ResponseInputItem.FunctionCallOutput;

const KEPT_ITEMS = new Set(["message", "reasoning", "function_call"]);

/** Whether the error says the model takes no reasoning summary. */
function refusesSummary(error: unknown): boolean {
  return (
    error instanceof OpenAI.BadRequestError &&
    error.code === "unsupported_parameter" &&
    (error.param === "reasoning" || error.param === "reasoning.summary")
  );
}

export function createOpenAiSession(initial: AiWorkspace): AssistantSession {
  let workspace = initial;
  const input: ResponseInputItem[] = [];
  let pending: FunctionCallOutput[] = [];
  let notes = "";
  const totals: TokenUsage = { input: 0, output: 0, cacheRead: 0, cacheCreation: 0 };
  const refusedSummary = new Set<string>();

  async function request(settings: AiSettings, turn: AssistantTurn): Promise<Response | "again"> {
    const client = await createOpenAiClient();
    turn.onEvent({ type: "attempt-start" });
    const summary = !refusedSummary.has(settings.model);
    const params: ResponseCreateParamsStreaming = {
      model: settings.model,
      instructions: assistantSystemPrompt,
      tools: openAiTools as ResponseCreateParamsStreaming["tools"],
      tool_choice: "auto",
      input,
      stream: true,
      store: false,
      include: ["reasoning.encrypted_content"],
      ...(summary ? { reasoning: { summary: "auto" } } : {}),
    };
    let stream: AsyncIterable<ResponseStreamEvent>;
    try {
      stream = await client.responses.create(params, { signal: turn.signal });
    } catch (error) {
      if (summary && refusesSummary(error)) {
        refusedSummary.add(settings.model);
        turn.onEvent({ type: "notice", text: "このモデルは reasoning 要約に対応していないため、要約なしで継続します" });
        return "again";
      }
      throw error;
    }
    let final: Response | null = null;
    for await (const event of stream) {
      throwIfAborted(turn.signal);
      switch (event.type) {
        case "response.output_text.delta":
          turn.onEvent({ type: "text", text: event.delta });
          break;
        case "response.reasoning_summary_text.delta":
          turn.onEvent({ type: "thinking", text: event.delta });
          break;
        case "response.output_item.added":
          if (event.item.type === "function_call")
            turn.onEvent({ type: "tool-start", id: event.item.call_id, name: event.item.name });
          break;
        case "error":
        case "response.failed":
          throw new Error("Response failed");
        case "response.completed":
        case "response.incomplete":
          final = event.response;
          break;
      }
    }
    if (!final) throw new Error("Stream ended before completion");
    return final;
  }

  return {
    get reusable() {
      const answered = new Set(
        [...input, ...pending].flatMap((item) => (item.type === "function_call_output" ? [item.call_id] : [])),
      );
      return input.every((item) => item.type !== "function_call" || answered.has(item.call_id));
    },

    rebase(next, note) {
      workspace = next;
      notes += `[${note}]\n`;
    },

    async run(turn, settings): Promise<AiProposal> {
      const text = userMessageText(notes, input.length === 0, workspace, turn.selectedTable, turn.text);
      input.push(...pending, {
        role: "user",
        content: [
          { type: "input_text", text },
          ...turn.images.map((image) => ({
            type: "input_image" as const,
            image_url: `data:${image.mediaType};base64,${image.data}`,
            detail: "auto" as const,
          })),
        ],
      });
      pending = [];
      notes = "";

      for (;;) {
        throwIfAborted(turn.signal);
        const answer = await request(settings, turn);
        if (answer === "again") continue;
        const u = answer.usage;
        if (u)
          turn.onEvent({
            type: "usage",
            usage: addUsage(
              totals,
              u.input_tokens,
              u.output_tokens,
              u.input_tokens_details?.cached_tokens,
              (u.input_tokens_details as { cache_write_tokens?: number } | undefined)?.cache_write_tokens,
            ),
          });
        if (answer.output.some((item) => !KEPT_ITEMS.has(item.type))) throw new Error("Unexpected response item");
        input.push(...(answer.output as ResponseInputItem[]));
        const calls = answer.output.filter((item): item is ResponseFunctionToolCall => item.type === "function_call");
        pending = calls.map((call) => ({ type: "function_call_output", call_id: call.call_id, output: NOT_EXECUTED }));

        if (answer.status === "incomplete") {
          turn.onEvent({ type: "notice", text: "応答が途中で終了したため、ツールは実行していません" });
          break;
        }
        const refused = answer.output.some(
          (item) => item.type === "message" && item.content.some((part) => part.type === "refusal"),
        );
        if (refused) {
          turn.onEvent({ type: "notice", text: "リクエストが拒否されました" });
          break;
        }
        if (calls.length === 0) break;

        for (const call of calls) {
          throwIfAborted(turn.signal);
          let args: unknown;
          try {
            args = JSON.parse(call.arguments);
          } catch {
            args = call.arguments;
          }
          const result = callAssistantTool(workspace, call.name, args);
          input.push({ type: "function_call_output", call_id: call.call_id, output: result.content });
          pending.shift();
          turn.onEvent({
            type: "tool-result",
            id: call.call_id,
            name: call.name,
            ok: result.ok,
            content: result.content,
          });
        }
      }
      return { before: workspace.before, after: workspace.after };
    },
  };
}
