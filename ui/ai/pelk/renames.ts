// Rename confidence from the judgement service: each rename candidate of the
// schema diff is asked as a yes/no question, and its probability replaces the
// name-similarity score. Columns of renamed tables are judged against the
// renamed before schema so that their candidates exist at all.
import type { Schema } from "../../dbml/model";
import { renameCandidates, type RenameCandidate } from "../../diff/diff";
import { renameChoices, type RenameOverrides } from "../../diff/renames";
import { judgeQuestions, liveness, schemaSlice, yesNoQuestion, yesProbability } from "./judge";

const QUESTION = yesNoQuestion(
  "Does candidate describe a rename of the same semantic table or column from before to after, rather than removal and addition of unrelated concepts? Different types do not rule out a rename.",
);

export async function judgeRenameCandidates(
  before: Schema,
  after: Schema,
  candidates: readonly RenameCandidate[] = renameCandidates(before, after),
  signal: AbortSignal,
): Promise<RenameCandidate[]> {
  const items = candidates.map((c) => ({
    state: {
      before: schemaSlice(before, [c.table === "" ? c.from : c.table]),
      after: schemaSlice(after, [c.table === "" ? c.to : c.table]),
      candidate: { table: c.table, from: c.from, to: c.to },
    },
    question: QUESTION,
  }));
  const answers = await judgeQuestions(items, signal);
  return candidates.map((c, i) => {
    const p = yesProbability(answers.get(i));
    return p === undefined ? { ...c } : { ...c, confidence: p };
  });
}

/** Renames the tables in a copy of the schema, ref ends included. */
function withTablesRenamed(schema: Schema, renamed: ReadonlyMap<string, string>): Schema {
  const id = (t: string) => renamed.get(t) ?? t;
  return {
    ...schema,
    tables: schema.tables.map((t) => (renamed.has(t.id) ? { ...t, id: id(t.id) } : t)),
    refs: schema.refs.map((r) => ({
      ...r,
      from: { ...r.from, table: id(r.from.table) },
      to: { ...r.to, table: id(r.to.table) },
    })),
  };
}

export async function judgeRenames(
  before: Schema,
  after: Schema,
  overrides: RenameOverrides | undefined,
  signal: AbortSignal,
): Promise<RenameCandidate[]> {
  const live = liveness(signal);
  const judged = await judgeRenameCandidates(before, after, renameCandidates(before, after), signal);
  if (!live()) return [];
  const tableRenames = renameChoices(before, after, overrides, judged).filter((c) => c.table === "" && c.selected);
  if (tableRenames.length === 0) return judged;
  const renamed = new Map(tableRenames.map((c) => [c.from, c.to] as const));
  const back = new Map(tableRenames.map((c) => [c.to, c.from] as const));
  const columns = renameCandidates(withTablesRenamed(before, renamed), after).filter(
    (c) => c.table !== "" && back.has(c.table),
  );
  const judgedColumns = await judgeRenameCandidates(withTablesRenamed(before, renamed), after, columns, signal);
  if (!live()) return [];
  return [...judged, ...judgedColumns.map((c) => ({ ...c, table: back.get(c.table)! }))];
}
