// Picks the session for the provider and turns a failed run into one error event.
import { createAnthropicSession } from "./anthropicSession";
import { isCliProvider } from "./cli";
import { createCliSession } from "./cliSession";
import { aiErrorText } from "./errors";
import { createOpenAiSession } from "./openAiSession";
import type { AssistantSession } from "./session";
import type { AiSettings } from "./settings";
import type { AiWorkspace } from "./workspace";

export function createAssistantSession(workspace: AiWorkspace, settings: AiSettings): AssistantSession {
  const session = isCliProvider(settings.provider)
    ? createCliSession(workspace)
    : settings.provider === "anthropic"
      ? createAnthropicSession(workspace)
      : createOpenAiSession(workspace);
  return {
    get reusable() {
      return session.reusable;
    },
    rebase: (next, note) => session.rebase(next, note),
    async run(turn, current) {
      try {
        return await session.run(turn, current);
      } catch (error) {
        turn.onEvent({ type: "error", text: turn.signal.aborted ? "中断しました" : aiErrorText(error) });
        throw error;
      }
    },
  };
}
