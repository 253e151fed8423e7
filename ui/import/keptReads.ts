// How a round of the SQL import reads the kept statements: as one script
// through an importer that reads whole scripts, or, through one that offers
// its stages apart, each statement parsed once, alone, and kept for the later
// rounds, which then only build the model of the statements kept. Either
// way a failed read says what the importer says of the script: complaints
// with the script's lines.
import type { SqlDdlImporter } from "./importTypes";
import type { ImportDialect, StatementRecord } from "./statementScanner";

export interface Complaint {
  message: string;
  line: number | null;
}

/** What the importer threw: its diagnostics' messages and lines, or the error's own message. */
export function complaintsOf(error: unknown): Complaint[] {
  const diags = (error as { diags?: unknown } | null)?.diags;
  if (Array.isArray(diags) && diags.length > 0) {
    return diags.map((d) => {
      const diag = d as { message?: unknown; location?: { start?: { line?: unknown } } } | null;
      const line = diag?.location?.start?.line;
      return {
        message: typeof diag?.message === "string" ? diag.message : "",
        line: typeof line === "number" && Number.isInteger(line) ? line : null,
      };
    });
  }
  return [{ message: error instanceof Error ? error.message : String(error), line: null }];
}

/** A record's text as one statement of the script: one ";" at its end. */
const scriptText = (record: StatementRecord) => record.text.replace(/[;\s]*$/, "") + ";";

export const lineCount = (text: string) => text.split("\n").length;

/** The kept statements' script, and the line (from 1) each statement starts on. */
export function scriptOf(kept: readonly StatementRecord[]): { script: string; starts: number[] } {
  const starts: number[] = [];
  let line = 1;
  const texts = kept.map((record) => {
    const text = scriptText(record);
    starts.push(line);
    line += lineCount(text);
    return text + "\n";
  });
  return { script: texts.join(""), starts: [...starts, line] };
}

export interface KeptReads {
  /** One read of the kept statements as their script: the DBML, or what failed. */
  readKept(kept: readonly StatementRecord[], script: string, starts: number[]): { dbml: string } | { failure: unknown };
  /** A statement read on its own: its first complaint, or null when it reads. */
  readAlone(record: StatementRecord): Complaint | null;
}

export function keptReads(importer: SqlDdlImporter, dialect: ImportDialect): KeptReads {
  const { stages } = importer;
  /** Each statement's parse, when the importer parses statements apart: a tree or what it threw. */
  const parses = new Map<StatementRecord, { tree: unknown } | { error: unknown }>();
  const parseOf = (record: StatementRecord) => {
    let found = parses.get(record);
    if (!found && stages) {
      try {
        found = { tree: stages.parse(scriptText(record) + "\n", dialect) };
      } catch (error) {
        found = { error };
      }
      parses.set(record, found);
    }
    return found!;
  };
  /** A statement's complaints read alone, lines within it (an end-of-input complaint on its last line). */
  const aloneComplaints = (record: StatementRecord, error: unknown) => {
    const last = lineCount(scriptText(record));
    return complaintsOf(error).map((c) => ({ ...c, line: c.line === null ? null : Math.min(c.line, last) }));
  };
  /** One read of the kept statements as their script: the DBML, or what failed and its complaints. */
  const readKept = (
    kept: readonly StatementRecord[],
    script: string,
    starts: number[],
  ): { dbml: string } | { failure: unknown } => {
    try {
      if (!stages) return { dbml: importer.import(script, dialect) };
      const trees: unknown[] = [];
      const diags: { message: string; location: { start: { line: number } } }[] = [];
      kept.forEach((record, i) => {
        const parsed = parseOf(record);
        if ("tree" in parsed) {
          trees.push(parsed.tree);
          return;
        }
        const complaints = aloneComplaints(record, parsed.error);
        // A failure that names no line fails a whole read too.
        if (complaints.some((c) => c.line === null)) throw parsed.error;
        for (const c of complaints)
          diags.push({ message: c.message, location: { start: { line: c.line! + starts[i] - 1 } } });
      });
      if (diags.length > 0) return { failure: { diags } };
      return { dbml: stages.build(trees, dialect) };
    } catch (error) {
      return { failure: error };
    }
  };
  /** A statement read on its own: its first complaint, or null when it reads. */
  const readAlone = (record: StatementRecord): Complaint | null => {
    if (stages) {
      const parsed = parseOf(record);
      return "error" in parsed ? aloneComplaints(record, parsed.error)[0] : null;
    }
    try {
      importer.import(scriptText(record) + "\n", dialect);
      return null;
    } catch (error) {
      return complaintsOf(error)[0];
    }
  };

  return { readKept, readAlone };
}
