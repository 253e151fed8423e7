// @vitest-environment happy-dom
import { beforeAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { bridgeForTests } from "../platform/bridge";
import { fakeCore } from "../platform/fakeCore";
import type { UpdateHandle } from "../platform/updater";
import { UpdateDialog, updateDialogForTests, updateOffer } from "./UpdateDialog";

// The dialog's markup loads after start-up in the page.
beforeAll(() => updateOffer.load());

const CHECK = "plugin:updater|check";
const INSTALL = "plugin:updater|download_and_install";
const CLOSE = "plugin:resources|close";
const RESTART = "plugin:process|restart";

interface Held {
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** The core behind the bridge: the updater's calls wait until the test answers them. */
function heldCore() {
  const core = fakeCore();
  const held = new Map<string, Held[]>();
  for (const cmd of [CHECK, INSTALL, CLOSE, RESTART])
    core.reply(
      cmd,
      (args: Record<string, unknown>) =>
        new Promise((resolve, reject) => held.set(cmd, [...(held.get(cmd) ?? []), { args, resolve, reject }])),
    );
  core.reply("plugin:event|listen", null);
  const waitForCall = (cmd: string) =>
    waitFor(() => expect(held.get(cmd)?.length).toBeGreaterThan(0)).then(() => held.get(cmd)![0]!);
  /** Settles the oldest call of the command, once it has been made. */
  const settle = async (cmd: string, ok: boolean, value: unknown) => {
    await waitForCall(cmd);
    const call = held.get(cmd)!.shift()!;
    await act(async () => (ok ? call.resolve(value) : call.reject(value)));
  };
  return {
    calls: (cmd: string) => core.calls.filter((c) => c.cmd === cmd),
    waitForCall,
    answer: (cmd: string, value: unknown) => settle(cmd, true, value),
    reject: (cmd: string, value: unknown) => settle(cmd, false, value),
  };
}

const handle = (rid: number, version = "0.3.0", body: string | null = "- **Faster** diagrams"): UpdateHandle => ({
  rid,
  currentVersion: "0.2.0",
  version,
  date: "2025-01-02T03:04:05Z",
  body,
  rawJson: {},
});

type Core = ReturnType<typeof heldCore>;
let core: Core;

/** Mounts the dialog; `install` decides whether the unsaved-changes check passes. */
function mount(install: "run" | "cancel" = "run") {
  const onInstall = vi.fn(async (run: () => Promise<void>) => {
    if (install === "run") await run();
  });
  const view = render(<UpdateDialog onInstall={onInstall} />);
  return { onInstall, view };
}

const title = () => document.getElementById("update-title")?.textContent ?? null;
const buttons = () => screen.queryAllByRole("button", { hidden: true }).map((b) => b.textContent);
const status = () => screen.queryByRole("status", { hidden: true })?.textContent ?? null;
const downloading = () => screen.getByText(/^ダウンロード中: /).textContent;
const menu = (id: string) => act(async () => bridgeForTests.emit("menu-action", id));
const escape = () =>
  act(async () => {
    screen.getByRole("dialog", { hidden: true }).dispatchEvent(new Event("cancel", { cancelable: true }));
  });

/**
 * The dialog once it is open: an offer shows after its notes' renderer has
 * loaded.
 */
const openDialog = () =>
  waitFor(() => {
    const dialog = screen.getByRole("dialog", { hidden: true }) as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    return dialog;
  });

/** Mounts, and lets the automatic check find `found` (or nothing); waits for an offer to show unless told it won't. */
async function mounted(found: UpdateHandle | null, install: "run" | "cancel" = "run", shows = found !== null) {
  const m = mount(install);
  await core.answer(CHECK, found);
  if (shows) await openDialog();
  return m;
}

/** Starts the install of the offered update, up to the download call; answers its channel's name. */
async function startInstall(): Promise<string> {
  fireEvent.click(screen.getByText("今すぐ更新"));
  const call = await core.waitForCall(INSTALL);
  return call.args.onEvent as string;
}
const progress = (channel: string, event: unknown) => act(async () => bridgeForTests.emit(channel, event));

beforeEach(() => {
  core = heldCore();
  updateDialogForTests.forgetDismissed();
});
afterEach(() => {
  cleanup();
  bridgeForTests.setTransport(null);
});

describe("UpdateDialog checks", () => {
  it("checks once on mount with the 30-second limit and stays hidden without news", async () => {
    await mounted(null);
    expect(core.calls(CHECK).map((c) => c.args)).toEqual([{ timeout: 30000 }]);
    expect(screen.queryByRole("dialog", { hidden: true })).toBeNull();
  });

  it("offers a newer version with its notes as a modal dialog", async () => {
    await mounted(handle(1));
    const dialog = await openDialog();
    expect(dialog.getAttribute("aria-labelledby")).toBe("update-title");
    expect(title()).toBe("Quarvel 0.3.0 があります");
    expect(dialog.querySelector(".modal-body strong")?.textContent).toBe("Faster");
    expect(buttons()).toEqual(["あとで", "今すぐ更新"]);
  });

  it.each([
    ["a failed automatic check is silent", false, null],
    ["a failed manual check says why", true, "更新の確認に失敗しました: network down"],
  ])("%s", async (_name, manual, shown) => {
    mount();
    if (manual) {
      await core.answer(CHECK, null);
      await menu("check-updates");
    }
    await core.reject(CHECK, "network down");
    expect(status()).toBe(shown);
  });

  it("ignores every menu action but check-updates", async () => {
    await mounted(null);
    await menu("quit");
    await menu("check-updates");
    expect(core.calls(CHECK)).toHaveLength(2);
  });
});

describe("UpdateDialog edge cases", () => {
  const cases: [string, () => Promise<void>][] = [
    [
      "after あとで an automatic check of the same page skips that version, a manual one offers it again",
      async () => {
        const first = await mounted(handle(1));
        fireEvent.click(screen.getByText("あとで"));
        await core.answer(CLOSE, null);
        expect(core.calls(CLOSE).map((c) => c.args)).toEqual([{ rid: 1 }]);
        expect(screen.queryByRole("dialog", { hidden: true })).toBeNull();
        first.view.unmount();

        await mounted(handle(2), "run", false);
        await core.answer(CLOSE, null);
        expect(core.calls(CLOSE).map((c) => c.args.rid)).toEqual([1, 2]);
        expect(screen.queryByRole("dialog", { hidden: true })).toBeNull();

        await menu("check-updates");
        await core.answer(CHECK, handle(3));
        await openDialog();
        expect(title()).toBe("Quarvel 0.3.0 があります");
      },
    ],
    [
      "a manual check while an update is offered does nothing",
      async () => {
        await mounted(handle(1));
        await menu("check-updates");
        expect(core.calls(CHECK)).toHaveLength(1);
      },
    ],
    [
      "a manual check without a newer version says 最新です under アップデート with one button",
      async () => {
        await mounted(null);
        await menu("check-updates");
        await core.answer(CHECK, null);
        expect(title()).toBe("アップデート");
        expect(status()).toBe("最新です");
        expect(buttons()).toEqual(["閉じる"]);
        fireEvent.click(screen.getByText("閉じる"));
        await waitFor(() => expect(screen.queryByRole("dialog", { hidden: true })).toBeNull());
      },
    ],
    [
      "a server that announces no size shows 不明 and an indeterminate bar",
      async () => {
        await mounted(handle(1));
        const channel = await startInstall();
        await progress(channel, { event: "Started", data: {} });
        await progress(channel, { event: "Progress", data: { chunkLength: 1500 } });
        expect(downloading()).toBe("ダウンロード中: 1,500 / 不明 bytes");
        const bar = screen.getByLabelText("更新のダウンロード", { selector: "progress" });
        expect(bar.hasAttribute("value")).toBe(false);
      },
    ],
    [
      "Escape during a download does nothing",
      async () => {
        await mounted(handle(1));
        await startInstall();
        await escape();
        expect(core.calls(CLOSE)).toHaveLength(0);
        expect(title()).toBe("Quarvel 0.3.0 があります");
        expect(screen.getByText("あとで").hasAttribute("disabled")).toBe(true);
        expect(screen.getByText("今すぐ更新").hasAttribute("disabled")).toBe(true);
      },
    ],
  ];
  it.each(cases)("%s", async (_name, run) => run());
});

describe("UpdateDialog installs", () => {
  it("shows the download, verifies, installs and restarts", async () => {
    const { onInstall } = await mounted(handle(7));
    const channel = await startInstall();
    expect(onInstall).toHaveBeenCalledTimes(1);
    expect(core.calls(INSTALL)[0]!.args).toEqual({ rid: 7, onEvent: channel });
    expect(downloading()).toBe("ダウンロード中: 0 / 不明 bytes");

    await progress(channel, { event: "Started", data: { contentLength: 4096 } });
    await progress(channel, { event: "Progress", data: { chunkLength: 1024 } });
    await progress(channel, { event: "Progress", data: { chunkLength: 2048 } });
    expect(downloading()).toBe("ダウンロード中: 3,072 / 4,096 bytes");
    const bar = screen.getByLabelText("更新のダウンロード", { selector: "progress" }) as HTMLProgressElement;
    expect([bar.getAttribute("max"), bar.getAttribute("value")]).toEqual(["4096", "3072"]);

    await progress(channel, { event: "Progress", data: { chunkLength: 1024 } });
    await progress(channel, { event: "Finished" });
    expect(status()).toBe("署名を検証して更新を適用しています…");

    await core.answer(INSTALL, null);
    await core.waitForCall(RESTART);
    expect(status()).toBe("更新が完了しました。再起動しています…");
    // Events after the call has ended reach nobody.
    await progress(channel, { event: "Progress", data: { chunkLength: 1 } });
    expect(downloading()).toBe("ダウンロード中: 4,096 / 4,096 bytes");
  });

  it("shows a failure, drops the offer and releases it; a later manual check offers it again", async () => {
    await mounted(handle(7));
    await startInstall();
    await core.reject(INSTALL, "The update's signature does not match the downloaded file");
    await core.answer(CLOSE, null);
    expect(core.calls(CLOSE).map((c) => c.args)).toEqual([{ rid: 7 }]);
    expect(title()).toBe("アップデート");
    expect(status()).toBe("更新に失敗しました: The update's signature does not match the downloaded file");
    expect(buttons()).toEqual(["閉じる"]);
    expect(screen.queryByLabelText("更新のダウンロード", { selector: "progress" })).toBeNull();

    await menu("check-updates");
    await core.answer(CHECK, handle(8));
    await openDialog();
    expect(title()).toBe("Quarvel 0.3.0 があります");
  });

  it("downloads nothing when the unsaved-changes check is cancelled", async () => {
    const { onInstall } = await mounted(handle(7), "cancel");
    fireEvent.click(screen.getByText("今すぐ更新"));
    await waitFor(() => expect(onInstall).toHaveBeenCalledTimes(1));
    expect(core.calls(INSTALL)).toHaveLength(0);
    expect(title()).toBe("Quarvel 0.3.0 があります");
    expect(screen.getByText("今すぐ更新").hasAttribute("disabled")).toBe(false);
  });

  it("shows a release that fails when the offer is put off", async () => {
    await mounted(handle(7));
    await escape();
    await core.reject(CLOSE, "No resource with id 7");
    expect(title()).toBe("アップデート");
    expect(status()).toBe("No resource with id 7");
  });
});
