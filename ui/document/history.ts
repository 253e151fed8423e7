// Undo and redo of one document: text and sidecar travel together, so
// positions, views and document settings move back and forth with the text.

import type { Sidecar } from "../dbml/sidecar";

export interface HistorySnapshot {
  text: string;
  /** By reference: the store replaces sidecars, never changes one in place. */
  sidecar: Sidecar;
}

/** Keystrokes closer together than this are one undo step. */
export const TYPING_MERGE_MS = 500;
export const HISTORY_LIMIT = 200;

export class EditHistory {
  /** Oldest first. */
  past: HistorySnapshot[] = [];
  /** The most recently undone state last. */
  future: HistorySnapshot[] = [];
  /** Time of the last typing step; null after any other step, undo or redo. */
  inputAt: number | null = null;

  /** Called before a change, with the state from before it. */
  record(state: HistorySnapshot, typing = false, now: number = Date.now()): void {
    const merges = typing && this.inputAt !== null && now - this.inputAt < TYPING_MERGE_MS;
    if (!merges) {
      this.past.push(snapshot(state));
      if (this.past.length > HISTORY_LIMIT) this.past.shift();
    }
    this.inputAt = typing ? now : null;
    this.future = [];
  }

  /** The state to return to; the current state goes onto the redo list. */
  undo(state: HistorySnapshot): HistorySnapshot | undefined {
    const target = this.past.pop();
    if (target) this.future.push(snapshot(state));
    this.inputAt = null;
    return target;
  }

  redo(state: HistorySnapshot): HistorySnapshot | undefined {
    const target = this.future.pop();
    if (target) this.past.push(snapshot(state));
    this.inputAt = null;
    return target;
  }
}

function snapshot(state: HistorySnapshot): HistorySnapshot {
  return { text: state.text, sidecar: state.sidecar };
}
