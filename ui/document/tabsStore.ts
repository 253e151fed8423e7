// Open documents, one tab each. This store owns every open document: each tab
// holds its document's data under the document's id, and the live document
// (`useDocumentStore`) is the active tab's, changed here by the document's
// actions. Switching tabs only changes which tab is active.

import { useCallback, useEffect, useRef } from "react";
import { create } from "zustand";
import { defaultSidecar, type Sidecar } from "../dbml/sidecar";
import { contentSlice, loadedDocument, sampleDbml, startDocument } from "./store/content";
import { navigationSlice } from "./store/navigation";
import { proposalsSlice } from "./store/proposals";
import type { DocumentActions, DocumentData, DocumentState, GetDocument, SetDocument } from "./store/state";

export interface TabExternal {
  pending: boolean;
  error: string | null;
}

export interface Tab {
  /** The documentId of the document it holds; never changes. */
  id: number;
  /** Its document's data (the actions are the store's, shared by every document). */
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
  /** The tab whose document is the live one. */
  activeId: number;
  /** The document actions; they act on the active tab's document. */
  documentActions: DocumentActions;
}

// Made once: it parses the start-up sample, which the first screen waits for.
const startData = startDocument();
const DATA_KEYS = Object.keys(startData) as (keyof DocumentData)[];

