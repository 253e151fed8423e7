// Which Table block of a text holds a position, read from the tokens alone:
// it works on text that does not parse, where the last valid schema's spans
// no longer match the text.
import { K_IDENTIFIER, K_NEWLINE, K_SYMBOL, K_WORD, lexStream } from "./lexer";
import { tableId } from "./model";

/**
 * The id of the Table whose block (from its keyword to its closing brace, or
 * to the end of the text when the brace is missing) holds the offset; null
 * when the offset is outside every Table block.
 */
export function tableIdAt(text: string, offset: number): string | null {
  const { stream } = lexStream(text);
  const count = stream.count - 1; // without the end of text
  const isName = (i: number) => i < count && (stream.kind[i] === K_WORD || stream.kind[i] === K_IDENTIFIER);
  const isSymbol = (i: number, value: string) => i < count && stream.kind[i] === K_SYMBOL && stream.value(i) === value;

  let depth = 0;
  let statementStart = true;
  let open: { id: string; from: number } | null = null;
  for (let i = 0; i < count; i++) {
    const kind = stream.kind[i];
    if (depth === 0 && statementStart && kind === K_WORD && stream.value(i).toLowerCase() === "table") {
      // "Table name", or "Table schema.name"
      const first = i + 1;
      if (isName(first)) {
        const qualified = isSymbol(first + 1, ".") && isName(first + 2);
        const id = qualified
          ? tableId(stream.value(first), stream.value(first + 2))
          : tableId(null, stream.value(first));
        open = { id, from: stream.from[i] };
      }
    }
    statementStart = kind === K_NEWLINE;
    if (kind !== K_SYMBOL) continue;
    const value = stream.value(i);
    if (value === "{") depth++;
    else if (value === "}" && depth > 0) {
      depth--;
      if (depth === 0) {
        if (open && open.from <= offset && offset <= stream.end(i)) return open.id;
        open = null;
        statementStart = true;
      }
    }
  }
  return open && depth > 0 && open.from <= offset ? open.id : null;
}
