// Semantic lint by the judgement service: per column, whether its name
// conflicts with its type, whether its note contradicts its type, and whether
// it holds personal data. Fully answered results are cached by a digest of
// what was asked, so an unchanged schema is not sent again.
import type { Diagnostic, Schema } from "../../dbml/model";
import { judgeQuestions, schemaSlice, scoreQuestion, yesNoQuestion, type PelkItem, type PelkQuestion } from "./judge";
import { pelkLimits, pelkReady } from "./store";

interface Rule {
  code: string;
  name: string;
  question: PelkQuestion;
  needsNote: boolean;
  found: (answer: unknown) => boolean;
}

const numberField = (answer: unknown, type: string, field: string): number | undefined => {
  if (typeof answer !== "object" || answer === null) return undefined;
  const a = answer as Record<string, unknown>;
  return a.type === type && typeof a[field] === "number" ? (a[field] as number) : undefined;
};

const rules: readonly Rule[] = [
  {
    code: "QVL009",
    name: "name-type-mismatch",
    question: scoreQuestion(
      "For target in schema, rate how strongly the column name's meaning conflicts with its data type.",
      ["Consistent", "Possibly inconsistent", "Clearly inconsistent"],
    ),
    needsNote: false,
    found: (a) => (numberField(a, "score", "score") ?? -1) >= pelkLimits.mismatch,
  },
  {
    code: "QVL010",
    name: "note-type-contradiction",
    question: yesNoQuestion("For target in schema, does the column note explicitly contradict its data type?"),
    needsNote: true,
    found: (a) => (numberField(a, "noul", "noul") ?? -1) >= pelkLimits.contradiction,
  },
  {
    code: "QVL011",
    name: "pii-column",
    question: yesNoQuestion(
      "For target in schema, does the column contain personally identifying information, such as email, phone, personal name, birth date or street address? Internal IDs alone are not personal information.",
    ),
    needsNote: false,
    found: (a) => (numberField(a, "noul", "noul") ?? -1) >= pelkLimits.pii,
  },
];

/** Digest → diagnostics, oldest first; a Map keeps insertion order for eviction. */
const cache = new Map<string, Diagnostic[]>();

export const semanticLintCacheForTests = { clear: () => cache.clear(), size: () => cache.size };

async function digest(text: string): Promise<string> {
  const bytes = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

export async function semanticLint(
  schema: Schema,
  disabled: readonly string[],
  signal: AbortSignal,
): Promise<Diagnostic[]> {
  if (!pelkReady()) return [];
  const key = await digest(
    JSON.stringify([
      schemaSlice(
        schema,
        schema.tables.map((t) => t.id),
      ),
      [...disabled].sort(),
    ]),
  );
  const cached = cache.get(key);
  if (cached) return cached.map((d) => ({ ...d }));
  const asked: { rule: Rule; table: string; column: string }[] = [];
  const items: PelkItem[] = [];
  for (const table of schema.tables) {
    const state = schemaSlice(schema, [table.id]);
    for (const column of table.columns) {
      for (const rule of rules) {
        if (disabled.includes(rule.code) || (rule.needsNote && !column.note)) continue;
        asked.push({ rule, table: table.id, column: column.name });
        items.push({
          state: { schema: state, target: { table: table.id, column: column.name } },
          question: rule.question,
        });
      }
    }
  }
  const answers = await judgeQuestions(items, signal);
  const found: Diagnostic[] = [];
  asked.forEach(({ rule, table, column }, i) => {
    if (rule.found(answers.get(i)))
      found.push({ code: rule.code, message: `${table}.${column}: ${rule.name}`, severity: "warning", table, column });
  });
  if (answers.size === items.length) {
    cache.set(key, found);
    while (cache.size > pelkLimits.cacheEntries) cache.delete(cache.keys().next().value!);
  }
  return found;
}
