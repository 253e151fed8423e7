// The assistant session over the local AI tool: one tool run per turn, each
// sending the result of the previous one and resuming the tool's session,
// until a rebase sends the document again.
import { parseSidecar } from "../dbml";
import { runCli } from "./cli";
import type { AiProposal, AssistantEvent, AssistantSession } from "./session";
import { assistantSystemPrompt } from "./tools";
import { createAiWorkspace, type AiWorkspace, type Snapshot } from "./workspace";

export function createCliSession(initial: AiWorkspace): AssistantSession {
  let workspace = initial;
  let toSend: Snapshot = initial.before;
  let resumeId: string | null = null;
  let notes = "";

  return {
    reusable: true,

    rebase(next, note) {
      workspace = next;
      toSend = next.before;
      notes += `[${note}]\n`;
    },

    async run(turn): Promise<AiProposal> {
      turn.onEvent({ type: "attempt-start" });
      try {
        const reply = await runCli(
          {
            prompt: `${notes}Selected table: ${turn.selectedTable ?? "none"}\n${turn.text}`,
            systemPrompt: assistantSystemPrompt,
            text: toSend.text,
            sidecar: toSend.sidecar,
            resumeId,
            refineGroups: false,
          },
          turn.signal,
          (event) => turn.onEvent(event as AssistantEvent),
        );
        const sidecar = parseSidecar(JSON.stringify(reply.sidecar));
        const checked = createAiWorkspace(reply.text, sidecar, { dialect: workspace.dialect, lint: sidecar.lint });
        toSend = checked.before;
        resumeId = reply.resumeId;
        notes = "";
        return { before: workspace.before, after: checked.before };
      } catch (error) {
        resumeId = null;
        turn.onEvent({ type: "discard" });
        throw error;
      }
    },
  };
}
