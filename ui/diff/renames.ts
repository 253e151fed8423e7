// The review of rename candidates: which are taken automatically, which wait
// for the user, and how the user's ticks and the judgement service's scores
// change that.
import type { Schema } from "../dbml";
import { columnRenameCandidates, jsonText, sortRenameCandidates, tableRenameCandidates } from "./diff";
import type { RenameCandidate } from "./diff";

export interface RenameChoice extends RenameCandidate {
  /** JSON text of [table, from, to]. */
  key: string;
  tier: "automatic" | "review";
  selected: boolean;
}

export const renameThresholds = { automatic: 0.8, review: 0.5 } as const;

/** The user's ticks by choice key, in the order they were made. */
export type RenameOverrides = ReadonlyMap<string, boolean> | Readonly<Record<string, boolean>>;

export function choiceKey(c: Pick<RenameCandidate, "table" | "from" | "to">): string {
  return jsonText([c.table, c.from, c.to]);
}

/** The table, from and to of a choice key, or null for a text that is none. */
function choiceEnds(key: string): [string, string, string] | null {
  try {
    const ends: unknown = JSON.parse(key);
    return Array.isArray(ends) && ends.length === 3 && ends.every((e) => typeof e === "string")
      ? (ends as [string, string, string])
      : null;
  } catch {
    return null;
  }
}

function overrideEntries(overrides: RenameOverrides | undefined): Array<[string, boolean]> {
  if (!overrides) return [];
  if (overrides instanceof Map) return [...overrides.entries()];
  return Object.entries(overrides as Record<string, boolean>);
}

function hasOverride(overrides: RenameOverrides | undefined, key: string): boolean {
  if (!overrides) return false;
  if (overrides instanceof Map) return overrides.has(key);
  return Object.prototype.hasOwnProperty.call(overrides, key);
}

/** Two choices exclude each other when they share the table and either end. */
function clashes(a: RenameCandidate, b: RenameCandidate): boolean {
  return a.table === b.table && (a.from === b.from || a.to === b.to);
}

export function rankRenameChoices(candidates: readonly RenameCandidate[], overrides?: RenameOverrides): RenameChoice[] {
  const ordered = candidates
    .map((c, i) => [c, i] as const)
    .sort((x, y) => y[0].confidence - x[0].confidence || x[1] - y[1])
    .map(([c]) => c);
  const choices: RenameChoice[] = [];
  // The ends of the selected choices, so that a clash is one look-up.
  const selectedFrom = new Set<string>();
  const selectedTo = new Set<string>();
  for (const c of ordered) {
    const key = choiceKey(c);
    if (c.confidence < renameThresholds.review && !hasOverride(overrides, key)) continue;
    // The table's length first makes each pair one text, cheaper to write than JSON.
    const from = `${c.table.length}:${c.table}${c.from}`;
    const to = `${c.table.length}:${c.table}${c.to}`;
    const automatic = c.confidence >= renameThresholds.automatic && !selectedFrom.has(from) && !selectedTo.has(to);
    if (automatic) {
      selectedFrom.add(from);
      selectedTo.add(to);
    }
    choices.push({
      table: c.table,
      from: c.from,
      to: c.to,
      confidence: c.confidence,
      key,
      tier: automatic ? "automatic" : "review",
      selected: automatic,
    });
  }
  return choices;
}

export function toggleRenameChoice(choices: RenameChoice[], key: string, selected: boolean): RenameChoice[] {
  const target = choices.find((c) => c.key === key);
  if (!target) return choices;
  return choices.map((c) => {
    if (c.key === key) return { ...c, selected };
    if (selected && c.selected && clashes(c, target)) return { ...c, selected: false };
    return c;
  });
}

function rank(
  candidates: readonly RenameCandidate[],
  overrides: RenameOverrides | undefined,
  proposals: ReadonlyMap<string, RenameCandidate>,
): RenameChoice[] {
  let choices = rankRenameChoices(
    proposals.size === 0 ? candidates : candidates.map((c) => proposals.get(choiceKey(c)) ?? c),
    overrides,
  );
  for (const [key, selected] of overrideEntries(overrides)) choices = toggleRenameChoice(choices, key, selected);
  return choices;
}

/**
 * Table rename choices, then column rename choices computed as if the selected
 * table renames had been made (their `table` is the before id).
 */
export function renameChoices(
  before: Schema,
  after: Schema,
  overrides?: RenameOverrides,
  proposals: readonly RenameCandidate[] = [],
): RenameChoice[] {
  const byKey = new Map<string, RenameCandidate>();
  for (const p of proposals) {
    const key = choiceKey(p);
    if (!byKey.has(key)) byKey.set(key, p);
  }
  // Table pairs below the review threshold are left out unless a tick or a proposal names them.
  const named = new Map<string, Set<string>>();
  const name = (from: string, to: string) => named.set(from, (named.get(from) ?? new Set()).add(to));
  for (const [key] of overrideEntries(overrides)) {
    const ends = choiceEnds(key);
    if (ends && ends[0] === "") name(ends[1], ends[2]);
  }
  for (const p of byKey.values()) if (p.table === "") name(p.from, p.to);
  const tableCandidates = tableRenameCandidates(before, after, { floor: renameThresholds.review, named });
  const tableChoices = rank(sortRenameCandidates(tableCandidates), overrides, byKey);
  const renamed = new Map<string, string>();
  for (const c of tableChoices) if (c.selected) renamed.set(c.from, c.to);
  const back = new Map([...renamed].map(([from, to]) => [to, from] as const));
  // Column candidates as if the renames were made: a renamed table meets the after table of its new id.
  const columnCandidates = sortRenameCandidates(columnRenameCandidates(before, after, renamed)).map((c) => ({
    ...c,
    table: back.get(c.table) ?? c.table,
  }));
  return [...tableChoices, ...rank(columnCandidates, overrides, byKey)];
}
