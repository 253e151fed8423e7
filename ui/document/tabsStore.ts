// Open documents, one tab each, every tab holding its document's data under
// the document's id. The active tab's copy mirrors the live document store;
// switching tabs puts another document's data back into it.

import { useCallback, useEffect, useRef } from "react";
import { create } from "zustand";
import { defaultSidecar, type Sidecar } from "../dbml/sidecar";
import { documentData, sampleDbml, useDocumentStore, type DocumentData } from "./documentStore";

export interface TabExternal {
  pending: boolean;
  error: string | null;
}

export interface Tab {
  /** The documentId of the document it holds; never changes. */
  id: number;
  /** Its document's data (the store's actions are not kept). */
  project: DocumentData;
  /** Per-tab user-interface values: editor, viewport, "ai." and "data." keys. */
  ui: ReadonlyMap<string, unknown>;
  external: TabExternal;
}

export interface TabsActions {
  activate(id: number): void;
  open(path: string | null, text: string, sidecar: Sidecar, dirty?: boolean): void;
  newTab(): void;
  close(id: number): void;
  move(id: number, targetId: number): void;
  patchDocument(documentId: number, patch: Partial<DocumentData>): void;
  setTabUi(tabId: number, key: string, value: unknown): void;
}

export interface TabsState extends TabsActions {
  tabs: Tab[];
  /** Always the live document store's documentId. */
  activeId: number;
}

export function makeTab(state: DocumentData): Tab {
  return {
    id: state.documentId,
    project: documentData(state),
    ui: new Map(),
    external: { pending: false, error: null },
  };
}

export function tabTitle(tab: Tab): string {
  const path = tab.project.path;
  if (path === null) return "Untitled.dbml";
  return path.split(/[\\/]/).pop() ?? path;
}

/** The tab with a new snapshot: a save that cleans it clears its outside-change error; a reload drops "ai." values. */
export function syncTab(tab: Tab, state: DocumentData): Tab {
  const previous = tab.project;
  const external =
    !state.dirty && previous.dirty && tab.external.error !== null ? { ...tab.external, error: null } : tab.external;
  let ui = tab.ui;
  if (state.externalRevision !== previous.externalRevision) {
    ui = new Map([...ui].filter(([key]) => !key.startsWith("ai.")));
  }
  return { ...tab, project: documentData(state), external, ui };
}

const docs = () => useDocumentStore.getState();

/** A tab is left, opened or created only with the live document's text parsed. */
function parseIfStale(): void {
  if (docs().parsePending) docs().parseText();
}

