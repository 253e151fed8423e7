// The conversation of the AI panel as data: turns, how a run's events are
// kept, and the usage line.
import type { AssistantEvent, ImageAttachment } from "./session";

export interface ConversationTurn {
  /** 1, 2, … within the conversation. */
  id: number;
  text: string;
  images: ImageAttachment[];
  events: AssistantEvent[];
}

/**
 * The turn's events with one more: "discard" drops everything since the last
 * "attempt-start" (that one included); streamed text or thinking directly after
 * more of the same kind joins it.
 */
export function appendEvent(events: readonly AssistantEvent[], event: AssistantEvent): AssistantEvent[] {
  if (event.type === "discard") {
    const start = events.findLastIndex((e) => e.type === "attempt-start");
    return start < 0 ? [...events] : events.slice(0, start);
  }
  const last = events.at(-1);
  if ((event.type === "text" || event.type === "thinking") && last?.type === event.type)
    return [...events.slice(0, -1), { type: event.type, text: last.text + event.text }];
  return [...events, event];
}

/** The token totals of the conversation's last usage event, or null before the first. */
export function usageLine(turns: readonly ConversationTurn[]): string | null {
  for (let t = turns.length - 1; t >= 0; t--) {
    const events = turns[t].events;
    for (let i = events.length - 1; i >= 0; i--) {
      const event = events[i];
      if (event.type !== "usage") continue;
      const u = event.usage;
      const cost = typeof u.costUsd === "number" ? ` · 費用 $${u.costUsd.toFixed(4)}` : "";
      return `入力 ${u.input} · 出力 ${u.output} · キャッシュ読取 ${u.cacheRead} · キャッシュ作成 ${u.cacheCreation}${cost}`;
    }
  }
  return null;
}
