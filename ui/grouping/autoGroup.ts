// Automatic table grouping: tables that reference each other or share a name
// prefix are linked, communities are found with the Louvain method, and each
// community of two or more tables is proposed as a named group.

import type { Schema, Table, TableGroup } from "../dbml/model";

export type AutoGroupMode = "ungrouped" | "all";

export interface ProposedGroup {
  name: string;
  tables: string[];
  previousName?: string;
  color?: string;
  note?: string;
  reason: string;
}

export interface GroupMove {
  table: string;
  from: string | null;
  to: string | null;
}

export interface AutoGroupResult {
  groups: ProposedGroup[];
  removed: string[];
  moves: GroupMove[];
}

const referenceWeight = 1;
const prefixWeight = 0.5;
/** Hubs are looked for only in schemas of at least this many tables. */
const hubMinTables = 8;
/** A hub has more distinct neighbours than this share of the schema's tables. */
const hubShare = 1 / 4;
const gainTolerance = 1e-10;
const resolution = 1;

/** Plain comparison of UTF-16 code units. */
export function compareText(a: string, b: string): -1 | 0 | 1 {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The text before the first "_" when it has at least two code units. */
export function namePrefix(name: string): string | null {
  const at = name.indexOf("_");
  return at >= 2 ? name.slice(0, at) : null;
}

/** A table's name without its schema, read from its id when the table is unknown. */
function bareName(table: Table | undefined, id: string): string {
  return table ? table.name : id.slice(id.lastIndexOf(".") + 1);
}

type Adjacency = Map<number, number>[];

function addWeight(adj: Adjacency, i: number, j: number, w: number): void {
  adj[i].set(j, (adj[i].get(j) ?? 0) + w);
}

/** Louvain levels over the weighted graph; returns the final member lists. */
function louvain(initialAdj: Adjacency, initialMembers: string[][]): string[][] {
  let adj = initialAdj;
  let members = initialMembers;
  for (;;) {
    const n = adj.length;
    const degree = adj.map((row) => {
      let k = 0;
      for (const w of row.values()) k += w;
      return k;
    });
    const twoM = degree.reduce((a, b) => a + b, 0);
    if (twoM === 0) return members;
    const community = Array.from({ length: n }, (_, i) => i);
    const total = degree.slice();
    for (let moved = true; moved;) {
      moved = false;
      for (let i = 0; i < n; i++) {
        const current = community[i];
        const links = new Map<number, number>([[current, 0]]);
        for (const [j, w] of adj[i]) {
          if (j === i) continue;
          links.set(community[j], (links.get(community[j]) ?? 0) + w);
        }
        total[current] -= degree[i];
        const gain = (c: number) => (links.get(c) ?? 0) - (resolution * degree[i] * total[c]) / twoM;
        let best = current;
        let bestGain = gain(current);
        for (const c of [...links.keys()].sort((a, b) => a - b)) {
          const g = gain(c);
          if (g > bestGain + gainTolerance) {
            best = c;
            bestGain = g;
          }
        }
        total[best] += degree[i];
        if (best !== current) {
          community[i] = best;
          moved = true;
        }
      }
    }
    const groups = new Map<number, number[]>();
    for (let i = 0; i < n; i++) {
      const list = groups.get(community[i]);
      if (list) list.push(i);
      else groups.set(community[i], [i]);
    }
    if (groups.size === n) return members;
    const ordered = [...groups.values()].sort((a, b) => a[0] - b[0]);
    const newIndex = new Array<number>(n);
    ordered.forEach((nodes, k) => nodes.forEach((i) => (newIndex[i] = k)));
    const next: Adjacency = ordered.map(() => new Map());
    for (let i = 0; i < n; i++) for (const [j, w] of adj[i]) addWeight(next, newIndex[i], newIndex[j], w);
    members = ordered.map((nodes) => nodes.flatMap((i) => members[i]).sort(compareText));
    adj = next;
  }
}

export function autoGroupTables(schema: Schema, options: { mode?: AutoGroupMode } = {}): AutoGroupResult {
  const mode = options.mode ?? "ungrouped";
  const tableById = new Map<string, Table>();
  for (const t of schema.tables) if (!tableById.has(t.id)) tableById.set(t.id, t);
  const listed = new Set(schema.groups.flatMap((g) => g.tables));
  const candidates = [...tableById.keys()].filter((id) => mode === "all" || !listed.has(id)).sort(compareText);
  const node = new Map(candidates.map((id, i) => [id, i]));

  // References between two different existing tables.
  const links = schema.refs.filter(
    (r) => r.from.table !== r.to.table && tableById.has(r.from.table) && tableById.has(r.to.table),
  );
  const neighbours = new Map<string, Set<string>>();
  const neighbour = (a: string, b: string) => {
    let set = neighbours.get(a);
    if (!set) neighbours.set(a, (set = new Set()));
    set.add(b);
  };
  for (const r of links) {
    neighbour(r.from.table, r.to.table);
    neighbour(r.to.table, r.from.table);
  }
  const hubs = new Set<string>();
  if (tableById.size >= hubMinTables) {
    for (const [id, set] of neighbours) if (set.size > tableById.size * hubShare) hubs.add(id);
  }

  const adj: Adjacency = candidates.map(() => new Map());
  const linkable = (id: string) => node.has(id) && !hubs.has(id);
  for (const r of links) {
    if (!linkable(r.from.table) || !linkable(r.to.table)) continue;
    const i = node.get(r.from.table)!;
    const j = node.get(r.to.table)!;
    addWeight(adj, i, j, referenceWeight);
    addWeight(adj, j, i, referenceWeight);
  }
  const byPrefix = new Map<string, number[]>();
  for (const id of candidates) {
    const prefix = namePrefix(bareName(tableById.get(id), id));
    if (prefix === null || !linkable(id)) continue;
    const list = byPrefix.get(prefix);
    if (list) list.push(node.get(id)!);
    else byPrefix.set(prefix, [node.get(id)!]);
  }
  for (const list of byPrefix.values()) {
    for (let a = 0; a < list.length; a++)
      for (let b = a + 1; b < list.length; b++) {
        addWeight(adj, list[a], list[b], prefixWeight);
        addWeight(adj, list[b], list[a], prefixWeight);
      }
  }

  const communities = louvain(
    adj,
    candidates.map((id) => [id]),
  )
    .filter((m) => m.length > 1)
    .sort((a, b) => compareText(a[0], b[0]));

  // Mode all: a community may take over the existing group it overlaps most.
  const takenOver = new Map<number, TableGroup>();
  if (mode === "all") {
    const pairs: { community: number; group: TableGroup; overlap: number }[] = [];
    communities.forEach((m, community) => {
      for (const group of schema.groups) {
        const inGroup = new Set(group.tables);
        const overlap = m.filter((id) => inGroup.has(id)).length;
        if (overlap > 0) pairs.push({ community, group, overlap });
      }
    });
    pairs.sort(
      (a, b) =>
        b.overlap - a.overlap ||
        compareText(a.group.name, b.group.name) ||
        compareText(communities[a.community][0], communities[b.community][0]),
    );
    const matchedGroups = new Set<TableGroup>();
    for (const { community, group } of pairs) {
      if (takenOver.has(community) || matchedGroups.has(group)) continue;
      takenOver.set(community, group);
      matchedGroups.add(group);
    }
  }

  const taken = new Set(schema.groups.map((g) => g.name));
  const groups: ProposedGroup[] = communities.map((m, community) => {
    const inside = new Set(m);
    const degree = new Map<string, number>();
    let fk = 0;
    for (const r of links) {
      if (!inside.has(r.from.table) || !inside.has(r.to.table)) continue;
      fk++;
      degree.set(r.from.table, (degree.get(r.from.table) ?? 0) + 1);
      degree.set(r.to.table, (degree.get(r.to.table) ?? 0) + 1);
    }
    const counts = new Map<string, number>();
    for (const id of m) {
      const prefix = namePrefix(bareName(tableById.get(id), id));
      if (prefix !== null) counts.set(prefix, (counts.get(prefix) ?? 0) + 1);
    }
    let majority: string | null = null;
    for (const [prefix, count] of counts) {
      if (count < m.length / 2) continue;
      if (majority === null || count > counts.get(majority)!) majority = prefix;
    }
    let best = m[0];
    for (const id of m) if ((degree.get(id) ?? 0) > (degree.get(best) ?? 0)) best = id;

    let base = (majority ?? bareName(tableById.get(best), best)).replace(/[^A-Za-z0-9_]/g, "_");
    if (/^[0-9]/.test(base)) base = `g_${base}`;
    if (base === "") base = "group";

    const reasons: string[] = [];
    if (fk > 0) reasons.push(`FK ${fk} 本`);
    if (majority !== null) reasons.push(`接頭辞 ${majority}_`);

    const previous = takenOver.get(community);
    let name: string;
    if (previous) {
      name = previous.name;
    } else {
      name = base;
      for (let k = 2; taken.has(name); k++) name = `${base}_${k}`;
    }
    taken.add(name);
    const proposal: Omit<ProposedGroup, "reason"> & { reason?: string } = { name, tables: m };
    if (previous) {
      proposal.previousName = previous.name;
      if (previous.color !== undefined) proposal.color = previous.color;
      if (previous.note !== undefined) proposal.note = previous.note;
    }
    proposal.reason = reasons.join("・");
    return proposal as ProposedGroup;
  });

  groups.sort((a, b) => b.tables.length - a.tables.length || compareText(a.name, b.name));
  return { groups, ...groupChanges(schema, groups, { mode }) };
}

/** Which existing groups disappear and which tables change group. */
export function groupChanges(
  schema: Schema,
  groups: readonly { name: string; tables: readonly string[]; previousName?: string | null }[],
  options: { mode?: AutoGroupMode } = {},
): { removed: string[]; moves: GroupMove[] } {
  const mode = options.mode ?? "ungrouped";
  const current = new Map<string, string>();
  for (const g of schema.groups) for (const id of g.tables) current.set(id, g.name);
  const next = mode === "ungrouped" ? new Map(current) : new Map<string, string>();
  for (const g of groups) for (const id of g.tables) next.set(id, g.name);
  const continued = new Set(groups.map((g) => g.previousName).filter((n): n is string => typeof n === "string"));
  const removed =
    mode === "all"
      ? [...new Set(schema.groups.map((g) => g.name))].filter((n) => !continued.has(n)).sort(compareText)
      : [];
  const ids = [...new Set(schema.tables.map((t) => t.id))].sort(compareText);
  const moves: GroupMove[] = [];
  for (const id of ids) {
    const from = current.get(id) ?? null;
    const to = next.get(id) ?? null;
    if (from !== to) moves.push({ table: id, from, to });
  }
  return { removed, moves };
}
