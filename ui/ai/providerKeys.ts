// The providers' API keys in the keychain: read afresh whenever one is
// needed, never kept. Apart from the providers' clients, so that whoever only
// asks whether a key is stored does not load them.
import { invoke } from "../platform/bridge";

export type ApiProvider = "anthropic" | "openai";

/** What a request without a stored key fails with, and what the panel says before one is sent. */
export const MISSING_KEY = "API キーを設定してください";

/** The stored key, or null when there is none (nothing, or an empty text). */
export async function storedProviderKey(provider: ApiProvider): Promise<string | null> {
  const key = await invoke<string | null>("ai_key_get", { provider });
  return key == null || key === "" ? null : key;
}

export async function hasProviderKey(provider: ApiProvider): Promise<boolean> {
  return (await storedProviderKey(provider)) !== null;
}
