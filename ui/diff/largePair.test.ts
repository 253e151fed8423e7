// The diff, the rename review and the ALTER scripts of a large generated pair,
// pinned by digest: work on their speed must leave every output as it was.
// UPDATE_GOLDEN=1 rewrites the digests after a deliberate change of output.
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import type { Dialect } from "../dbml";
import { diffSchemas } from "./diff";
import { largePair } from "./fixtures/largePair";
import { migrationSql } from "./migration";
import { choiceKey, renameChoices } from "./renames";
import { schemaOf, summary } from "./testing";

const GOLDEN = join(__dirname, "fixtures", "largePair.digests.json");
const DIALECTS: Dialect[] = ["postgres", "mysql", "sqlite", "mssql"];

const digest = (text: string) => createHash("sha256").update(text).digest("hex");

it("keeps the review, the changes and the scripts of a large pair", () => {
  const pair = largePair(700);
  const before = schemaOf(pair.before);
  const after = schemaOf(pair.after);
  const outputs: Record<string, string> = {};

  const choices = renameChoices(before, after);
  outputs.choices = JSON.stringify(choices);
  // The user turns the first automatic table rename down and takes a clashing one instead.
  const first = choices.find((c) => c.table === "" && c.selected)!;
  const rival = choices.find((c) => c.table === "" && !c.selected && (c.to === first.to || c.from === first.from))!;
  const ticked = renameChoices(
    before,
    after,
    new Map([
      [first.key, false],
      [rival.key, true],
    ]),
  );
  outputs.ticked = JSON.stringify(ticked);
  // A pair far below the review threshold, ticked, and another the judgement service vouches for.
  const low = choiceKey({ table: "", from: "t00087", to: "fresh00001" });
  const vouched = { table: "", from: "t00087", to: "fresh00002", confidence: 0.95 };
  outputs.named = JSON.stringify(renameChoices(before, after, { [low]: true }, [vouched]));

  const renames = choices.filter((c) => c.selected).map((c) => ({ table: c.table, from: c.from, to: c.to }));
  for (const dialect of DIALECTS) {
    const changes = diffSchemas(before, after, dialect, { renames });
    outputs[`changes.${dialect}`] = changes.map(summary).join("\n");
    // After an edit the document is parsed anew while the compared schema stays: the same diff.
    const edited = diffSchemas(before, schemaOf(pair.after), dialect, { renames });
    expect(edited.map(summary).join("\n")).toBe(outputs[`changes.${dialect}`]);
    const script = migrationSql(changes, dialect, after);
    outputs[`sql.${dialect}`] = script.sql;
    outputs[`warnings.${dialect}`] = script.warnings.map((w) => `${summary(w.change)}: ${w.message}`).join("\n");
  }
  // Each script says something of every kind of change the pair holds.
  expect(outputs["sql.postgres"]).toMatch(/RENAME TO "t00067_v2"/);
  expect(outputs["sql.postgres"]).toMatch(/SET SCHEMA "archive"/);
  expect(outputs["sql.mysql"]).toMatch(/DROP FOREIGN KEY/);
  expect(outputs["sql.sqlite"]).toMatch(/INSERT INTO "__quarvel_new_/);

  const digests = Object.fromEntries(Object.entries(outputs).map(([k, v]) => [k, digest(v)]));
  if (process.env.UPDATE_GOLDEN === "1") writeFileSync(GOLDEN, JSON.stringify(digests, null, 2) + "\n");
  expect(digests).toEqual(JSON.parse(readFileSync(GOLDEN, "utf8")));
});