export const useTabsStore = create<TabsState>()((set, get) => {
  const replaceTab = (id: number, update: (tab: Tab) => Tab) => {
    const { tabs } = get();
    const at = tabs.findIndex((t) => t.id === id);
    if (at < 0) return;
    const next = [...tabs];
    next[at] = update(tabs[at]);
    set({ tabs: next });
  };

  const loadSample = () => docs().load(null, sampleDbml, defaultSidecar());

  return {
    tabs: [makeTab(docs())],
    activeId: docs().documentId,

    activate(id) {
      const { activeId, tabs } = get();
      if (id === activeId || !tabs.some((t) => t.id === id)) return;
      parseIfStale();
      set({ activeId: id });
      const target = get().tabs.find((t) => t.id === id)!;
      useDocumentStore.setState(target.project);
    },

    open(path, text, sidecar, dirty = false) {
      if (path !== null) {
        const holder = get().tabs.find((t) => t.project.path === path);
        if (holder) {
          get().activate(holder.id);
          return;
        }
      }
      parseIfStale();
      const { tabs } = get();
      const pristine = tabs.length === 1 && tabs[0].project.path === null && !tabs[0].project.dirty;
      docs().load(path, text, sidecar);
      useDocumentStore.setState({ dirty });
      const tab = makeTab(docs());
      set({ tabs: pristine ? [tab] : [...get().tabs, tab], activeId: tab.id });
    },

    newTab() {
      parseIfStale();
      loadSample();
      const tab = makeTab(docs());
      set({ tabs: [...get().tabs, tab], activeId: tab.id });
    },

    close(id) {
      const { tabs, activeId } = get();
      const at = tabs.findIndex((t) => t.id === id);
      if (at < 0) return;
      if (tabs.length > 1) {
        if (id === activeId) {
          const remaining = tabs.filter((t) => t.id !== id);
          get().activate((remaining[at] ?? remaining[remaining.length - 1]).id);
        }
        set({ tabs: get().tabs.filter((t) => t.id !== id) });
        return;
      }
      loadSample();
      const tab = makeTab(docs());
      set({ tabs: [tab], activeId: tab.id });
    },

    move(id, targetId) {
      const { tabs } = get();
      const from = tabs.findIndex((t) => t.id === id);
      const to = tabs.findIndex((t) => t.id === targetId);
      if (from < 0 || to < 0 || id === targetId) return;
      const next = [...tabs];
      const [moved] = next.splice(from, 1);
      next.splice(to, 0, moved);
      set({ tabs: next });
    },

    patchDocument(documentId, patch) {
      if (docs().documentId === documentId) {
        useDocumentStore.setState(patch);
        return;
      }
      replaceTab(documentId, (tab) => syncTab(tab, { ...tab.project, ...patch }));
    },

    setTabUi(tabId, key, value) {
      replaceTab(tabId, (tab) => ({ ...tab, ui: new Map(tab.ui).set(key, value) }));
    },
  };
});

// The mirror: every document-store change refreshes the tab of that document, and only it.
useDocumentStore.subscribe((state) => {
  const { tabs } = useTabsStore.getState();
  const at = tabs.findIndex((t) => t.id === state.documentId);
  if (at < 0) return;
  const next = [...tabs];
  next[at] = syncTab(tabs[at], state);
  useTabsStore.setState({ tabs: next });
});

/** Changes one document whether or not it is active. */
export function patchDocument(documentId: number, patch: Partial<DocumentData>): void {
  useTabsStore.getState().patchDocument(documentId, patch);
}

/** Stores one per-tab user-interface value. */
export function setTabUi(tabId: number, key: string, value: unknown): void {
  useTabsStore.getState().setTabUi(tabId, key, value);
}

export type TabUiSetter<T> = (value: T | ((current: T) => T)) => void;

/**
 * A component's per-tab value. The setter belongs to the document and content
 * revision seen at render: a late result for a closed tab or for content since
 * reloaded from disk is dropped.
 */
export function useTabUiState<T>(key: string, initial: T | (() => T)): [T, TabUiSetter<T>] {
  const documentId = useDocumentStore((s) => s.documentId);
  const externalRevision = useDocumentStore((s) => s.externalRevision);
  const initialRef = useRef<{ value: T } | null>(null);
  if (initialRef.current === null) {
    initialRef.current = { value: typeof initial === "function" ? (initial as () => T)() : initial };
  }
  const initialValue = initialRef.current.value;
  const ui = useTabsStore((s) => s.tabs.find((t) => t.id === s.activeId)?.ui);
  const value = ui?.has(key) ? (ui.get(key) as T) : initialValue;

  useEffect(() => {
    const tab = useTabsStore.getState().tabs.find((t) => t.id === documentId);
    if (tab && !tab.ui.has(key)) setTabUi(documentId, key, initialValue);
  }, [documentId, key, initialValue]);

  const setter = useCallback<TabUiSetter<T>>(
    (next) => {
      const tab = useTabsStore.getState().tabs.find((t) => t.id === documentId);
      if (!tab || tab.project.externalRevision !== externalRevision) return;
      const current = tab.ui.has(key) ? (tab.ui.get(key) as T) : initialValue;
      setTabUi(documentId, key, typeof next === "function" ? (next as (current: T) => T)(current) : next);
    },
    [documentId, externalRevision, key, initialValue],
  );
  return [value, setter];
}
