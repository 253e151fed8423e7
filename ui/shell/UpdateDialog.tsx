// Offers a newer version found in the update manifest, and downloads,
// verifies, installs and restarts into it when asked. Checks once when it is
// mounted and again on every "check-updates" from the menu.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../platform/bridge";
import { errorText } from "../platform/errorText";
import { later, useLater } from "../platform/later";
import { checkForUpdate, closeResource, downloadAndInstall, restartApp, type UpdateHandle } from "../platform/updater";

interface Props {
  /** Gets the install function, to call once the unsaved-changes check has passed. */
  onInstall: (install: () => Promise<void>) => Promise<unknown>;
}

export interface Progress {
  downloaded: number;
  total?: number;
}

/** The dialog's own markup, fetched after start-up; nothing shows before a check has found something. */
export const updateOffer = later(() => import("./UpdateOffer"));

/** Versions the user put off, skipped by automatic checks for the life of the page. */
const dismissedVersions = new Set<string>();

export const updateDialogForTests = {
  forgetDismissed: () => dismissedVersions.clear(),
};

/** Checks for updates from start-up on; the dialog shows what a check found. */
export function UpdateDialog({ onInstall }: Props) {
  const [update, setUpdate] = useState<UpdateHandle | null>(null);
  const [notes, setNotes] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const offered = useRef<UpdateHandle | null>(null);
  const checking = useRef(false);
  const installing = useRef(false);
  const install = useRef(onInstall);
  install.current = onInstall;

  const offer = (next: UpdateHandle | null) => {
    offered.current = next;
    setUpdate(next);
  };

  const check = useCallback(async (manual: boolean) => {
    if (checking.current || installing.current || offered.current) return;
    checking.current = true;
    try {
      const found = await checkForUpdate();
      if (found && !manual && dismissedVersions.has(found.version)) {
        await closeResource(found.rid).catch(() => undefined);
      } else if (found) {
        // The Markdown renderer is loaded only when there are notes to show.
        setNotes(found.body ? (await import("../views/markdown")).renderMarkdown(found.body) : null);
        offer(found);
        setMessage(null);
      } else if (manual) {
        setMessage("最新です");
      }
    } catch (error) {
      if (manual) setMessage(`更新の確認に失敗しました: ${errorText(error)}`);
    } finally {
      checking.current = false;
    }
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => void check(false), 0);
    const stop = listen<string>("menu-action", (payload) => {
      if (payload === "check-updates") void check(true);
    });
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, [check]);

  const dismiss = async () => {
    if (installing.current) return;
    const current = offered.current;
    offered.current = null;
    let failure: string | null = null;
    if (current) {
      dismissedVersions.add(current.version);
      try {
        await closeResource(current.rid);
      } catch (error) {
        failure = errorText(error);
      }
    }
    setUpdate((shown) => (shown === current ? null : shown));
    setMessage(failure);
  };

  const downloadAndRestart = async (current: UpdateHandle) => {
    setMessage(null);
    let downloaded = 0;
    let total: number | undefined;
    setProgress({ downloaded });
    try {
      await downloadAndInstall(current.rid, (event) => {
        if (event.event === "Started") total = event.data.contentLength ?? undefined;
        if (event.event === "Progress") downloaded += event.data.chunkLength;
        setProgress({ downloaded, total });
        if (event.event === "Finished") setMessage("署名を検証して更新を適用しています…");
      });
      setMessage("更新が完了しました。再起動しています…");
      await restartApp();
    } catch (error) {
      setMessage(`更新に失敗しました: ${errorText(error)}`);
    } finally {
      setProgress(null);
      if (offered.current === current) offer(null);
      await closeResource(current.rid).catch(() => undefined);
    }
  };

  const startInstall = async () => {
    const current = offered.current;
    if (!current || installing.current) return;
    installing.current = true;
    try {
      await install.current(() => downloadAndRestart(current));
    } finally {
      installing.current = false;
    }
  };

  const shown = update !== null || message !== null || progress !== null;
  const offerCode = useLater(updateOffer, shown);
  if (!shown || !offerCode) return null;
  return (
    <offerCode.UpdateOffer
      update={update}
      notes={notes}
      message={message}
      progress={progress}
      onDismiss={() => void dismiss()}
      onInstall={() => void startInstall()}
    />
  );
}
