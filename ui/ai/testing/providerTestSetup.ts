// One fake provider server and the shared fake core for a test file, started
// before its tests and stopped after them; the core answers provider keys
// from a map the tests may change at any time.
import { afterAll, beforeAll } from "vitest";
import { bridgeForTests } from "../../platform/bridge";
import { fakeCore, type FakeCore } from "../../platform/fakeCore";
import { setProviderHttpFetch } from "../providers";
import { FakeProviderServer } from "./fakeProviders";

export interface FakeProviders {
  server: FakeProviderServer;
  /** Provider id → stored key. */
  keys: Map<string, string>;
  core: () => FakeCore;
}

export function startFakeProviders(): FakeProviders {
  const server = new FakeProviderServer();
  const keys = new Map<string, string>();
  let core: FakeCore | null = null;
  beforeAll(async () => {
    await server.start();
    setProviderHttpFetch(server.fetch());
    core = fakeCore();
    core.reply("ai_key_get", (args: Record<string, unknown>) => keys.get(args.provider as string) ?? null);
    core.reply("plugin:event|listen", null);
  });
  afterAll(async () => {
    bridgeForTests.setTransport(null);
    await server.stop();
  });
  return { server, keys, core: () => core! };
}
