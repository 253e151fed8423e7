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
/** Names a scope may hold before its earlier names are looked up in a map. */
const CHAIN_LIMIT = 32;
/** Declarations looked at between two looks at the clock. */
const DECLARATIONS_PER_CLOCK_CHECK = 512;

const KIND_WORDS = ["テーブル", "エイリアス", "列", "インデックス", "Enum", "Enum の値", "TableGroup"];

export class Declarations {
  /** How many declarations survive; `cut` forgets the later ones. */
  length = 0;
  private scopes: Int32Array;
  private kinds: Uint8Array;
  private toks: Int32Array;
  private readonly names: string[] = [];
  private lastScope = GROUP_SCOPE;

  // Most scopes are one table's columns or indexes, a few names each: their
  // earlier names are found by walking back a chain of the scope's
  // declarations, and only a scope that grows past a few dozen names (the
  // tables, the enums) gets a map. A map per table would cost a large
  // document a few megabytes of garbage per parse. The chains grow as names
  // are declared, in the parse's own compiled loops: walked once after the
  // last block, they ran in a fresh engine's first tiers.
  /** Per declaration, the one before it in its scope (-1: none). */
  private previous: Int32Array;
  /** Per scope, its latest declaration so far (-1: none) and how many it has, counted up to the first past the chain's limit. */
  private latest = new Int32Array(64).fill(-1);
  private counts = new Int32Array(64);
  /** Scopes past the chain's limit: each name to its first declaration. */
  private readonly large = new Map<number, Map<string, number>>();
  /** Each later declaration of a name in its scope and the first one, in pairs, in the order declared. */
  private repeats: number[] = [];
  /** Set once declarations are cut: the chains then hold names that are gone, and are made again at the end. */
  private stale = false;

  /** `capacity`: the declarations expected; a large document's arrays are then made once, not grown and copied. */
  constructor(capacity = 256) {
    this.scopes = new Int32Array(capacity);
    this.kinds = new Uint8Array(capacity);
    this.toks = new Int32Array(capacity);
    this.previous = new Int32Array(capacity);
  }

  /** A new scope number for the names of one table or enum. */
  newScope(): number {
    const scope = ++this.lastScope;
    if (scope === this.latest.length) this.growScopes();
    return scope;
  }

  /** Forgets the declarations from `length` on. */
  cut(length: number): void {
    if (length >= this.length) return;
    this.length = length;
    this.stale = true;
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
    if (this.stale) return;
    const first = this.firstOf(scope, name, i);
    if (first >= 0) this.repeats.push(i, first);
    this.scanned = i + 1;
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
    const previous = new Int32Array(cap);
    previous.set(this.previous);
    this.previous = previous;
  }

  private growScopes(): void {
    const cap = this.latest.length * 2;
    const latest = new Int32Array(cap).fill(-1);
    latest.set(this.latest);
    this.latest = latest;
    const counts = new Int32Array(cap);
    counts.set(this.counts);
    this.counts = counts;
  }

  /**
   * A DBML_DUPLICATE error for each later declaration of a name in the same
   * scope, at its own name; the message gives the line of the first one.
   */
  duplicates(text: string, stream: TokenStream): Diagnostic[] {
    return this.findDuplicates(text, stream, Infinity)!;
  }

  /** Declarations whose names are in the chains. */
  private scanned = 0;
  private readonly found: Diagnostic[] = [];
  private lineStarts: number[] | null = null;

  /** The first earlier declaration of `name` in `scope`, or -1; then records declaration i. */
  private firstOf(scope: number, name: string, i: number): number {
    // Its count tells a scope with a map, without a lookup per declaration.
    if (this.counts[scope] > CHAIN_LIMIT) return this.firstInMap(scope, name, i);
    let first = -1;
    for (let j = this.latest[scope]; j >= 0; j = this.previous[j]) if (this.names[j] === name) first = j;
    this.previous[i] = this.latest[scope];
    this.latest[scope] = i;
    if (++this.counts[scope] > CHAIN_LIMIT) this.mapScope(scope, i);
    return first;
  }

  // The map's paths are methods of their own, so that the chain's stays small
  // enough for a fresh engine to compile into its caller's loop.

  private firstInMap(scope: number, name: string, i: number): number {
    const map = this.large.get(scope)!;
    const first = map.get(name);
    if (first === undefined) map.set(name, i);
    return first ?? -1;
  }

  /** Gives `scope` its map once its chain has passed the limit at declaration i. */
  private mapScope(scope: number, i: number): void {
    const byName = new Map<string, number>();
    // Walked back, the earliest declaration of each name is set last.
    for (let j = i; j >= 0; j = this.previous[j]) byName.set(this.names[j], j);
    this.large.set(scope, byName);
  }

  /**
   * The duplicates: null when `performance.now()` reached `deadline`
   * (Infinity: never) before the last declaration; the next call goes on
   * from there. Declarations are not to be added or cut meanwhile. Found as
   * the names were declared, unless some were cut: then they are looked up
   * again from the first declaration, in turns.
   */
  findDuplicates(text: string, stream: TokenStream, deadline: number): Diagnostic[] | null {
    if (this.stale) {
      this.stale = false;
      this.latest.fill(-1);
      this.counts.fill(0);
      this.large.clear();
      this.repeats = [];
      this.found.length = 0;
      this.scanned = 0;
    }
    const { repeats } = this;
    const from = this.scanned;
    for (let i = from; i < this.length; i++) {
      // Some declarations first, so that every call gets on.
      const due = (i - from) % DECLARATIONS_PER_CLOCK_CHECK === DECLARATIONS_PER_CLOCK_CHECK - 1;
      if (due && deadline !== Infinity && performance.now() >= deadline) {
        this.scanned = i;
        return null;
      }
      const first = this.firstOf(this.scopes[i], this.names[i], i);
      if (first >= 0) repeats.push(i, first);
    }
    this.scanned = this.length;
    const { found } = this;
    for (let k = found.length * 2; k < repeats.length; k += 2) {
      const i = repeats[k];
      this.lineStarts ??= computeLineStarts(text);
      const line = lineOf(this.lineStarts, stream.contentFrom(this.toks[repeats[k + 1]]));
      const tok = this.toks[i];
      found.push({
        code: "DBML_DUPLICATE",
        severity: "error",
        message: `${KIND_WORDS[this.kinds[i]]} ${this.names[i]} が重複しています（${line} 行目で定義済み）`,
        span: { from: stream.contentFrom(tok), to: stream.contentTo(tok) },
      });
    }
    return found;
  }
}
