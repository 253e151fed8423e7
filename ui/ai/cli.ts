// The page's side of a local AI tool run: one `ai_cli_run` call with its
// event channel and cancellation.
import { invoke, listen } from "../platform/bridge";

export const CLI_FAILURE = "ローカル CLI の処理に失敗しました";

/** A failure of the local tool whose message the panel shows as it is. */
export class CliError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CliError";
  }
}

export function isCliProvider(provider: string): boolean {
  return provider === "claude-code";
}

export interface CliRequest {
  prompt: string;
  systemPrompt: string;
  text: string;
  sidecar: unknown;
  resumeId?: string | null;
  refineGroups: boolean;
}

export interface CliReply {
  text: string;
  sidecar: unknown;
  resumeId: string | null;
  output: string;
}

/** A payload of the run's channel other than "ready": an assistant event. */
export type CliEvent = { type: string; [key: string]: unknown };

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

/** Runs the local tool once; an aborted signal always wins with its own reason. */
export async function runCli(
  request: CliRequest,
  signal: AbortSignal,
  onEvent: (event: CliEvent) => void,
): Promise<CliReply> {
  if (signal.aborted) throw abortReason(signal);
  const requestId = crypto.randomUUID();
  const cancel = () => {
    invoke("ai_cli_cancel", { requestId }).catch(() => undefined);
  };
  // Listening first: the core announces "ready" before anything else.
  const unlisten = listen<CliEvent>(`ai-cli-${requestId}`, (payload) => {
    if (payload?.type === "ready") {
      if (signal.aborted) cancel();
    } else if (!signal.aborted) onEvent(payload);
  });
  try {
    if (signal.aborted) throw abortReason(signal);
    signal.addEventListener("abort", cancel, { once: true });
    let reply: CliReply;
    try {
      reply = await invoke<CliReply>("ai_cli_run", { request: { requestId, ...request } });
    } catch (rejection) {
      if (signal.aborted) throw abortReason(signal);
      throw new CliError(typeof rejection === "string" ? rejection : CLI_FAILURE);
    }
    if (signal.aborted) throw abortReason(signal);
    return reply;
  } finally {
    signal.removeEventListener("abort", cancel);
    unlisten();
  }
}
