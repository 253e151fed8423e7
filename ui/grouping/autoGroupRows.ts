// The rows of the "Auto Group Tables" dialog: the computed proposal as rows
// the user edits, the checks of their names, and the AI's and the judgement
// service's changes taken into them.
import type { WantedGroup } from "../dbml/model";
import { groupPalette } from "../document/groupPalette";
import type { ProposedGroup } from "./autoGroup";
import type { GroupProposal } from "./groupRefinement";
import type { GroupSuggestion } from "./groupSuggestions";

export interface GroupRow extends ProposedGroup {
  selected: boolean;
}

const GROUP_NAME = /^[a-zA-Z_][a-zA-Z0-9_]*$/;

const NAME_INVALID = "英数字と _ を使用し、先頭は英字か _ にしてください";
const NAME_TAKEN = "同じ名前のグループがあります";

/** The proposal as rows: all selected, new groups coloured from the palette by position. */
export function proposalRows(groups: readonly ProposedGroup[]): GroupRow[] {
  return groups.map((g, i) => ({
    ...g,
    tables: [...g.tables],
    selected: true,
    color: g.previousName === undefined ? groupPalette[i % groupPalette.length] : g.color,
  }));
}

/** One message per row at most; only selected rows are checked against each other. */
export function rowMessages(rows: readonly GroupRow[], existingNames: readonly string[]): (string | null)[] {
  const chosen = rows.filter((r) => r.selected && r.tables.length > 0);
  return rows.map((row) => {
    if (row.name !== row.previousName && !GROUP_NAME.test(row.name)) return NAME_INVALID;
    const existing = existingNames.includes(row.name) && row.name !== row.previousName;
    const twin = chosen.some((other) => other !== row && other.name === row.name);
    return existing || twin ? NAME_TAKEN : null;
  });
}

/** The AI's answer less what would change nothing in the computed proposal. */
export function realChanges(answer: GroupProposal, computed: readonly ProposedGroup[]): GroupProposal {
  const groupOf = new Map<string, string>();
  for (const g of computed) for (const t of g.tables) if (!groupOf.has(t)) groupOf.set(t, g.name);
  return {
    groups: answer.groups.filter((r) => r.name !== r.group),
    moves: answer.moves.filter((m) => m.group !== (groupOf.get(m.table) ?? null)),
  };
}

/** The computed proposal with the AI's renames and moves; rows left empty are dropped. */
export function adoptAiResult(computed: readonly GroupRow[], result: GroupProposal): GroupRow[] {
  const moved = new Set(result.moves.map((m) => m.table));
  return computed
    .map((row) => {
      const rename = result.groups.find((r) => r.group === row.name);
      return {
        ...row,
        name: rename ? rename.name : row.name,
        tables: [
          ...row.tables.filter((t) => !moved.has(t)),
          ...result.moves.filter((m) => m.group === row.name).map((m) => m.table),
        ],
        reason: "AI の提案",
      };
    })
    .filter((row) => row.tables.length > 0);
}

/** An estimate that places a table in a group, or in none. */
export type GroupEstimate = Exclude<GroupSuggestion, { master: true }>;

/** An estimate adopted: its table leaves every row and joins the one it names, if any. */
export function adoptEstimate(rows: readonly GroupRow[], table: string, group: string | null): GroupRow[] {
  return rows.map((row) => {
    const tables = row.tables.filter((t) => t !== table);
    if (row.name === group) tables.push(table);
    return { ...row, tables };
  });
}

/** A chosen row as the group the document's edit writes. */
export function wantedGroup(row: GroupRow): WantedGroup {
  return {
    name: row.name,
    tables: [...row.tables],
    color: row.color ?? null,
    ...(row.note !== undefined ? { note: row.note } : {}),
    ...(row.previousName !== undefined ? { previousName: row.previousName } : {}),
  };
}
