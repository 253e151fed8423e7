import { afterEach, describe, expect, it } from "vitest";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore } from "../platform/fakeCore";
import { connectionFailure, runConnectionAction, type ConnectionActionUi } from "./connectionAction";

const hostKey = { id: "quarvel-host-key-Ab3dE9", host: "bastion", port: 2222, fingerprints: ["SHA256:abc"] };

afterEach(() => bridgeForTests.setTransport(null));

describe("connectionFailure", () => {
  it.each<[string, unknown, string, boolean]>([
    [
      "a route failure",
      { kind: "Route", code: "Timeout", message: "Route connection timed out after 10 seconds" },
      "経路の失敗: Route connection timed out after 10 seconds",
      false,
    ],
    [
      "an unknown host key with its scan",
      { kind: "Route", code: "HostKeyUnknown", message: "SSH host key is not trusted", hostKey },
      "経路の失敗: SSH host key is not trusted",
      true,
    ],
    [
      "an unknown host key without a scan",
      { kind: "Route", code: "HostKeyUnknown", message: "No SSH key fingerprints returned" },
      "経路の失敗: No SSH key fingerprints returned",
      false,
    ],
    [
      "a host key on another code is never asked about",
      { kind: "Route", code: "HostKeyManualRequired", message: "Cannot safely retrieve this SSH host key.", hostKey },
      "経路の失敗: Cannot safely retrieve this SSH host key.",
      false,
    ],
    [
      "a malformed host key",
      { kind: "Route", code: "HostKeyUnknown", message: "m", hostKey: { id: "x", host: "h", port: "22" } },
      "経路の失敗: m",
      false,
    ],
    [
      "a database failure",
      { kind: "Auth", message: "Database authentication failed" },
      "DB・接続設定の失敗 (Auth): Database authentication failed",
      false,
    ],
    [
      "a profile that is gone",
      { kind: "NotFound", message: "Connection profile not found" },
      "DB・接続設定の失敗 (NotFound): Connection profile not found",
      false,
    ],
    ["a plain string", "invalid args `profile` for command `connection_save`", "接続操作に失敗しました", false],
    ["an exception", new Error("boom"), "接続操作に失敗しました", false],
    ["an object without a message", { kind: "Db" }, "接続操作に失敗しました", false],
    ["nothing", null, "接続操作に失敗しました", false],
  ])("%s", (_name, error, text, asks) => {
    const failure = connectionFailure(error);
    expect(failure.text).toBe(text);
    expect(failure.hostKey).toEqual(asks ? hostKey : null);
  });
});

describe("runConnectionAction", () => {
  function recorder() {
    const log: string[] = [];
    const ui: ConnectionActionUi = {
      setBusy: (busy) => log.push(`busy ${busy}`),
      setStatus: (text) => log.push(`status ${JSON.stringify(text)}`),
      setError: (text) => log.push(`error ${JSON.stringify(text)}`),
      challenge: (key) => log.push(`challenge ${key.id}`),
    };
    return { log, ui };
  }

  it("trusts the key before it runs the action again, and ends busy", async () => {
    const core = fakeCore();
    core.reply("ssh_trust_host_key", null);
    const { log, ui } = recorder();
    await runConnectionAction(
      async () => {
        log.push(`action after ${core.calls.map((c) => c.cmd).join(",")}`);
      },
      hostKey.id,
      ui,
    );
    expect(core.calls).toEqual([{ cmd: "ssh_trust_host_key", args: { challengeId: hostKey.id } }]);
    expect(log).toEqual(["busy true", 'error ""', 'status ""', "action after ssh_trust_host_key", "busy false"]);
  });

  it("does not run the action when the trust fails, and asks nothing new", async () => {
    const core = fakeCore();
    core.reply("ssh_trust_host_key", () => {
      throw {
        kind: "Route",
        code: "HostKeyUnknown",
        message: "SSH host key confirmation expired; test the connection again",
      };
    });
    const { log, ui } = recorder();
    await runConnectionAction(
      async () => {
        log.push("action");
      },
      hostKey.id,
      ui,
    );
    expect(log).toEqual([
      "busy true",
      'error ""',
      'status ""',
      'error "経路の失敗: SSH host key confirmation expired; test the connection again"',
      "busy false",
    ]);
  });

  it("keeps the failed action with the host key it failed on", async () => {
    const { log, ui } = recorder();
    let retry: unknown;
    const action = () => Promise.reject({ kind: "Route", code: "HostKeyUnknown", message: "untrusted", hostKey });
    await runConnectionAction(action, undefined, { ...ui, challenge: (_key, again) => (retry = again) });
    expect(retry).toBe(action);
    expect(log.at(-2)).toBe('error "経路の失敗: untrusted"');
  });
});
