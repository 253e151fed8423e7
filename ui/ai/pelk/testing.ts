import { afterAll, beforeAll, beforeEach } from "vitest";
import { bridgeForTests } from "../../platform/bridge";
import { fakeCore, type FakeCore } from "../../platform/fakeCore";
import { usePelkStore } from "./store";

/**
 * A fake core for the judgement-service tests, with the service switched on
 * and a key stored at the given settings revision before each test.
 */
export function pelkFakeCore(revision: number): { readonly core: FakeCore } {
  const fake = {} as { core: FakeCore };
  beforeAll(() => {
    fake.core = fakeCore();
  });
  afterAll(() => bridgeForTests.setTransport(null));
  beforeEach(() => {
    fake.core.calls.length = 0;
    usePelkStore.setState({ enabled: true, hasKey: true, revision, error: "" });
  });
  return fake;
}
