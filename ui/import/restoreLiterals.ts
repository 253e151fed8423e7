// Puts the file's string literals back into the DBML the importer wrote,
// where it left their placeholder names, and drops the "?" markers it writes
// around reference operators.
import { lexDbml, quoteDbml } from "../dbml";
import type { Literal } from "./statementScanner";

/** The DBML text with every placeholder replaced by its literal (see the module comment). */
export function restoreLiterals(dbml: string, literals: ReadonlyMap<string, Literal>, prefix: string): string {
  // A placeholder in an expression: a literal in single quotes, or a bare
  // name (see expressionNames.ts). The prefix is letters and underscores only.
  const inExpression = new RegExp(`'(${prefix}\\d+)'|(?<![A-Za-z0-9_$])(${prefix}\\d+)(?![A-Za-z0-9_$])`, "g");
  const { tokens } = lexDbml(dbml);
  const pieces: string[] = [];
  let end = dbml.length;
  for (let k = tokens.length - 1; k >= 0; k--) {
    const token = tokens[k];
    let replacement: string | null = null;
    if (token.kind === "word" && token.value === "?") {
      replacement = "";
    } else if (token.kind === "expression") {
      const value = token.value.replace(
        inExpression,
        (whole, quoted: string | undefined, bare: string | undefined) => literals.get(quoted ?? bare!)?.sql ?? whole,
      );
      if (value !== token.value) replacement = quoteDbml(value, "`");
    } else {
      const literal = literals.get(token.value);
      if (literal !== undefined && token.kind !== "newline" && token.kind !== "eof")
        replacement = quoteDbml(literal.value, token.kind === "string" ? "'" : '"');
    }
    if (replacement === null) continue;
    pieces.push(dbml.slice(token.span.to, end), replacement);
    end = token.span.from;
  }
  pieces.push(dbml.slice(0, end));
  return pieces.reverse().join("");
}
