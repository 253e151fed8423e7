// The per-document state of the AI panel, kept in the tab store under "ai."
// keys so that a conversation survives switching tabs and is dropped when the
// document is reloaded from disk.
import { useTabUiState } from "../document/tabsStore";
import type { ConversationTurn } from "./conversation";
import type { AiProposal, AssistantSession, ImageAttachment } from "./session";
import { useAiSettingsStore, type AiProvider } from "./settings";
import type { AiWorkspace } from "./workspace";

/** A value the chat changes without drawing anew. */
export interface Holder<T> {
  current: T;
}

export function useChatState() {
  const [text, setText] = useTabUiState<string>("ai.text", "");
  const [images, setImages] = useTabUiState<ImageAttachment[]>("ai.images", () => []);
  const [turns, setTurns] = useTabUiState<ConversationTurn[]>("ai.turns", () => []);
  const [proposal, setProposal] = useTabUiState<AiProposal | null>("ai.proposal", null);
  const [error, setError] = useTabUiState<string>("ai.error", "");
  const [session] = useTabUiState<Holder<AssistantSession | null>>("ai.session", () => ({ current: null }));
  const [workspace] = useTabUiState<Holder<AiWorkspace | null>>("ai.workspace", () => ({ current: null }));
  const [pendingNote] = useTabUiState<Holder<string>>("ai.pendingNote", () => ({ current: "" }));
  const [sequence] = useTabUiState<Holder<number>>("ai.sequence", () => ({ current: 0 }));
  const [provider, setProvider] = useTabUiState<AiProvider>(
    "ai.provider",
    () => useAiSettingsStore.getState().settings.provider,
  );
  return {
    text,
    setText,
    images,
    setImages,
    turns,
    setTurns,
    proposal,
    setProposal,
    error,
    setError,
    session,
    workspace,
    pendingNote,
    sequence,
    provider,
    setProvider,
  };
}

export type ChatState = ReturnType<typeof useChatState>;
