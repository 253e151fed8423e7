// What a default means on a dialect's servers, whichever way it is written:
// the document's value and the form a read gives back compare as one text.
import type { DefaultValue } from "../model";
import type { Meaning, SqlDialect } from "./dialect";
import { closing, quotedValue, withoutOuterParens } from "./text";

const NUMBER = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;
/** A number in its plainest writing: no sign on 0, no leading or trailing zeros. */
const PLAIN_NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d*[1-9])?$/;

/** A decimal number's value as one text ("1.50", "+1.5" and "15e-1" are all "15e-1"), or undefined. */
export function numberValue(text: string): string | undefined {
  const m = NUMBER.exec(text);
  if (!m || (m[2] === "" && (m[3] ?? "") === "")) return undefined;
  const fraction = m[3] ?? "";
  let digits = (m[2] + fraction).replace(/^0+/, "");
  let exponent = Number(m[4] ?? 0) - fraction.length;
  if (digits === "") return "0";
  while (digits.endsWith("0")) {
    digits = digits.slice(0, -1);
    exponent++;
  }
  return `${m[1] === "-" ? "-" : ""}${digits}e${exponent}`;
}

/** The text's parts between the || operators outside quotes and parentheses. */
function concatenated(text: string): string[] {
  const parts: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "'" || c === '"' || c === "`" || c === "(") {
      const end = closing(text, i);
      if (end < 0) return [text];
      i = end - 1;
    } else if (c === "|" && text[i + 1] === "|") {
      parts.push(text.slice(start, i));
      start = i + 2;
      i++;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

/** Text written as pieces joined by ||, each a text or a call of `fn` on a character's code. */
function joinedText(text: string, dialect: SqlDialect, fn: string): Meaning | undefined {
  const parts = concatenated(text);
  if (parts.length < 2) return undefined;
  const call = new RegExp(`^${fn}\\s*\\(\\s*(\\d+)\\s*\\)$`, "i");
  let out = "";
  for (const part of parts) {
    const code = call.exec(withoutOuterParens(part));
    const meaning = code ? { text: String.fromCodePoint(Number(code[1])) } : expressionMeaning(part, dialect);
    if (!meaning || !("text" in meaning)) return undefined;
    out += meaning.text;
  }
  return { text: out };
}

/** An expression's words in lower case outside quotes, with blanks only where two words or operators meet. */
export function expressionKey(text: string): string {
  let out = "";
  let blank = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (/\s/.test(c)) {
      blank = true;
      continue;
    }
    let piece = c.toLowerCase();
    if (c === "'" || c === '"' || c === "`") {
      const end = closing(text, i);
      piece = text.slice(i, end < 0 ? text.length : end);
      i = (end < 0 ? text.length : end) - 1;
    }
    const last = out[out.length - 1];
    const joins = (x: string, y: string) =>
      (/\w/.test(x) && /\w/.test(y)) || (/[-+*/<>=!|&%^~]/.test(x) && /[-+*/<>=!|&%^~]/.test(y));
    if (blank && last !== undefined && joins(last, piece[0])) out += " ";
    blank = false;
    out += piece;
  }
  return out;
}

export function expressionMeaning(text: string, dialect: SqlDialect): Meaning {
  const t = withoutOuterParens(text);
  if (/^null$/i.test(t)) return null;
  if (/^(?:true|false)$/i.test(t)) return { bool: t.toLowerCase() === "true" };
  const n = numberValue(t);
  if (n !== undefined) return { number: n };
  const forms = dialect.defaultForms;
  const own = forms.own?.(t);
  if (own !== undefined) return own;
  const literal = quotedValue(t, forms.backslashEscapes === true);
  if (literal !== undefined) return { text: literal };
  const joined = forms.charCall === undefined ? undefined : joinedText(t, dialect, forms.charCall);
  return joined ?? { sql: expressionKey(t) };
}

function meaningOf(value: DefaultValue, dialect: SqlDialect): Meaning {
  if (value.kind === "null") return null;
  if (value.kind === "string") return { text: value.value };
  if (value.kind === "boolean") return { bool: value.value.toLowerCase() === "true" };
  if (value.kind === "expression") return expressionMeaning(value.value, dialect);
  const n = numberValue(value.value.trim());
  return n === undefined ? { sql: expressionKey(value.value) } : { number: n };
}

/** See `defaultMeaning`. */
export function meaningText(value: DefaultValue | undefined, dialect: SqlDialect): string | undefined {
  if (value === undefined) return undefined;
  let meaning = meaningOf(value, dialect);
  if (meaning === null) return undefined;
  const forms = dialect.defaultForms;
  if ("text" in meaning && forms.coerces && PLAIN_NUMBER.test(meaning.text))
    meaning = { number: numberValue(meaning.text)! };
  if ("bool" in meaning && forms.truthAsNumber) meaning = { number: meaning.bool ? "1e0" : "0" };
  if ("text" in meaning) return `'${meaning.text.replace(/'/g, "''")}'`;
  if ("number" in meaning) return meaning.number;
  if ("bool" in meaning) return String(meaning.bool);
  return meaning.sql;
}
