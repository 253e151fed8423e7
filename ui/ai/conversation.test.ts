import { describe, expect, it } from "vitest";
import { appendEvent, usageLine, type ConversationTurn } from "./conversation";
import type { AssistantEvent } from "./session";

const fold = (events: AssistantEvent[]) => events.reduce<AssistantEvent[]>(appendEvent, []);

describe("keeping a run's events", () => {
  it.each<[string, AssistantEvent[], AssistantEvent[]]>([
    [
      "joins streamed text and thinking of one kind",
      [
        { type: "thinking", text: "a" },
        { type: "thinking", text: "b" },
        { type: "text", text: "c" },
        { type: "text", text: "d" },
        { type: "notice", text: "n" },
        { type: "text", text: "e" },
      ],
      [
        { type: "thinking", text: "ab" },
        { type: "text", text: "cd" },
        { type: "notice", text: "n" },
        { type: "text", text: "e" },
      ],
    ],
    [
      "drops a discarded attempt with its start",
      [
        { type: "attempt-start" },
        { type: "text", text: "kept" },
        { type: "attempt-start" },
        { type: "text", text: "broken" },
        { type: "tool-start", id: "t", name: "search" },
        { type: "discard" },
        { type: "notice", text: "again" },
      ],
      [{ type: "attempt-start" }, { type: "text", text: "kept" }, { type: "notice", text: "again" }],
    ],
    [
      "ignores a discard without an attempt",
      [{ type: "text", text: "x" }, { type: "discard" }],
      [{ type: "text", text: "x" }],
    ],
  ])("%s", (_, events, kept) => {
    expect(fold(events)).toEqual(kept);
  });
});

describe("the usage line", () => {
  const turn = (id: number, events: AssistantEvent[]): ConversationTurn => ({ id, text: "", images: [], events });
  const usage = (input: number, costUsd?: number | null): AssistantEvent => ({
    type: "usage",
    usage: { input, output: 2, cacheRead: 3, cacheCreation: 4, costUsd },
  });

  it.each<[string, ConversationTurn[], string | null]>([
    ["nothing before the first usage", [turn(1, [{ type: "text", text: "x" }])], null],
    [
      "the last usage of all turns",
      [turn(1, [usage(1)]), turn(2, [usage(9)]), turn(3, [])],
      "入力 9 · 出力 2 · キャッシュ読取 3 · キャッシュ作成 4",
    ],
    [
      "a known cost with four decimals",
      [turn(1, [usage(5, 0.12345)])],
      "入力 5 · 出力 2 · キャッシュ読取 3 · キャッシュ作成 4 · 費用 $0.1235",
    ],
    ["no cost when it is null", [turn(1, [usage(5, null)])], "入力 5 · 出力 2 · キャッシュ読取 3 · キャッシュ作成 4"],
  ])("shows %s", (_, turns, line) => {
    expect(usageLine(turns)).toBe(line);
  });
});
