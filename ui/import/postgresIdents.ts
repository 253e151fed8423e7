// How a PostgreSQL script's names read: a bare name folds to lower case, a
// quoted one stays as written, and an unqualified table is in `public`.
import { isName, isOp, type SqlToken as Tok } from "./sqlTokens";

export const ident = (t: Tok) => (t.kind === "quoted" ? t.value : t.value.toLowerCase());
export const quoted = (name: string) => `"${name.replace(/"/g, '""')}"`;

/** A possibly qualified name at `i`: its schema, its name and the offset after it. */
export function qualified(toks: readonly Tok[], i: number): { schema: string; name: string; next: number } | undefined {
  if (!isName(toks[i])) return undefined;
  if (isOp(toks[i + 1], ".") && isName(toks[i + 2]))
    return { schema: ident(toks[i]), name: ident(toks[i + 2]), next: i + 3 };
  return { schema: "public", name: ident(toks[i]), next: i + 1 };
}
