// The names a document declares, kept as parallel arrays until the last block
// is read: a large document declares tens of thousands of names, and only the
// duplicates among them become objects.
import type { TokenStream } from "./lexer";
import { computeLineStarts, lineOf } from "./lines";
import type { Diagnostic } from "./model";

/** Scopes shared by the whole document; each table and enum opens scopes of its own. */
export const TABLE_SCOPE = 0;
export const ENUM_SCOPE = 1;
export const GROUP_SCOPE = 2;

// Kind words of the duplicate message, by kind number.
export const KIND_TABLE = 0;
export const KIND_ALIAS = 1;
export const KIND_COLUMN = 2;
export const KIND_INDEX = 3;
export const KIND_ENUM = 4;
export const KIND_ENUM_VALUE = 5;
export const KIND_GROUP = 6;
const KIND_WORDS = ["テーブル", "エイリアス", "列", "インデックス", "Enum", "Enum の値", "TableGroup"];

export class Declarations {
  /** How many declarations survive; cutting it back forgets the later ones. */
  length = 0;
  private scopes = new Int32Array(256);
  private kinds = new Uint8Array(256);
  private toks = new Int32Array(256);
  private readonly names: string[] = [];
  private lastScope = GROUP_SCOPE;

  /** A new scope number for the names of one table or enum. */
  newScope(): number {
    return ++this.lastScope;
  }

  /** Declares `name` in `scope`; the name's span is the content of token `tok`. */
  add(scope: number, kind: number, name: string, tok: number): void {
    const i = this.length;
    if (i === this.scopes.length) this.grow();
    this.scopes[i] = scope;
    this.kinds[i] = kind;
    this.toks[i] = tok;
    if (this.names.length !== i) this.names.length = i;
    this.names.push(name);
    this.length = i + 1;
  }

  private grow(): void {
    const cap = this.scopes.length * 2;
    const scopes = new Int32Array(cap);
    scopes.set(this.scopes);
    this.scopes = scopes;
    const kinds = new Uint8Array(cap);
    kinds.set(this.kinds);
    this.kinds = kinds;
    const toks = new Int32Array(cap);
    toks.set(this.toks);
    this.toks = toks;
  }

  /**
   * A DBML_DUPLICATE error for each later declaration of a name in the same
   * scope, at its own name; the message gives the line of the first one.
   */
  duplicates(text: string, stream: TokenStream): Diagnostic[] {
    const out: Diagnostic[] = [];
    const firsts = new Map<number, Map<string, number>>();
    let lineStarts: number[] | null = null;
    for (let i = 0; i < this.length; i++) {
      const scope = this.scopes[i];
      const name = this.names[i];
      let m = firsts.get(scope);
      if (!m) firsts.set(scope, (m = new Map()));
      const first = m.get(name);
      if (first === undefined) {
        m.set(name, i);
        continue;
      }
      lineStarts ??= computeLineStarts(text);
      const line = lineOf(lineStarts, stream.cfrom[this.toks[first]]);
      const tok = this.toks[i];
      out.push({
        code: "DBML_DUPLICATE",
        severity: "error",
        message: `${KIND_WORDS[this.kinds[i]]} ${name} が重複しています（${line} 行目で定義済み）`,
        span: { from: stream.cfrom[tok], to: stream.cto[tok] },
      });
    }
    return out;
  }
}
