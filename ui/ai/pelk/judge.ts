// Closed questions to the judgement service: schema slices as their context,
// batching into requests within the service's limits, and the liveness rule
// that drops work begun under older settings.
import type { Ref, Schema } from "../../dbml/model";
import { invoke } from "../../platform/bridge";
import { errorText } from "../../platform/errorText";
import { pelkLimits, pelkReady, usePelkStore } from "./store";

export type PelkCriteria = Record<string, string> | string[];

export interface PelkQuestion {
  type: "noul" | "choice" | "score";
  instructions: string;
  criteria: PelkCriteria;
}

export interface PelkItem {
  state: unknown;
  question: PelkQuestion;
}

export type PelkAnswer =
  | { type: "noul"; noul: number }
  | { type: "choice"; choice: string; confidence: number }
  | { type: "score"; score: number };

interface PelkResponse {
  answers: Record<string, PelkAnswer>;
}

export const JUDGE_FAILED = "Pelk の判断を取得できませんでした。設定と接続を確認してください。";
const TOO_LARGE = "max_tokens_exceeded";

export function yesNoQuestion(instructions: string): PelkQuestion {
  return { type: "noul", instructions, criteria: { true: "Yes", false: "No" } };
}

export function choiceQuestion(instructions: string, none: string, options: Record<string, string>): PelkQuestion {
  return { type: "choice", instructions, criteria: { none, ...options } };
}

export function scoreQuestion(instructions: string, labels: string[]): PelkQuestion {
  return { type: "score", instructions, criteria: labels };
}

interface SliceColumn {
  name: string;
  type: string;
  note?: string;
}

interface SliceTable {
  name: string;
  note?: string;
  columns: SliceColumn[];
}

export interface PelkState {
  tables: SliceTable[];
  refs: { from: { table: string; columns: string[] }; to: { table: string; columns: string[] }; cardinality: string }[];
}

/** The given tables and their ref neighbours, with the refs among them: what a question may look at. */
export function schemaSlice(schema: Schema, tableIds: Iterable<string>): PelkState {
  const wanted = new Set(tableIds);
  const inSlice = new Set(wanted);
  for (const ref of schema.refs) {
    if (wanted.has(ref.from.table)) inSlice.add(ref.to.table);
    if (wanted.has(ref.to.table)) inSlice.add(ref.from.table);
  }
  const tables = schema.tables
    .filter((t) => inSlice.has(t.id))
    .map((t): SliceTable => ({
      name: t.id,
      ...(t.note !== undefined ? { note: t.note } : {}),
      columns: t.columns.map((c) => ({
        name: c.name,
        type: c.type.raw,
        ...(c.note !== undefined ? { note: c.note } : {}),
      })),
    }));
  const present = new Set(tables.map((t) => t.name));
  const refs = schema.refs
    .filter((r) => present.has(r.from.table) && present.has(r.to.table))
    .map((r) => ({
      from: { table: r.from.table, columns: [...r.from.columns] },
      to: { table: r.to.table, columns: [...r.to.columns] },
      cardinality: r.cardinality,
    }));
  return { tables, refs };
}

/** Whether a ref's key side is its `from` end (written "<" or one-to-one out of line). */
function keyedFrom(ref: Ref): boolean {
  return ref.cardinality === "1-n" || (ref.cardinality === "1-1" && !ref.inline);
}

/** The end a ref points at: its key side. */
export function referencedEnd(ref: Ref): Ref["from"] {
  return keyedFrom(ref) ? ref.from : ref.to;
}

/** The end holding a ref's foreign key columns. */
export function referencingEnd(ref: Ref): Ref["from"] {
  return keyedFrom(ref) ? ref.to : ref.from;
}

const encoder = new TextEncoder();
const tokens = (value: unknown) => encoder.encode(JSON.stringify(value)).length * pelkLimits.bytesToTokens;

interface Costed {
  index: number;
  stateText: string;
  stateCost: number;
  questionCost: number;
}

/** Splits the items into requests; items too large for any request are left out. */
export function planRequests(items: readonly PelkItem[]): number[][] {
  const requests: number[][] = [];
  let current: number[] = [];
  let states = new Set<string>();
  let cost = 0;
  const costed: Costed[] = items.map((item, index) => ({
    index,
    stateText: JSON.stringify(item.state),
    stateCost: tokens(item.state),
    questionCost: tokens(item.question) + pelkLimits.questionTokens,
  }));
  for (const item of costed) {
    if (item.questionCost + item.stateCost > pelkLimits.inputTokens) continue;
    const added = item.questionCost + (states.has(item.stateText) ? 0 : item.stateCost);
    if (current.length >= pelkLimits.questions || cost + added > pelkLimits.inputTokens) {
      requests.push(current);
      current = [];
      states = new Set();
      cost = 0;
    }
    cost += item.questionCost + (states.has(item.stateText) ? 0 : item.stateCost);
    states.add(item.stateText);
    current.push(item.index);
  }
  if (current.length > 0) requests.push(current);
  return requests;
}

/** The command's arguments for a request: each distinct state once, under its first item's index. */
export function requestBody(items: readonly PelkItem[], indexes: readonly number[]) {
  const state: Record<string, unknown> = {};
  const questions: Record<string, PelkQuestion> = {};
  const keyOfState = new Map<string, string>();
  for (const index of indexes) {
    const item = items[index];
    const text = JSON.stringify(item.state);
    let key = keyOfState.get(text);
    if (key === undefined) {
      key = String(index);
      keyOfState.set(text, key);
      state[key] = item.state;
    }
    questions[String(index)] = {
      ...item.question,
      instructions: `Use state[${JSON.stringify(key)}]. ${item.question.instructions}`,
    };
  }
  return { state, questions };
}

/** A judgement runs while its signal holds, the service stays on with a key and its settings do not change. */
export function liveness(signal: AbortSignal): () => boolean {
  const revision = usePelkStore.getState().revision;
  return () => {
    const s = usePelkStore.getState();
    return !signal.aborted && pelkReady(s) && s.revision === revision;
  };
}

/** Asks the items' questions; answers come back under the item's index, possibly not all of them. */
export async function judgeQuestions(
  items: readonly PelkItem[],
  signal: AbortSignal,
): Promise<Map<number, PelkAnswer>> {
  const answers = new Map<number, PelkAnswer>();
  const live = liveness(signal);
  if (!live()) return answers;
  const send = async (indexes: number[]): Promise<void> => {
    if (indexes.length === 0 || !live()) return;
    try {
      const response = await invoke<PelkResponse>("pelk_judge", requestBody(items, indexes));
      if (!live()) return;
      const returned = response?.answers ?? {};
      for (const index of indexes) {
        const answer = Object.prototype.hasOwnProperty.call(returned, String(index))
          ? returned[String(index)]
          : undefined;
        if (answer && typeof answer === "object") answers.set(index, answer);
      }
    } catch (rejection) {
      if (!live()) return;
      if (errorText(rejection) === TOO_LARGE) {
        if (indexes.length === 1) return;
        const half = Math.ceil(indexes.length / 2);
        await send(indexes.slice(0, half));
        await send(indexes.slice(half));
        return;
      }
      usePelkStore.getState().setError(JUDGE_FAILED);
    }
  };
  for (const request of planRequests(items)) await send(request);
  return answers;
}

/** The probability of a yes/no answer, if that is what came. */
export function yesProbability(answer: PelkAnswer | undefined): number | undefined {
  return answer?.type === "noul" && typeof answer.noul === "number" ? answer.noul : undefined;
}
