// What the diff tab shows: the change records, grouped by table, with the
// script's warnings beside them, highlights for the diagram and the script.
import { notCarriedText, type Column, type Dialect, type Schema, type Table } from "../dbml";
import { diffSchemas, enumColumns, jsonText, tablesById } from "./diff";
import type { DiffAction, DiffChange } from "./diff";
import { migrationSql, refSides } from "./migration";
import type { MigrationScript } from "./migration";
import type { RenameChoice } from "./renames";

export type HighlightAction = "add" | "rename" | "alter";

export interface TableHighlight {
  action: HighlightAction;
  columns: Map<string, HighlightAction>;
}

export interface DiffItem {
  change: DiffChange;
  label: string;
  warnings: string[];
}

export interface DiffGroup {
  key: string;
  tableId: string | null;
  label: string;
  action: DiffAction;
  items: DiffItem[];
}

export interface DiffReview {
  changes: DiffChange[];
  tree: DiffGroup[];
  /** After table id to its highlight; dropped tables and columns are not in it. */
  highlights: Map<string, TableHighlight>;
  alter: MigrationScript;
  /**
   * What the compared database holds that neither side's model does: the diff
   * cannot see a change of it, and the script says so at its top.
   */
  notCarried: string[];
}

interface Mark {
  table: string;
  column?: string;
  action: DiffAction;
}

function describe(change: DiffChange, after: Schema): { group: string; label: string; marks: Mark[] } {
  const { action } = change;
  switch (change.kind) {
    case "table": {
      const { before, after: next } = change;
      const group = action === "drop" ? before!.id : next!.id;
      const label = action === "rename" ? `${before!.id} → ${next!.id}` : group;
      const marks: Mark[] = [];
      if (action !== "drop") {
        marks.push({ table: group, action });
        if (action === "add")
          for (const c of next!.columns) marks.push({ table: group, column: c.name, action: "add" });
      }
      return { group, label, marks };
    }
    case "column": {
      const { before, after: next } = change;
      const label = action === "rename" ? `${before!.name} → ${next!.name}` : (next ?? before)!.name;
      const marks: Mark[] = action === "drop" ? [] : [{ table: change.table, column: next!.name, action }];
      return { group: change.table, label, marks };
    }
    case "fk": {
      const ref = (change.after ?? change.before)!;
      const group = refSides(ref).child.table;
      const label =
        ref.name || `${ref.from.table}.${ref.from.columns.join(", ")} → ${ref.to.table}.${ref.to.columns.join(", ")}`;
      const marks: Mark[] = [];
      for (const end of [ref.from, ref.to]) {
        for (const column of end.columns) marks.push({ table: end.table, column, action: "alter" });
      }
      return { group, label, marks };
    }
    case "enum": {
      const e = (change.after ?? change.before)!;
      const marks: Mark[] = [];
      const uses = (table: Table, c: Column) =>
        c.type.base === e.id || (c.type.base === e.name && table.schema === e.schema);
      const named = enumColumns(after, e);
      if (named) {
        for (const { table: t, column: c } of named)
          if (uses(t, c)) marks.push({ table: t.id, column: c.name, action: "alter" });
      } else {
        // An enum the schema no longer has: its columns are looked for.
        for (const t of after.tables)
          for (const c of t.columns) if (uses(t, c)) marks.push({ table: t.id, column: c.name, action: "alter" });
      }
      return { group: "", label: e.id, marks };
    }
    case "index": {
      const index = (change.after ?? change.before)!;
      return { group: change.table, label: index.name || jsonText(index.parts), marks: [] };
    }
    case "check": {
      const check = (change.after ?? change.before)!;
      return { group: change.table, label: check.name || check.expression, marks: [] };
    }
  }
}

/** The review of one comparison: diff with the selected renames, script, tree and highlights. */
export function buildDiffReview(
  before: Schema,
  after: Schema,
  dialect: Dialect,
  choices: readonly RenameChoice[],
): DiffReview {
  const selected = choices.filter((c) => c.selected);
  const changes = diffSchemas(before, after, dialect, {
    renames: selected.map((c) => ({ table: c.table, from: c.from, to: c.to })),
  });
  const notCarried = (before.notCarried ?? []).map(notCarriedText);
  const script = migrationSql(changes, dialect, after, before.notCarried);
  const alter =
    notCarried.length === 0 || script.sql === ""
      ? script
      : {
          ...script,
          sql:
            notCarried
              .map((m) => `-- WARNING: ${m} The diff cannot see a change of it; check what the script does to it.`)
              .join("\n") +
            "\n" +
            script.sql,
        };
  const renamed = new Map<string, string>();
  for (const c of selected) if (c.table === "") renamed.set(c.from, c.to);
  const mapTable = (id: string) => renamed.get(id) ?? id;
  const afterTables = tablesById(after);

  const warningsOf = new Map<DiffChange, string[]>();
  for (const w of alter.warnings) warningsOf.set(w.change, [...(warningsOf.get(w.change) ?? []), w.message]);

  const groups = new Map<string, DiffGroup>();
  const highlights = new Map<string, TableHighlight>();
  const apply = (mark: Mark) => {
    const id = mapTable(mark.table);
    const table = afterTables.get(id);
    if (!table) return;
    let entry = highlights.get(id);
    if (!entry) {
      entry = { action: "alter", columns: new Map() };
      highlights.set(id, entry);
    }
    if (mark.column === undefined) {
      if (mark.action !== "alter") entry.action = mark.action as HighlightAction;
    } else if (table.columns.some((c) => c.name === mark.column)) {
      const current = entry.columns.get(mark.column);
      if (current === undefined || mark.action !== "alter")
        entry.columns.set(mark.column, mark.action as HighlightAction);
    }
  };

  for (const change of changes) {
    const { group: rawGroup, label, marks } = describe(change, after);
    const groupTable = change.kind === "enum" ? "" : mapTable(rawGroup);
    const key = change.kind === "enum" ? `enum:${label}` : `table:${groupTable}`;
    let group = groups.get(key);
    if (!group) {
      group = {
        key,
        tableId: change.kind === "enum" ? null : groupTable,
        label: change.kind === "enum" ? `Enum: ${label}` : groupTable,
        action: change.kind === "table" ? change.action : "alter",
        items: [],
      };
      groups.set(key, group);
    }
    const warnings = warningsOf.get(change) ?? [];
    group.items.push({ change, label, warnings });
    if (change.kind !== "enum" && !(change.kind === "table" && change.action === "drop")) {
      marks.push({ table: groupTable, action: "alter" });
    }
    for (const mark of marks) apply(mark);
  }

  return { changes, tree: [...groups.values()], highlights, alter, notCarried };
}
