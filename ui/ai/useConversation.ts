// The conversation's moves: send an instruction, rebase onto the document,
// accept or reject the proposal, start anew. Every write to the document goes
// through the store's acceptAiProposal, for the chat's own document only.
import { useCallback, useEffect, useRef, useState } from "react";
import { documentDialect, isStale, useDocumentStore } from "../document/documentStore";
import { createAssistantSession } from "./assistant";
import type { ChatState } from "./chatState";
import { isCliProvider } from "./cli";
import { appendEvent } from "./conversation";
import { aiErrorText } from "./errors";
import type { AssistantEvent } from "./session";
import { useAiSettingsStore } from "./settings";
import { createAiWorkspace, type Snapshot } from "./workspace";

export const NOTE_OUTSIDE_EDIT = "The document was edited outside this conversation since your last proposal.";
export const NOTE_ACCEPTED = "The previous proposal was accepted and applied to the document.";
export const NOTE_REJECTED = "The previous proposal was rejected; the document was not changed.";
const INVALID_DOCUMENT = "Cannot create a workspace from invalid DBML";
const ABORTED = "中断しました。提案は本体に反映されていません。";
const DOCUMENT_CHANGED = "本体が変更されています。提案を却下してから再実行してください。";

const sidecarText = (s: Snapshot["sidecar"]) => JSON.stringify(s);
const sameSnapshot = (a: Snapshot, b: Snapshot) =>
  a.text === b.text && sidecarText(a.sidecar) === sidecarText(b.sidecar);

export function useConversation(chat: ChatState, documentId: number) {
  const [running, setRunning] = useState(false);
  const runController = useRef<AbortController | null>(null);
  // Leaving the chat (another tab, a reload from disk) ends its run.
  useEffect(() => () => runController.current?.abort(), []);

  const { session, workspace, pendingNote, sequence, setTurns, setError, setProposal, setText, setImages } = chat;

  const rebase = useCallback(
    (note: string) => {
      pendingNote.current = [pendingNote.current, note].filter((n) => n !== "").join("\n");
      useDocumentStore.getState().parseText();
      const doc = useDocumentStore.getState();
      if (isStale(doc)) return;
      const next = createAiWorkspace(doc.text, doc.sidecar, {
        dialect: documentDialect(doc.lastGoodSchema),
        lint: doc.sidecar.lint,
      });
      workspace.current = next;
      session.current?.rebase(next, pendingNote.current);
      pendingNote.current = "";
    },
    [pendingNote, session, workspace],
  );

  const newConversation = useCallback(() => {
    session.current = null;
    workspace.current = null;
    pendingNote.current = "";
    sequence.current = 0;
    setTurns([]);
    setProposal(null);
    setError("");
  }, [session, workspace, pendingNote, sequence, setTurns, setProposal, setError]);

  const send = useCallback(async () => {
    const settings = { ...useAiSettingsStore.getState().settings };
    const { text, images } = chat;
    if (runController.current) return;
    if (!isCliProvider(settings.provider) && settings.model.trim() === "") return;
    if (text.trim() === "" && images.length === 0) return;

    const controller = new AbortController();
    runController.current = controller;
    setRunning(true);
    setError("");
    const turnId = (sequence.current += 1);
    setTurns((turns) => [...turns, { id: turnId, text, images, events: [] }]);
    setText("");
    setImages([]);
    setProposal(null);
    const onEvent = (event: AssistantEvent) => {
      if (useDocumentStore.getState().documentId !== documentId) return;
      setTurns((turns) => turns.map((t) => (t.id === turnId ? { ...t, events: appendEvent(t.events, event) } : t)));
    };
    try {
      const doc = useDocumentStore.getState();
      const before = workspace.current?.before;
      if (session.current && (!before || !sameSnapshot(doc, before) || pendingNote.current !== ""))
        rebase(NOTE_OUTSIDE_EDIT);
      if (!session.current) {
        rebase("");
        if (!workspace.current) throw new Error(INVALID_DOCUMENT);
        session.current = createAssistantSession(workspace.current, settings);
      }
      if (isStale(useDocumentStore.getState())) throw new Error(INVALID_DOCUMENT);
      const result = await session.current.run(
        {
          text,
          images,
          selectedTable: useDocumentStore.getState().selectedTableId,
          signal: controller.signal,
          onEvent,
        },
        { ...useAiSettingsStore.getState().settings },
      );
      if (!sameSnapshot(result.before, result.after)) setProposal(result);
    } catch (error) {
      if (!controller.signal.aborted && session.current && !session.current.reusable) {
        session.current = null;
        workspace.current = null;
      }
      setError(controller.signal.aborted ? ABORTED : aiErrorText(error));
    } finally {
      runController.current = null;
      setRunning(false);
    }
  }, [
    chat,
    documentId,
    pendingNote,
    rebase,
    sequence,
    session,
    setError,
    setImages,
    setProposal,
    setText,
    setTurns,
    workspace,
  ]);

  const accept = useCallback(() => {
    const proposal = chat.proposal;
    if (!proposal) return;
    if (!useDocumentStore.getState().acceptAiProposal(proposal.before, proposal.after, documentId)) {
      setError(DOCUMENT_CHANGED);
      return;
    }
    setProposal(null);
    rebase(NOTE_ACCEPTED);
    setError("");
  }, [chat.proposal, documentId, rebase, setError, setProposal]);

  const reject = useCallback(() => {
    setProposal(null);
    rebase(NOTE_REJECTED);
    setError("");
  }, [rebase, setError, setProposal]);

  const abort = useCallback(() => runController.current?.abort(), []);

  return { running, send, accept, reject, abort, newConversation };
}
