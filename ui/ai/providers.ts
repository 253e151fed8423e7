// The provider API clients: keys read from the keychain for every request,
// requests sent through the core's HTTP fetch proxy, no retries of their own.
import Anthropic from "@anthropic-ai/sdk";
import OpenAI from "openai";
import { proxyFetch } from "../platform/httpFetch";
import { aiErrorText } from "./errors";
import { MISSING_KEY, storedProviderKey, type ApiProvider } from "./providerKeys";

export type { ApiProvider } from "./providerKeys";

/** A standard fetch that also takes the proxy's redirect limit. */
export type HttpFetch = (
  input: string | URL | Request,
  init?: RequestInit & { maxRedirections?: number },
) => Promise<Response>;

/** How long a key check waits for the model list. */
export const KEY_CHECK_TIMEOUT_MS = 15_000;
/** How long one model request may take, streaming included. */
export const PROVIDER_REQUEST_TIMEOUT_MS = 10 * 60_000;

// The page itself reaches no network: the core carries the requests.
let httpFetch: HttpFetch = proxyFetch;

/** Where provider requests go: the core's proxy, or a loopback server in unit tests. */
export function setProviderHttpFetch(fetch: HttpFetch): void {
  httpFetch = fetch;
}

export async function readProviderKey(provider: ApiProvider): Promise<string> {
  const key = await storedProviderKey(provider);
  if (key === null) throw new Error(MISSING_KEY);
  return key;
}

/** A fetch for the provider clients: the key read anew and set for every request, redirects refused. */
export function providerFetch(provider: ApiProvider): HttpFetch {
  return async (input, init) => {
    const headers = new Headers(input instanceof Request ? input.headers : undefined);
    new Headers(init?.headers).forEach((value, name) => headers.set(name, value));
    const key = await readProviderKey(provider);
    if (provider === "anthropic") headers.set("x-api-key", key);
    else headers.set("authorization", `Bearer ${key}`);
    return httpFetch(input, { ...init, headers, redirect: "error", maxRedirections: 0 });
  };
}

/** A new client's options: the key (a missing one fails here), the provider fetch, no retries of its own. */
async function clientOptions(provider: ApiProvider) {
  return {
    apiKey: await readProviderKey(provider),
    fetch: providerFetch(provider) as typeof fetch,
    dangerouslyAllowBrowser: true,
    maxRetries: 0,
    timeout: PROVIDER_REQUEST_TIMEOUT_MS,
  };
}

export async function createAnthropicClient(): Promise<Anthropic> {
  return new Anthropic(await clientOptions("anthropic"));
}

export async function createOpenAiClient(): Promise<OpenAI> {
  return new OpenAI(await clientOptions("openai"));
}

export async function listOpenAiModels(signal: AbortSignal): Promise<string[]> {
  const client = await createOpenAiClient();
  const page = await client.models.list({ signal });
  return page.data.map((m) => m.id).sort();
}

/** Lists the provider's models with the stored key and says what came of it. */
export async function checkProviderKey(provider: ApiProvider, signal: AbortSignal): Promise<string> {
  try {
    const options = { signal, timeout: KEY_CHECK_TIMEOUT_MS };
    const count =
      provider === "anthropic"
        ? (await (await createAnthropicClient()).models.list({}, options)).data.length
        : (await (await createOpenAiClient()).models.list(options)).data.length;
    return `接続できました（利用可能なモデル ${count} 件）`;
  } catch (error) {
    return aiErrorText(error, true);
  }
}

export function normalizeKey(text: string): string {
  return text.replace(/[\r\n]/g, "").trim();
}

const KEY_PREFIXES: Readonly<Record<ApiProvider, { vendor: string; prefix: string }>> = {
  anthropic: { vendor: "Anthropic", prefix: "sk-ant-" },
  openai: { vendor: "OpenAI", prefix: "sk-" },
};

export function keyPrefixWarning(provider: ApiProvider, key: string): string {
  const normalized = normalizeKey(key);
  const { vendor, prefix } = KEY_PREFIXES[provider];
  if (normalized === "" || normalized.startsWith(prefix)) return "";
  return `${vendor} の API キーではない可能性があります（${vendor} のキーは ${prefix} で始まります）`;
}
