// An SQLite script through the SQL-file import against a read of the
// database sqlite3 makes of it (tests/integration/sqlite_edits.sh loads
// ui/import/fixtures/views-triggers.sqlite.sql and saves the profile
// "sqlite-script"): the same schema, and the same list of what neither
// carries, the script's views and triggers with their texts among it.
// Without QUARVEL_SQLITE_EDITS it skips.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Schema } from "../dbml";
import { changes, documentOf, importDump, invoke } from "./testing";

const WORK = process.env.QUARVEL_SQLITE_EDITS ?? "";
const SCRIPT = new URL("../import/fixtures/views-triggers.sqlite.sql", import.meta.url);

describe.skipIf(WORK === "")("an SQLite script's import", () => {
  it("lists what a read of its database lists", async () => {
    const live = await invoke<Schema>("introspect", { profileId: "sqlite-script", schemas: ["main"] });
    const imported = await importDump(readFileSync(SCRIPT, "utf8"), "sqlite");
    // The import evaluates no DROP TABLE: the table the script drops stays (its trigger goes, as it does).
    expect(changes(live, documentOf(imported), "sqlite")).toEqual(["table add scratch"]);
    expect(live.notCarried?.filter((n) => n.sql !== undefined)).toHaveLength(8);
    expect(imported.notCarried).toEqual(live.notCarried);
  });
});
