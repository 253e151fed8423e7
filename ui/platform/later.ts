// Code the first frame never runs, kept out of the main script: the entry
// fetches it while the page is idle after start-up (loadLaterParts), and
// whatever needs it before then loads it at once.
import { useEffect, useState } from "react";

export interface Later<T> {
  /** Starts the load once; resolves with the module. */
  load(): Promise<T>;
  /** The module once loaded, else null. */
  now(): T | null;
}

const all: Later<unknown>[] = [];

export function later<T>(importer: () => Promise<T>): Later<T> {
  let value: T | null = null;
  let pending: Promise<T> | null = null;
  const entry: Later<T> = {
    load() {
      pending ??= importer().then(
        (loaded) => {
          value = loaded;
          return loaded;
        },
        (error: unknown) => {
          // A failed fetch is tried again by the next one to ask.
          pending = null;
          throw error;
        },
      );
      return pending;
    },
    now: () => value,
  };
  all.push(entry as Later<unknown>);
  return entry;
}

/**
 * The module while `wanted`: at once when it has come, else once its load
 * (started here if need be) is done. Null while not wanted or still coming.
 */
export function useLater<T>(entry: Later<T>, wanted = true): T | null {
  const [, setCame] = useState(false);
  const now = entry.now();
  useEffect(() => {
    if (!wanted || now !== null) return;
    let gone = false;
    entry.load().then(
      () => {
        if (!gone) setCame(true);
      },
      (error: unknown) => console.error("A part of the page failed to load", error),
    );
    return () => {
      gone = true;
    };
  }, [entry, now, wanted]);
  return wanted ? now : null;
}

/** Loads every later part, once each; the entry calls it when start-up's own work is done. */
export function loadLaterParts(): Promise<void> {
  return Promise.all(all.map((entry) => entry.load().catch(() => undefined))).then(() => undefined);
}
