// How the connection dialog runs what calls the core: one action at a time,
// with a failure turned into the dialog's error line, and an unknown SSH host
// key kept so that the user can approve it and the same action runs again.
import { sshTrustHostKey } from "./commands";
import type { HostKey } from "./profiles";

export type ConnectionAction = () => Promise<void>;

export interface ConnectionFailure {
  text: string;
  /** The key to ask about, when ssh refused an unknown host key that the core could scan. */
  hostKey: HostKey | null;
}

export interface ConnectionActionUi {
  setBusy: (busy: boolean) => void;
  setStatus: (text: string) => void;
  setError: (text: string) => void;
  /** Keeps the host key and the action that failed on it, for approval. */
  challenge: (hostKey: HostKey, retry: ConnectionAction) => void;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

function isHostKey(value: unknown): value is HostKey {
  return (
    isRecord(value) &&
    typeof value.id === "string" &&
    typeof value.host === "string" &&
    typeof value.port === "number" &&
    Array.isArray(value.fingerprints) &&
    value.fingerprints.every((f) => typeof f === "string")
  );
}

/** The error line for a rejection: a route failure, a core error, or anything else. */
export function connectionFailure(error: unknown): ConnectionFailure {
  if (isRecord(error) && error.kind === "Route") {
    const hostKey = error.code === "HostKeyUnknown" && isHostKey(error.hostKey) ? error.hostKey : null;
    return { text: `経路の失敗: ${String(error.message ?? "")}`, hostKey };
  }
  if (isRecord(error) && "kind" in error && "message" in error) {
    return { text: `DB・接続設定の失敗 (${String(error.kind)}): ${String(error.message)}`, hostKey: null };
  }
  return { text: "接続操作に失敗しました", hostKey: null };
}

/** Runs one action; with a challenge id the host key is trusted first. Never rejects. */
export async function runConnectionAction(
  action: ConnectionAction,
  challengeId: string | undefined,
  ui: ConnectionActionUi,
): Promise<void> {
  ui.setBusy(true);
  ui.setError("");
  ui.setStatus("");
  try {
    if (challengeId !== undefined) await sshTrustHostKey(challengeId);
    await action();
  } catch (error) {
    const failure = connectionFailure(error);
    ui.setError(failure.text);
    if (failure.hostKey) ui.challenge(failure.hostKey, action);
  } finally {
    ui.setBusy(false);
  }
}
