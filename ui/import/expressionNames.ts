// MySQL writes names in backticks, also inside expressions (a dump's
// CHECK (json_valid(`payload`))). The importer copies an expression into a
// DBML backtick expression as it stands, where such a backtick would end the
// expression early and the whole import would fail. So inside CHECK (…),
// DEFAULT (…) and expression key parts ((…)), a name in backticks is handed
// over as a placeholder word and put back, escaped, with the literals.
import type { Literal } from "./statementScanner";

const isWordChar = (c: string | undefined) => c !== undefined && /[A-Za-z0-9_$]/.test(c);

/** The end of the quote that starts at `i` (the offset after its closing character), or the text's end. */
function quoteEnd(text: string, i: number): number {
  const q = text[i];
  let j = i + 1;
  while (j < text.length) {
    if (text[j] === "\\" && q === '"') j += 2;
    else if (text[j] === q && text[j + 1] === q) j += 2;
    else if (text[j] === q) return j + 1;
    else j++;
  }
  return text.length;
}

/** Whether the "(" at `i` opens an expression: after CHECK or DEFAULT, or as the inner group of "((". */
function opensExpression(text: string, i: number): boolean {
  let j = i - 1;
  while (j >= 0 && /\s/.test(text[j])) j--;
  if (text[j] === "(") return true;
  const end = j + 1;
  while (j >= 0 && isWordChar(text[j])) j--;
  const word = text.slice(j + 1, end).toUpperCase();
  return word === "CHECK" || word === "DEFAULT";
}

/**
 * The statement text with the backtick names inside its expressions replaced
 * by new placeholder names, which are added to `literals` with the name's
 * source text.
 */
export function placeholdExpressionNames(text: string, literals: Map<string, Literal>, prefix: string): string {
  let out = "";
  let copied = 0;
  let depth = 0; // parentheses open since the current expression began; 0 outside one
  for (let i = 0; i < text.length;) {
    const c = text[i];
    if (c === "`" || c === '"') {
      const end = quoteEnd(text, i);
      if (c === "`" && depth > 0) {
        const name = prefix + literals.size;
        const sql = text.slice(i, end);
        literals.set(name, { sql, value: sql.slice(1, -1).replace(/``/g, "`") });
        out += text.slice(copied, i) + name;
        copied = end;
      }
      i = end;
      continue;
    }
    if (c === "(") {
      if (depth > 0) depth++;
      else if (opensExpression(text, i)) depth = 1;
    } else if (c === ")" && depth > 0) {
      depth--;
    }
    i++;
  }
  return out + text.slice(copied);
}
