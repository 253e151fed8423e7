// The judgement service's settings as the page holds them: whether the user
// has switched it on (kept in local storage), whether a key is stored (asked
// of the core; the key itself never reaches the page), and a revision that
// every change of either raises so that judgements begun before it are
// discarded.
import { create } from "zustand";
import { invoke } from "../../platform/bridge";

export const pelkLimits = Object.freeze({
  /** Estimated tokens per request. */
  inputTokens: 24000,
  /** Questions per request. */
  questions: 50,
  /** Tokens estimated per UTF-8 byte of JSON. */
  bytesToTokens: 0.55,
  /** Tokens added per question. */
  questionTokens: 70,
  /** Target tables offered per inferred reference. */
  fkCandidates: 15,
  /** Groups offered per table. */
  groupCandidates: 254,
  /** Confidence needed for an inferred reference. */
  fk: 0.7,
  /** Probability needed for the personal-data warning. */
  pii: 0.8,
  /** Score needed for the name/type mismatch warning. */
  mismatch: 1.5,
  /** Probability needed for the note/type contradiction warning. */
  contradiction: 0.8,
  /** Confidence at which the grouping dialog emphasises a group estimate. */
  group: 0.8,
  /** Probability needed for a shared-master suggestion. */
  master: 0.7,
  /** Distinct referencing tables that make a master candidate. */
  masterReferences: 3,
  /** Entries of the semantic lint cache. */
  cacheEntries: 20,
});

export const ENABLED_STORAGE_KEY = "quarvel.pelk.enabled";
export const KEY_STATUS_FAILED = "Pelk のキーを確認できません";

export interface PelkStoreState {
  enabled: boolean;
  hasKey: boolean;
  /** Raised by every change of the enable flag or the key. */
  revision: number;
  error: string;
  setEnabled(enabled: boolean): void;
  refreshKey(): Promise<void>;
  /** Forgets the key before it is changed, so that running judgements are discarded. */
  dropKey(): void;
  setError(error: string): void;
}

function storedEnabled(): boolean {
  try {
    return globalThis.localStorage?.getItem(ENABLED_STORAGE_KEY) === "true";
  } catch {
    return false;
  }
}

export const usePelkStore = create<PelkStoreState>((set, get) => ({
  enabled: storedEnabled(),
  hasKey: false,
  revision: 0,
  error: "",
  setEnabled(enabled) {
    let kept = enabled;
    try {
      globalThis.localStorage.setItem(ENABLED_STORAGE_KEY, enabled ? "true" : "false");
    } catch {
      // A flag that cannot be kept is not taken as consent.
      kept = false;
    }
    set({ enabled: kept, revision: get().revision + 1, error: "" });
  },
  async refreshKey() {
    try {
      const hasKey = (await invoke<boolean>("pelk_key_status")) === true;
      set({ hasKey, revision: get().revision + 1 });
    } catch {
      set({ hasKey: false, revision: get().revision + 1, error: KEY_STATUS_FAILED });
    }
  },
  dropKey() {
    set({ hasKey: false, revision: get().revision + 1 });
  },
  setError(error) {
    set({ error });
  },
}));

/** Whether the user has switched the service on and stored a key: the only state in which anything is sent. */
export function pelkReady(state: Pick<PelkStoreState, "enabled" | "hasKey"> = usePelkStore.getState()): boolean {
  return state.enabled && state.hasKey;
}
