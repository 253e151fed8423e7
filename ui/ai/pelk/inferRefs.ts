// Undeclared references: columns named like foreign keys that no ref covers,
// offered the tables whose key they most likely point at, judged by the
// service, and kept when it is confident.
import type { Column, Schema, Table } from "../../dbml/model";
import { isStale, useDocumentStore } from "../../document/documentStore";
import { setJudgements, type InferredRef } from "./judgements";
import { choiceQuestion, judgeQuestions, referencingEnd, schemaSlice, type PelkItem } from "./judge";
import { pelkLimits, pelkReady, usePelkStore } from "./store";

const QUESTION =
  "Which target table is the undeclared foreign key source column most likely to reference? Inspect schema, source and targets. Choose none when no target fits.";
const FK_SUFFIX = /(_id|_code)$/i;

/** How well a table id matches a column's stem: 3 equal, 2 one within the other, else shared letters. */
export function nameScore(tableId: string, stem: string): number {
  let name = tableId.toLowerCase();
  if (name.endsWith("s")) name = name.slice(0, -1);
  if (name === stem) return 3;
  if (name.includes(stem) || stem.includes(name)) return 2;
  let shared = 0;
  for (const ch of stem) if (name.includes(ch)) shared += 1;
  return shared / Math.max(stem.length, name.length);
}

function soleIndexColumn(table: Table, which: "pk" | "unique", column: string): boolean {
  return table.indexes.some(
    (i) =>
      (which === "pk" ? i.pk : i.unique || i.pk) &&
      i.parts.length === 1 &&
      "column" in i.parts[0] &&
      i.parts[0].column === column,
  );
}

function isKey(table: Table, column: Column): boolean {
  return column.pk || soleIndexColumn(table, "pk", column.name);
}

/** The column of the table a source column could point at, if the table has one. */
function targetColumn(table: Table, code: boolean): string | undefined {
  if (code) {
    const column = table.columns.find((c) => c.name === "code");
    if (column && (column.unique || isKey(table, column) || soleIndexColumn(table, "unique", column.name)))
      return column.name;
    return undefined;
  }
  const keys = table.columns.filter((c) => isKey(table, c));
  return keys.length === 1 ? keys[0].name : undefined;
}

export interface SourceColumn {
  table: string;
  column: string;
  targets: { table: string; column: string }[];
}

/** Columns that look like undeclared foreign keys, each with its likeliest targets first. */
export function undeclaredRefSources(schema: Schema): SourceColumn[] {
  const covered = new Set<string>();
  for (const ref of schema.refs) {
    const end = referencingEnd(ref);
    for (const column of end.columns) covered.add(JSON.stringify([end.table, column]));
  }
  const sources: SourceColumn[] = [];
  for (const table of schema.tables) {
    for (const column of table.columns) {
      const suffix = FK_SUFFIX.exec(column.name);
      if (!suffix || covered.has(JSON.stringify([table.id, column.name]))) continue;
      const code = suffix[1].toLowerCase() === "_code";
      const stem = column.name.slice(0, -suffix[1].length).toLowerCase();
      const targets = schema.tables
        .map((t) => ({ table: t.id, column: targetColumn(t, code), score: nameScore(t.id, stem) }))
        .filter((t): t is { table: string; column: string; score: number } => t.column !== undefined)
        .sort((a, b) => b.score - a.score || (a.table < b.table ? -1 : a.table > b.table ? 1 : 0))
        .slice(0, pelkLimits.fkCandidates)
        .map(({ table: t, column: c }) => ({ table: t, column: c }));
      if (targets.length > 0) sources.push({ table: table.id, column: column.name, targets });
    }
  }
  return sources;
}

export async function inferUndeclaredRefs(schema: Schema, signal: AbortSignal): Promise<InferredRef[]> {
  const sources = undeclaredRefSources(schema);
  const items: PelkItem[] = sources.map((source) => {
    const options: Record<string, string> = {};
    source.targets.forEach((t, i) => (options[`t${i}`] = `${t.table}.${t.column}`));
    return {
      state: {
        schema: schemaSlice(schema, [source.table, ...source.targets.map((t) => t.table)]),
        source: { table: source.table, column: source.column },
        targets: source.targets,
      },
      question: choiceQuestion(QUESTION, "No matching target", options),
    };
  });
  const answers = await judgeQuestions(items, signal);
  const found: InferredRef[] = [];
  sources.forEach((source, i) => {
    const answer = answers.get(i);
    if (answer?.type !== "choice" || answer.choice === "none" || !(answer.confidence >= pelkLimits.fk)) return;
    const at = /^t(\d+)$/.exec(answer.choice);
    const target = at ? source.targets[Number(at[1])] : undefined;
    if (!target) return;
    found.push({
      id: `pelk:${source.table}:${source.column}`,
      from: { table: source.table, columns: [source.column] },
      to: { table: target.table, columns: [target.column] },
      cardinality: "n-1",
      inline: false,
      confidence: answer.confidence,
    });
  });
  return found;
}

/**
 * Infers the live document's undeclared references and stores them, unless
 * the document, its text or the service's settings changed meanwhile.
 */
export async function inferRefsNow(): Promise<void> {
  const start = useDocumentStore.getState();
  if (isStale(start) || !pelkReady()) return;
  const revision = usePelkStore.getState().revision;
  const controller = new AbortController();
  const unsubscribe = useDocumentStore.subscribe((s) => {
    if (s.documentId !== start.documentId || s.text !== start.text) controller.abort();
  });
  try {
    const found = await inferUndeclaredRefs(start.lastGoodSchema, controller.signal);
    const now = useDocumentStore.getState();
    if (
      controller.signal.aborted ||
      now.documentId !== start.documentId ||
      now.lastGoodSchema !== start.lastGoodSchema ||
      isStale(now) ||
      usePelkStore.getState().revision !== revision
    )
      return;
    setJudgements(now.documentId, { inferredRefs: found });
  } catch {
    // The service's failures are in its own error state; nothing is stored.
  } finally {
    unsubscribe();
  }
}
