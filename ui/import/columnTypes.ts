// Column types as the importer leaves them are one quoted name when they hold
// blanks or brackets ("character varying(255)", "int[]"): split them again
// into name, arguments and array marker, and unquoted, as a type read from a
// database is (the DBML printer quotes what needs it).
import type { Schema } from "../dbml";
import type { ImportDialect } from "./statementScanner";

const MSSQL_IDENTITY = /\s+IDENTITY\s*\([^)]*\)$/i;
const SPLIT_TYPE = /^([^([]+?)(?:\(([^)]*)\))?(\[\])?$/;

/** Re-splits every column type of the schema in place; SQL Server IDENTITY becomes `increment`. */
export function resplitColumnTypes(schema: Schema, dialect: ImportDialect): void {
  for (const table of schema.tables) {
    for (const column of table.columns) {
      const { raw, base } = column.type;
      let text = raw.length >= 2 && raw.startsWith('"') && raw.endsWith('"') ? base : raw;
      if (dialect === "mssql" && MSSQL_IDENTITY.test(text)) {
        column.increment = true;
        text = text.replace(MSSQL_IDENTITY, "");
      }
      const m = SPLIT_TYPE.exec(text);
      if (!m) continue;
      column.type = {
        raw: text,
        base: m[1].trim(),
        args: m[2] !== undefined ? m[2].split(",").map((a) => a.trim()) : [],
        array: m[3] !== undefined,
      };
    }
  }
}
