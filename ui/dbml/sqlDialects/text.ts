// Text helpers the dialects share: quotes, brackets, control characters and
// bytes written as hexadecimal digits.

// Scripts of large diffs quote names by the hundred thousand, and names seldom hold their quote:
// a look for it costs less than a replace.
export const doubleQuoted = (name: string): string =>
  name.includes('"') ? `"${name.replace(/"/g, '""')}"` : `"${name}"`;
export const backtickQuoted = (name: string): string =>
  name.includes("`") ? "`" + name.replace(/`/g, "``") + "`" : "`" + name + "`";
export const bracketQuoted = (name: string): string =>
  name.includes("]") ? `[${name.replace(/]/g, "]]")}]` : `[${name}]`;

/** Text in single quotes, quotes doubled. */
export const singleQuoted = (text: string): string =>
  text.includes("'") ? `'${text.replace(/'/g, "''")}'` : `'${text}'`;

/** Characters a statement may not hold raw: a client stops at NUL, the checker refuses any of them. */
export const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/;

export function utf8Hex(text: string): string {
  let hex = "";
  for (const byte of new TextEncoder().encode(text)) hex += byte.toString(16).padStart(2, "0");
  return hex;
}

/** Bytes written as hexadecimal digits, as the text they spell in UTF-8; undefined when they spell none. */
export function hexText(hex: string): string | undefined {
  if (hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) return undefined;
  const bytes = new Uint8Array(hex.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return undefined;
  }
}

/** Text whose control characters are written as calls of `fn` (chr, char), joined by ||. */
export function joinedWithCalls(text: string, fn: string): string {
  const pieces: string[] = [];
  let run = "";
  for (const ch of text) {
    if (CONTROL.test(ch)) {
      if (run) pieces.push(singleQuoted(run));
      run = "";
      pieces.push(`${fn}(${ch.codePointAt(0)!})`);
    } else run += ch;
  }
  if (run) pieces.push(singleQuoted(run));
  return `(${pieces.join(" || ")})`;
}

/** The end of a quoted run or bracket group starting at `i` (the offset after it), or -1. */
export function closing(text: string, i: number): number {
  const open = text[i];
  if (open === '"' || open === "`" || open === "'") {
    for (let j = i + 1; j < text.length; j++) {
      if (text[j] === open) {
        if (text[j + 1] === open) j++;
        else return j + 1;
      }
    }
    return -1;
  }
  let depth = 0;
  for (let j = i; j < text.length; j++) {
    const c = text[j];
    if (c === "'" || c === '"' || c === "`") {
      const end = closing(text, j);
      if (end < 0) return -1;
      j = end - 1;
    } else if (c === "(") depth++;
    else if (c === ")" && --depth === 0) return j + 1;
  }
  return -1;
}

/** The text without parentheses around the whole of it. */
export function withoutOuterParens(text: string): string {
  let t = text.trim();
  while (t.startsWith("(") && closing(t, 0) === t.length) t = t.slice(1, -1).trim();
  return t;
}

const BACKSLASH_ESCAPES: Readonly<Record<string, string>> = {
  "0": "\0",
  n: "\n",
  r: "\r",
  t: "\t",
  b: "\b",
  Z: "\x1a",
};

/** The value of a quoted string literal (a backslash's escapes read where the dialect reads them), or undefined. */
export function quotedValue(text: string, backslashEscapes: boolean): string | undefined {
  if (!text.startsWith("'") || closing(text, 0) !== text.length) return undefined;
  const body = text.slice(1, -1).replace(/''/g, "'");
  return backslashEscapes ? body.replace(/\\(.)/gs, (_, c: string) => BACKSLASH_ESCAPES[c] ?? c) : body;
}
