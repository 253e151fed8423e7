// An SQLite schema as its own shell writes it (.schema, .dump) lists the
// tables SQLite keeps for itself, such as sqlite_sequence, which no database
// may create: those statements are left out before the text is evaluated.

const ENGINE_TABLE =
  /CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?(?:"sqlite_[^"]*"|`sqlite_[^`]*`|\[sqlite_[^\]]*\]|sqlite_\w*)\s*\([^;]*\)\s*;?/gi;

/** The text without the CREATE TABLE statements of SQLite's own tables. */
export function withoutEngineTables(text: string): string {
  return text.replace(ENGINE_TABLE, "");
}
