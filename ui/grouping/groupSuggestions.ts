// The judgement service's estimates for automatic grouping: which proposed
// group each candidate table fits, and which tables look like shared masters.
import {
  choiceQuestion,
  judgeQuestions,
  liveness,
  referencedEnd,
  referencingEnd,
  schemaSlice,
  yesNoQuestion,
  yesProbability,
} from "../ai/pelk/judge";
import type { PelkItem } from "../ai/pelk/judge";
import { pelkLimits } from "../ai/pelk/store";
import type { Schema } from "../dbml/model";
import type { AutoGroupMode, ProposedGroup } from "./autoGroup";
import { groupRefinementRequest } from "./groupRefinement";

export type GroupSuggestion =
  { table: string; group: string | null; confidence: number } | { table: string; master: true; confidence: number };

const GROUP_QUESTION =
  "Which candidate group best fits target's responsibility? Use schema and groups; choose none if none fits.";
const MASTER_QUESTION =
  "Is target a shared master/reference table used across business domains, based on schema and incoming references?";

/** Tables that enough other tables reference to be asked about as shared masters, in schema order. */
export function masterCandidates(schema: Schema): string[] {
  const referrers = new Map<string, Set<string>>();
  for (const ref of schema.refs) {
    const target = referencedEnd(ref).table;
    const source = referencingEnd(ref).table;
    if (source === target) continue;
    if (!referrers.has(target)) referrers.set(target, new Set());
    referrers.get(target)!.add(source);
  }
  return schema.tables.map((t) => t.id).filter((id) => (referrers.get(id)?.size ?? 0) >= pelkLimits.masterReferences);
}

export async function suggestGroups(
  schema: Schema,
  groups: readonly ProposedGroup[],
  mode: AutoGroupMode = "ungrouped",
  signal: AbortSignal,
): Promise<GroupSuggestion[]> {
  const live = liveness(signal);
  if (!live()) return [];
  const members = new Map(groups.map((g) => [g.name, g.tables]));
  const items: PelkItem[] = [];
  const offers: { table: string; names: string[] }[] = [];
  for (const candidate of groupRefinementRequest(schema, groups, { mode }).candidates) {
    const names = candidate.groups.slice(0, pelkLimits.groupCandidates);
    if (names.length === 0) continue;
    const offered = names.map((name) => ({ name, tables: [...(members.get(name) ?? [])] }));
    const options: Record<string, string> = {};
    names.forEach((name, i) => (options[`g${i}`] = name));
    offers.push({ table: candidate.table, names });
    items.push({
      state: {
        schema: schemaSlice(schema, [candidate.table, ...offered.flatMap((g) => g.tables)]),
        target: candidate.table,
        groups: offered,
      },
      question: choiceQuestion(GROUP_QUESTION, "No group", options),
    });
  }
  const masters = masterCandidates(schema);
  for (const table of masters)
    items.push({
      state: { schema: schemaSlice(schema, [table]), target: table },
      question: yesNoQuestion(MASTER_QUESTION),
    });

  const answers = await judgeQuestions(items, signal);
  if (!live()) return [];
  const suggestions: GroupSuggestion[] = [];
  offers.forEach((offer, i) => {
    const answer = answers.get(i);
    if (answer?.type !== "choice") return;
    let group: string | null = null;
    if (answer.choice !== "none") {
      const at = /^g(\d+)$/.exec(answer.choice);
      const name = at ? offer.names[Number(at[1])] : undefined;
      if (name === undefined) return;
      group = name;
    }
    suggestions.push({ table: offer.table, group, confidence: answer.confidence });
  });
  masters.forEach((table, i) => {
    const p = yesProbability(answers.get(offers.length + i));
    if (p !== undefined && p >= pelkLimits.master) suggestions.push({ table, master: true, confidence: p });
  });
  return suggestions;
}
