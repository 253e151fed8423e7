// One document's conversation with the schema assistant: settings, the
// conversation, the current proposal and the composer.
import { useCallback, useEffect, useRef, useState } from "react";
import { isStale, useDocumentStore } from "../document/documentStore";
import { invoke } from "../platform/bridge";
import { AiSettingsBlock, type CliStatusMap } from "./AiSettingsBlock";
import { useChatState } from "./chatState";
import { isCliProvider } from "./cli";
import { Composer } from "./Composer";
import { Conversation } from "./ConversationView";
import { usageLine } from "./conversation";
import { ProposalPreview } from "./ProposalPreview";
import { useAiSettingsStore } from "./settings";
import { hasProviderKey, MISSING_KEY, type ApiProvider } from "./providerKeys";
import { useConversation } from "./useConversation";

interface Props {
  documentId: number;
  open: boolean;
  onClose: () => void;
}

/**
 * Whether the chosen API provider has a key in the keychain, asked when the
 * panel opens or the provider changes and told by the key settings after they
 * store or delete one; null while unknown or for the local tool.
 */
function useKeyStored(provider: string, api: boolean, open: boolean) {
  const [known, setKnown] = useState<{ provider: string; stored: boolean } | null>(null);
  const asked = useRef(0);
  useEffect(() => {
    if (!api || !open) return;
    const mine = ++asked.current;
    hasProviderKey(provider as ApiProvider).then(
      (stored) => {
        if (asked.current === mine) setKnown({ provider, stored });
      },
      // A keychain that cannot answer leaves it unknown; a request says what failed.
      () => undefined,
    );
  }, [provider, api, open]);
  const told = useCallback(
    (stored: boolean) => {
      asked.current += 1;
      setKnown({ provider, stored });
    },
    [provider],
  );
  return [api && known?.provider === provider ? known.stored : null, told] as const;
}

export function AssistantChat({ documentId, open, onClose }: Props) {
  const chat = useChatState();
  const { running, send, accept, reject, abort, newConversation } = useConversation(chat, documentId);
  const settings = useAiSettingsStore((s) => s.settings);
  const stale = useDocumentStore(isStale);
  const selectedTable = useDocumentStore((s) => s.selectedTableId);
  const [cliStatus, setCliStatus] = useState<CliStatusMap | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [keyBusy, setKeyBusy] = useState(false);
  const keyField = useRef<HTMLInputElement | null>(null);
  const composer = useRef<HTMLTextAreaElement | null>(null);
  const cli = isCliProvider(settings.provider);
  const api = !cli && settings.provider !== "codex";
  const { setError, setProvider } = chat;
  const [keyStored, keyTold] = useKeyStored(settings.provider, api, open);
  // Said before a message is sent: the panel knows there is no key to send it with.
  const alert = chat.error !== "" ? chat.error : keyStored === false ? MISSING_KEY : "";

  useEffect(() => {
    let live = true;
    invoke<CliStatusMap>("ai_cli_status").then(
      (status) => live && setCliStatus(status),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  // A provider chosen elsewhere ends this conversation as a change here does.
  useEffect(() => {
    if (settings.provider === chat.provider) return;
    newConversation();
    setProvider(settings.provider);
  }, [settings.provider, chat.provider, newConversation, setProvider]);

  const openSettings = useCallback(() => {
    setSettingsOpen(true);
    requestAnimationFrame(() => keyField.current?.focus());
  }, []);

  const canSend =
    !stale &&
    !(cli && !cliStatus?.["claude-code"]?.available) &&
    !keyBusy &&
    !(api && settings.model.trim() === "") &&
    !(chat.text.trim() === "" && chat.images.length === 0);
  const usage = usageLine(chat.turns);

  return (
    <div className="ai-chat">
      <header className="ai-header">
        <h2>AI アシスタント</h2>
        <button type="button" disabled={running} onClick={newConversation}>
          新しい会話
        </button>
        <button type="button" aria-label="AI パネルを閉じる" onClick={onClose}>
          ×
        </button>
      </header>
      <AiSettingsBlock
        running={running}
        proposalShown={chat.proposal !== null}
        cliStatus={cliStatus}
        open={settingsOpen}
        onToggle={setSettingsOpen}
        keyField={keyField}
        onKeyBusy={setKeyBusy}
        onProviderChange={() => {
          newConversation();
          chat.setImages([]);
        }}
        onError={setError}
        onKeyStored={keyTold}
        panelOpen={open}
      />
      <Conversation turns={chat.turns} api={api} />
      {usage !== null && <p className="ai-usage">{usage}</p>}
      {alert !== "" && (
        <div className="ai-error" role="alert">
          <span>{alert}</span>
          <button type="button" onClick={openSettings}>
            設定を開く
          </button>
        </div>
      )}
      {chat.proposal && (
        <ProposalPreview proposal={chat.proposal}>
          <div className="ai-action-buttons">
            <button type="button" onClick={accept}>
              承認
            </button>
            <button type="button" onClick={reject}>
              却下
            </button>
            <button type="button" onClick={() => composer.current?.focus()}>
              続けて指示
            </button>
          </div>
        </ProposalPreview>
      )}
      <Composer
        text={chat.text}
        onText={chat.setText}
        images={chat.images}
        onImages={chat.setImages}
        onError={setError}
        selectedTable={selectedTable}
        cli={cli}
        running={running}
        canSend={canSend}
        onSend={() => void send()}
        onAbort={abort}
        field={composer}
      />
    </div>
  );
}