/** The document's data without the actions. */
export function documentData(state: DocumentData): DocumentData {
  return Object.fromEntries(DATA_KEYS.map((key) => [key, state[key]])) as unknown as DocumentData;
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

/** The tab with its document changed: a save that cleans it clears its outside-change error; a reload drops "ai." values. */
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

function activeTab(state: Pick<TabsState, "tabs" | "activeId">): Tab {
  return state.tabs.find((t) => t.id === state.activeId) ?? state.tabs[0];
}

/** The tab list with one document changed; the same list when no tab holds it. */
function withDocument(tabs: Tab[], documentId: number, patch: Partial<DocumentData>): Tab[] {
  const at = tabs.findIndex((t) => t.id === documentId);
  if (at < 0) return tabs;
  const next = [...tabs];
  next[at] = syncTab(tabs[at], { ...tabs[at].project, ...patch });
  return next;
}

// The live state is the active tab's data with the actions, made once per
// change of either, so that selectors see a stable object between changes.
const live = new WeakMap<DocumentData, { actions: DocumentActions; state: DocumentState }>();

/** The live document: the active tab's data and the document actions. */
export function liveDocument(state: Pick<TabsState, "tabs" | "activeId" | "documentActions">): DocumentState {
  const { project } = activeTab(state);
  const made = live.get(project);
  if (made?.actions === state.documentActions) return made.state;
  const merged = { ...project, ...state.documentActions } as DocumentState;
  live.set(project, { actions: state.documentActions, state: merged });
  return merged;
}

/** Splits a patch of the live state into document data and replaced actions (tests stand in for an action). */
function splitPatch(patch: Partial<DocumentState>, actions: DocumentActions) {
  const data: Record<string, unknown> = {};
  let replaced: Partial<DocumentActions> | null = null;
  for (const [key, value] of Object.entries(patch)) {
    if (key in actions) replaced = { ...(replaced ?? {}), [key]: value };
    else data[key] = value;
  }
  return { data: data as Partial<DocumentData>, replaced };
}

/** Changes the live document as its actions do: data into the active tab; a function replaces an action. */
export function setLiveDocument(patch: Parameters<SetDocument>[0]): void {
  useTabsStore.setState((s) => {
    const { data, replaced } = splitPatch(
      typeof patch === "function" ? patch(liveDocument(s)) : patch,
      s.documentActions,
    );
    return {
      tabs: withDocument(s.tabs, s.activeId, data),
      ...(replaced ? { documentActions: { ...s.documentActions, ...replaced } } : {}),
    };
  });
}

export const useTabsStore = create<TabsState>()((set, get) => {
  const setDocument: SetDocument = setLiveDocument;
  const getDocument: GetDocument = () => liveDocument(get());

  /** A tab is left, opened or created only with the live document's text parsed. */
  const parseIfStale = () => {
    const document = getDocument();
    if (document.parsePending) document.parseText();
  };

  /** Makes a fresh document the live one, in a new tab put where `place` says. */
  const showNew = (data: DocumentData, place: (tabs: Tab[], tab: Tab, activeId: number) => Tab[]) => {
    const tab = makeTab(data);
    set((s) => ({ tabs: place(s.tabs, tab, s.activeId), activeId: tab.id }));
  };
  const sample = () => loadedDocument(null, sampleDbml, defaultSidecar());

  const documentActions: DocumentActions = {
    ...contentSlice(setDocument, getDocument),
    ...navigationSlice(setDocument, getDocument),
    ...proposalsSlice(setDocument, getDocument),
    load(path, text, sidecar) {
      showNew(loadedDocument(path, text, sidecar), (tabs, tab, activeId) =>
        tabs.map((t) => (t.id === activeId ? tab : t)),
      );
    },
  };

  return {
    tabs: [makeTab(startData)],
    activeId: startData.documentId,
    documentActions,

    activate(id) {
      const { activeId, tabs } = get();
      if (id === activeId || !tabs.some((t) => t.id === id)) return;
      parseIfStale();
      set({ activeId: id });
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
      const data = { ...loadedDocument(path, text, sidecar), dirty };
      showNew(data, (all, tab) => (pristine ? [tab] : [...all, tab]));
    },

    newTab() {
      parseIfStale();
      showNew(sample(), (all, tab) => [...all, tab]);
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
      showNew(sample(), (_all, tab) => [tab]);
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
      set((s) => ({ tabs: withDocument(s.tabs, documentId, patch) }));
    },

    setTabUi(tabId, key, value) {
      const { tabs } = get();
      const at = tabs.findIndex((t) => t.id === tabId);
      if (at < 0) return;
      const next = [...tabs];
      next[at] = { ...tabs[at], ui: new Map(tabs[at].ui).set(key, value) };
      set({ tabs: next });
    },
  };
});

/** An open document's data, whether or not it is active; undefined once its tab is closed. */
export function documentOf(documentId: number): DocumentData | undefined {
  return useTabsStore.getState().tabs.find((t) => t.id === documentId)?.project;
}

/** Changes one document whether or not it is active. */
export function patchDocument(documentId: number, patch: Partial<DocumentData>): void {
  useTabsStore.getState().patchDocument(documentId, patch);
}

/** Stores one per-tab user-interface value. */
export function setTabUi(tabId: number, key: string, value: unknown): void {
  useTabsStore.getState().setTabUi(tabId, key, value);
}

/**
 * A value a feature keeps for each open document, in the document's tab: it
 * travels with the document and goes with its tab. One that describes the
 * document's text is void once the text is replaced wholesale (a reload from
 * disk, an adopted AI proposal) and reads as `empty` from then on.
 */
export interface DocumentValue<T> {
  key: string;
  /** The value of a document that has none; shared, never changed. */
  empty: T;
  ofContent?: boolean;
}

interface Stamped<T> {
  /** The document's `contentGeneration` when it was written. */
  generation: number;
  value: T;
}

function valueIn<T>(tab: Tab | undefined, value: DocumentValue<T>): T {
  const stored = tab?.ui.get(value.key) as Stamped<T> | undefined;
  if (!tab || !stored || (value.ofContent && stored.generation !== tab.project.contentGeneration)) return value.empty;
  return stored.value;
}

/** The value a feature keeps for a document; `empty` when it has none or its tab is gone. */
export function documentValue<T>(documentId: number, value: DocumentValue<T>): T {
  return valueIn(
    useTabsStore.getState().tabs.find((t) => t.id === documentId),
    value,
  );
}

/** The live document's value in a state of the store, for selectors. */
export function activeValue<T>(state: Pick<TabsState, "tabs" | "activeId">, value: DocumentValue<T>): T {
  return valueIn(activeTab(state), value);
}

/** The live document's value, re-rendering when it changes. */
export function useDocumentValue<T>(value: DocumentValue<T>): T {
  return useTabsStore((s) => activeValue(s, value));
}

/** Stores a feature's value for a document; nothing when its tab is gone. */
export function setDocumentValue<T>(documentId: number, value: DocumentValue<T>, next: T | ((current: T) => T)): void {
  const tab = useTabsStore.getState().tabs.find((t) => t.id === documentId);
  if (!tab) return;
  const current = valueIn(tab, value);
  const stamped: Stamped<T> = {
    generation: tab.project.contentGeneration,
    value: typeof next === "function" ? (next as (current: T) => T)(current) : next,
  };
  setTabUi(documentId, value.key, stamped);
}

export type TabUiSetter<T> = (value: T | ((current: T) => T)) => void;

/**
 * A component's per-tab value. The setter belongs to the document and content
 * revision seen at render: a late result for a closed tab or for content since
 * reloaded from disk is dropped.
 */
export function useTabUiState<T>(key: string, initial: T | (() => T)): [T, TabUiSetter<T>] {
  const documentId = useTabsStore((s) => s.activeId);
  const externalRevision = useTabsStore((s) => activeTab(s).project.externalRevision);
  const initialRef = useRef<{ value: T } | null>(null);
  if (initialRef.current === null) {
    initialRef.current = { value: typeof initial === "function" ? (initial as () => T)() : initial };
  }
  const initialValue = initialRef.current.value;
  const ui = useTabsStore((s) => activeTab(s).ui);
  const value = ui.has(key) ? (ui.get(key) as T) : initialValue;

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
