// Outside changes to open documents: one watch per file-backed tab, a check
// of every reported change against the tab, a silent reload when the tab has
// nothing to lose, else a banner offering the disk version or the user's own.
import { useEffect, useRef } from "react";
import { invoke, listen } from "../platform/bridge";
import { errorText } from "../platform/errorText";
import { parseSidecar, type Sidecar } from "../dbml";
import { externalReloadState, type DocumentData } from "./documentStore";
import { patchDocument, useTabsStore, type Tab } from "./tabsStore";
import { isKnownOnDisk, readProject, rememberOnDisk } from "./projectFiles";

export const DELETED_MESSAGE = "ファイルが削除・移動されました。保存すると同じパスに作り直せます。";

/** Serialises every watch, unwatch and the event registration. */
let watchQueue: Promise<unknown> = Promise.resolve();
function onWatchQueue<T>(step: () => Promise<T>): Promise<T> {
  const next = watchQueue.then(step, step);
  watchQueue = next.catch(() => undefined);
  return next;
}

/** Serialises the checks, in arrival order. */
let checkChain: Promise<unknown> = Promise.resolve();
function onCheckChain(step: () => Promise<void>): Promise<void> {
  const next = checkChain.then(step, step);
  checkChain = next.catch(() => undefined);
  return next;
}

export function setTabExternal(tabId: number, pending: boolean, error: string | null = null): void {
  useTabsStore.setState((s) => ({
    tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, external: { pending, error } } : t)),
  }));
}

const findTab = (id: number): Tab | undefined => useTabsStore.getState().tabs.find((t) => t.id === id);
const sidecarJson = (sidecar: Sidecar) => JSON.stringify(sidecar);

/** Compares the file on disk with the tab and acts on the difference. */
export async function checkExternalChange(
  tabId: number,
  path: string,
  force = false,
  deleted = false,
  expected?: DocumentData,
): Promise<void> {
  const before = findTab(tabId);
  if (!before || before.project.path !== path) return;
  if (deleted) {
    patchDocument(tabId, { dirty: true });
    setTabExternal(tabId, false, DELETED_MESSAGE);
    return;
  }
  try {
    const disk = await readProject(path);
    const tab = findTab(tabId);
    if (!tab || tab.project.path !== path) return;
    const diskSidecar = parseSidecar(disk.sidecar);
    const diskSidecarJson = sidecarJson(diskSidecar);
    if (expected && disk.dbml === expected.text && diskSidecarJson === sidecarJson(expected.sidecar)) return;
    if (disk.dbml === tab.project.text && diskSidecarJson === sidecarJson(tab.project.sidecar)) {
      rememberOnDisk(path, disk);
      setTabExternal(tabId, false, null);
      return;
    }
    // The page's own write, or what it opened: nothing changed outside, however
    // the tab has moved on since (cards placed, typing, a save still running).
    if (!force && isKnownOnDisk(path, disk)) {
      setTabExternal(tabId, false, null);
      return;
    }
    const editedDuringRead = tab.project.text !== before.project.text || tab.project.sidecar !== before.project.sidecar;
    if ((tab.project.dirty && !force) || editedDuringRead) {
      setTabExternal(tabId, true, null);
      return;
    }
    patchDocument(tabId, externalReloadState(tab.project, disk.dbml, diskSidecar));
    rememberOnDisk(path, disk);
    setTabExternal(tabId, false, null);
  } catch (error) {
    const tab = findTab(tabId);
    if (tab && tab.project.path === path) setTabExternal(tabId, false, errorText(error));
  }
}

/** Keeps one core watch per file-backed tab and checks every reported change. */
function useWatchSync(): void {
  const watched = useRef(new Map<number, string>());
  const signature = useTabsStore((s) => s.tabs.map((t) => `${t.id}\u0000${t.project.path ?? ""}`).join("\u0001"));

  useEffect(() => {
    const map = watched.current;
    let active = true;
    let unlisten: (() => void) | null = null;
    void onWatchQueue(async () => {
      if (!active) return;
      unlisten = listen<{ path: string; deleted: boolean }>("project-changed", (event) => {
        if (!active) return;
        const tab = useTabsStore.getState().tabs.find((t) => t.project.path === event.path);
        if (tab) void onCheckChain(() => checkExternalChange(tab.id, event.path, false, event.deleted));
      });
    });
    return () => {
      active = false;
      const paths = [...map.values()];
      map.clear();
      void onWatchQueue(async () => {
        unlisten?.();
        for (const path of paths) await invoke("unwatch_project", { path }).catch(() => undefined);
      });
    };
  }, []);

  useEffect(() => {
    void onWatchQueue(async () => {
      const map = watched.current;
      const tabs = useTabsStore.getState().tabs;
      try {
        for (const [tabId, path] of [...map]) {
          const tab = tabs.find((t) => t.id === tabId);
          if (tab && tab.project.path === path) continue;
          await invoke("unwatch_project", { path });
          map.delete(tabId);
        }
      } catch (error) {
        setTabExternal(useTabsStore.getState().activeId, false, errorText(error));
        return;
      }
      for (const tab of tabs) {
        const path = tab.project.path;
        if (path === null || map.get(tab.id) === path) continue;
        const snapshot = tab.project;
        try {
          await invoke("watch_project", { path });
        } catch (error) {
          setTabExternal(tab.id, false, errorText(error));
          continue;
        }
        map.set(tab.id, path);
        await onCheckChain(() => checkExternalChange(tab.id, path, false, false, snapshot));
      }
    });
  }, [signature]);
}

export function useExternalChanges(): {
  pending: boolean;
  error: string | null;
  reload: () => void;
  keep: () => void;
} {
  useWatchSync();
  const external = useTabsStore((s) => s.tabs.find((t) => t.id === s.activeId)?.external);
  return {
    pending: external?.pending ?? false,
    error: external?.error ?? null,
    reload: () => {
      const { activeId, tabs } = useTabsStore.getState();
      const path = tabs.find((t) => t.id === activeId)?.project.path;
      if (path) void onCheckChain(() => checkExternalChange(activeId, path, true));
    },
    keep: () => {
      const { activeId } = useTabsStore.getState();
      patchDocument(activeId, { dirty: true });
      setTabExternal(activeId, false, null);
    },
  };
}

export function ExternalChangesBanner() {
  const { pending, error, reload, keep } = useExternalChanges();
  if (!pending && error === null) return null;
  return (
    <div className="external-changes" role="alert">
      <span>{error !== null ? `外部変更を読み込めません: ${error}` : "ファイルが外部で変更されました。"}</span>
      <button type="button" onClick={reload}>
        外部の変更を読み込む
      </button>
      <button type="button" onClick={keep}>
        自分の変更を保持
      </button>
    </div>
  );
}
