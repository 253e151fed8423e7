// Why a DBML text does not parse, in lines a model or a person can act on.
import { computeLineStarts, lineOf, parseDbml } from "../../dbml";

/** At most this many errors are named; the rest are counted. */
const SHOWN_ERRORS = 10;

/** One line per parse error ("line 3: …"), empty when the text parses. */
export function dbmlErrors(text: string): string[] {
  const errors = parseDbml(text).diagnostics.filter((d) => d.severity === "error");
  const starts = computeLineStarts(text);
  const lines = errors
    .slice(0, SHOWN_ERRORS)
    .map((d) => (d.span ? `line ${lineOf(starts, d.span.from)}: ${d.message}` : d.message));
  if (errors.length > SHOWN_ERRORS) lines.push(`and ${errors.length - SHOWN_ERRORS} more errors`);
  return lines;
}
