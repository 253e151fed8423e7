// A real project's schema history on the real engines: Django walks its own
// apps' migrations and a small app's renames, retypes and keys, and
// tests/integration/django_steps.sh keeps a database at every state (s0
// empty, s1 after the first migration, ...). Each state goes to the next as
// a user would take it: the next state read and opened as the document, the
// renames Django made ticked in the review, the ALTER script applied to the
// earlier state through apply_migration (fingerprint, drift check, audit
// log) and read back as the later one.
// Without QUARVEL_DJANGO_STEPS (the script's work directory) it skips.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Schema } from "../dbml";
import { buildDiffReview, choiceKey, renameCandidates } from "../diff";
import { changes, documentOf, type Engine, invoke, schemasOf } from "./testing";

const WORK = process.env.QUARVEL_DJANGO_STEPS ?? "";
/** Every step of one engine's walk, on a slow machine: three calls of the core each. */
const ENGINE_TIMEOUT_MS = 420_000;

const ENGINES: Engine[] = ["postgres", "mysql", "sqlite"];

/** What Django renamed, by the migration that did it: [table, from, to], the table "" for a table's own name. */
const RENAMES: Record<string, Array<[string, string, string]>> = {
  "steps.0002_rename_label": [["steps_item", "label", "title"]],
  "steps.0006_rename_shelf": [["", "steps_shelf", "steps_rack"]],
  "steps.0007_rename_shelf_field": [["steps_item", "shelf_id", "rack_id"]],
  // The many-to-many table is named after its model's table, and renamed with it.
  "steps.0010_table_name": [
    ["", "steps_item", "steps_items"],
    ["", "steps_item_groups", "steps_items_groups"],
  ],
};

interface State {
  name: string;
  migration: string | null;
}

const states = (engine: Engine): State[] =>
  readFileSync(join(WORK, `states.${engine}.jsonl`), "utf8")
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => JSON.parse(line) as State);

const read = (engine: Engine, database: string) =>
  invoke<Schema>("introspect", { profileId: `${engine}-${database}`, schemas: schemasOf(engine, database) });

/** Takes `from` to the schema `to` was read as; answers what went wrong, or nothing. */
async function step(engine: Engine, from: string, to: Schema, renames: Array<[string, string, string]>) {
  const profileId = `${engine}-${from}`;
  const schemas = schemasOf(engine, from);
  const { schema: before, fingerprint } = await invoke<{ schema: Schema; fingerprint: string }>(
    "introspect_with_fingerprint",
    { profileId, schemas },
  );
  const document = documentOf(to);
  const nameOf = (schema: Schema, id: string) => schema.tables.find((t) => t.id === id)?.name ?? id;
  const candidates = renameCandidates(before, document);
  const wanted = new Set(renames.map((r) => JSON.stringify(r)));
  const choices = candidates.map((c) => {
    const named: [string, string, string] =
      c.table === "" ? ["", nameOf(before, c.from), nameOf(document, c.to)] : [nameOf(before, c.table), c.from, c.to];
    const selected = wanted.delete(JSON.stringify(named));
    return { ...c, key: choiceKey(c), tier: "review" as const, selected };
  });
  if (wanted.size > 0) return { problem: `renames not offered: ${[...wanted].join(" ")}` };
  const { alter } = buildDiffReview(before, document, engine, choices);
  if (alter.sql === "") {
    const left = changes(before, document, engine);
    return left.length === 0 ? {} : { problem: `no script for ${left.join("; ")}` };
  }
  const result = await invoke<{ status: string; error?: string; after: Schema }>("apply_migration", {
    profileId,
    schemas,
    sql: alter.sql,
    baseFingerprint: fingerprint,
  });
  if (result.status !== "applied") return { problem: `${result.status}: ${result.error}`, sql: alter.sql };
  const left = [...changes(document, result.after, engine), ...changes(to, result.after, engine)];
  return left.length === 0 ? { applied: alter.sql } : { problem: `read back: ${left.join("; ")}`, sql: alter.sql };
}

/** The audit log's lines of one engine's profiles. */
function auditLines(engine: Engine): Array<{ profileName: string; result: string; sqlSha256: string }> {
  const log = join(WORK, "data", "app.quarvel.desktop", "migrations.log");
  return readFileSync(log, "utf8")
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => JSON.parse(line) as { profileName: string; result: string; sqlSha256: string })
    .filter((entry) => entry.profileName.startsWith(`${engine}-`));
}

describe.skipIf(WORK === "")("Django's migrations, state to state", () => {
  it.each(ENGINES)(
    "%s: every state's ALTER script takes the one before it there",
    async (engine) => {
      const walk = states(engine);
      expect(walk.length).toBeGreaterThan(20);
      const problems: Array<{ migration: string | null; problem: string; sql?: string }> = [];
      const applied: Array<{ profileName: string; result: string; sqlSha256: string }> = [];
      for (let i = 0; i + 1 < walk.length; i++) {
        const next = walk[i + 1];
        // The later state is read before the earlier one is changed, and each is changed once.
        const to = await read(engine, next.name);
        const outcome = await step(engine, walk[i].name, to, RENAMES[next.migration ?? ""] ?? []);
        if (outcome.problem) problems.push({ migration: next.migration, problem: outcome.problem, sql: outcome.sql });
        else if (outcome.applied !== undefined)
          applied.push({
            profileName: `${engine}-${walk[i].name}`,
            result: "applied",
            sqlSha256: createHash("sha256").update(outcome.applied, "utf8").digest("hex"),
          });
      }
      expect(problems).toEqual([]);
      // Every script applied left its line, in the order applied.
      expect(applied.length).toBeGreaterThan(10);
      expect(
        auditLines(engine).map(({ profileName, result, sqlSha256 }) => ({ profileName, result, sqlSha256 })),
      ).toEqual(applied);
    },
    ENGINE_TIMEOUT_MS,
  );
});
