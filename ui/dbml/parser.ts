// Recursive-descent DBML reader over the token list. It recovers block by
// block: a top-level block with a syntax error is dropped whole and reported
// once, and reading resumes at the next line that starts a block.
import {
  K_EOF,
  K_EXPRESSION,
  K_IDENTIFIER,
  K_NEWLINE,
  K_STRING,
  K_SYMBOL,
  K_WORD,
  K_INVALID,
  FIXED_VALUES,
  V_COLON,
  V_COMMA,
  V_DOT,
  V_LBRACE,
  V_LBRACKET,
  V_LPAREN,
  V_RBRACE,
  V_RBRACKET,
  V_RPAREN,
  Lexer,
  lexStream,
  TokenStream,
} from "./lexer";
import {
  Declarations,
  ENUM_SCOPE,
  GROUP_SCOPE,
  KIND_ALIAS,
  KIND_COLUMN,
  KIND_ENUM,
  KIND_ENUM_VALUE,
  KIND_GROUP,
  KIND_INDEX,
  KIND_TABLE,
  TABLE_SCOPE,
} from "./declarations";
import {
  type Cardinality,
  type Check,
  type Column,
  type ColumnSrc,
  type ColumnType,
  type DefaultValue,
  type Diagnostic,
  type Dialect,
  type Endpoint,
  type Enum,
  type EnumValue,
  type Index,
  type IndexPart,
  type ParseResult,
  type ProjectInfo,
  type Ref,
  type RefSite,
  type Schema,
  type SourceSpan,
  type Table,
  type TableGroup,
  type TablePartialUse,
} from "./model";

/** A syntax error inside one block; it never leaves parseDbml. */
export class DbmlSyntaxError extends Error {
  constructor(
    message: string,
    readonly span: SourceSpan,
  ) {
    super(message);
    this.name = "DbmlSyntaxError";
  }
}

export const BLOCK_WORDS: ReadonlySet<string> = new Set([
  "project",
  "table",
  "enum",
  "tablegroup",
  "ref",
  "tablepartial",
  "records",
]);
const FLAG_KEYS = new Set(["pk", "primary key", "not null", "null", "unique", "increment"]);

/** A signed decimal number; no nested quantifiers, so no backtracking blow-up. */
export const NUMBER_PATTERN = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

const OPERATORS: ReadonlyMap<string, Cardinality> = new Map([
  ["<", "1-n"],
  [">", "n-1"],
  ["-", "1-1"],
  ["<>", "n-n"],
]);

const DIALECTS: ReadonlyMap<string, Dialect> = new Map([
  ["postgresql", "postgres"],
  ["postgres", "postgres"],
  ["mysql", "mysql"],
  ["sqlite", "sqlite"],
  ["mssql", "mssql"],
  ["sql server", "mssql"],
]);

// Every schema returned by parseDbml remembers its text; a copy does not.
const SOURCE_TEXT = new WeakMap<object, string>();

/** The text a schema was parsed from, when it is a value returned by parseDbml. */
export function sourceTextOf(schema: Schema): string | undefined {
  return SOURCE_TEXT.get(schema);
}

export function parseDbml(text: string): ParseResult {
  const parse = new DbmlParse(text);
  parse.run(Infinity);
  return parse.result!;
}

/**
 * A parse that can stop between top-level blocks and go on later, so that a
 * large document is read in short turns of the page's thread. Its result is
 * the one parseDbml gives for the same text.
 */
export class DbmlParse {
  private readonly lexer: Lexer;
  private parser: Parser | null = null;
  private done: ParseResult | null = null;

  constructor(private readonly text: string) {
    this.lexer = new Lexer(text, undefined, true);
  }

  /** The schema and diagnostics, once `run` has answered true. */
  get result(): ParseResult | null {
    return this.done;
  }

  /**
   * Reads on until the parse is complete, or until `performance.now()`
   * reaches `deadline` (Infinity: to the end). True once the result is ready.
   */
  run(deadline: number): boolean {
    if (this.done) return true;
    const { text, lexer } = this;
    if (!this.parser) {
      if (!lexer.run(deadline)) return false;
      this.parser = new Parser(text, lexer.stream, lexer.diagnostics);
    }
    let schema: Schema;
    try {
      if (!this.parser.readBlocks(deadline)) return false;
      const finished = this.parser.finish(deadline);
      if (finished === null) return false;
      schema = finished;
    } catch (e) {
      // Defence in depth: a fault in the parser must not take the document down.
      lexer.diagnostics.push({
        code: "DBML_SYNTAX",
        severity: "error",
        message: `Internal parser error: ${e instanceof Error ? e.message : String(e)}`,
        span: { from: 0, to: text.length },
      });
      schema = { tables: [], refs: [], enums: [], groups: [], refSites: [], opaque: [] };
    }
    SOURCE_TEXT.set(schema, text);
    this.done = { schema, diagnostics: lexer.diagnostics };
    this.parser = null;
    lexer.stream.release();
    return true;
  }
}

/**
 * Reads `raw` as one column type on its own. True when it is exactly one
 * type whose source text is all of `raw`, so it prints back unchanged.
 */
export function readsBackAsType(raw: string): boolean {
  const { stream, diagnostics } = lexStream(raw);
  if (diagnostics.length > 0) return false;
  const p = new Parser(raw, stream, []);
  try {
    const t = p.parseType();
    return p.atEof() && t.raw === raw;
  } catch {
    return false;
  }
}

/** A column's settings that carry a value, in the order they came. */
const VALUED_NOTE = 0;
const VALUED_CHECK = 1;
const VALUED_DEFAULT = 2;
type ValuedKey = typeof VALUED_NOTE | typeof VALUED_CHECK | typeof VALUED_DEFAULT;

/** A token: its index in the parser's token stream. */
type Tok = number;
/** No token. */
const NO_TOK = -1;

class Parser {
  private pos = 0;
  private readonly decls: Declarations;
  private tables: Table[] = [];
  private refs: Ref[] = [];
  private enums: Enum[] = [];
  private groups: TableGroup[] = [];
  private sites: RefSite[] = [];
  private opaque: SourceSpan[] = [];
  private project: ProjectInfo | undefined;
  private readonly kinds: Uint8Array;
  private readonly vids: Int32Array;
  private readonly strings: string[];
  private readonly froms: Int32Array;
  private readonly lengths: number[];
  private readonly last_: number;

  constructor(
    private readonly text: string,
    private readonly toks: TokenStream,
    private readonly diags: Diagnostic[],
  ) {
    this.kinds = toks.kind;
    this.vids = toks.valueId;
    this.strings = toks.strings;
    this.froms = toks.from;
    this.lengths = toks.lengths;
    this.last_ = toks.count - 1;
    this.lowerAt = new Int32Array(toks.strings.length);
    // A column's line is some eight tokens and declares one name: room for an
    // eighth of the tokens spares a large document's declarations their growing.
    this.decls = new Declarations(Math.max(256, toks.count >> 3));
  }

  // ---- token helpers ----
  // Symbols are told by their value ids and keywords by their lowered text,
  // made once per distinct word: no string compared or lowered per token.
  // A token's value, start and end (its start plus its value's length, as
  // the stream's own `end` finds it) are read from the arrays in place, and
  // the last token consumed is the one before `pos`, rather than through
  // helpers: a fresh engine's first tiers pay for each call, and a helper
  // called from everywhere gets a top-tier compile of its own.

  private span(t: Tok): SourceSpan {
    const from = this.froms[t];
    return { from, to: from + this.lengths[this.vids[t]] };
  }

  /** The name token's content: inside the quotes when quoted. */
  private content(t: Tok): SourceSpan {
    if (this.kinds[t] === K_WORD) {
      const from = this.froms[t];
      return { from, to: from + this.lengths[this.vids[t]] };
    }
    const { toks } = this;
    return { from: toks.contentFrom(t), to: toks.contentTo(t) };
  }

  /**
   * The table id of a name and its schema's token (NO_TOK: none), as
   * tableId gives it: taking a token, never null, keeps the engine's
   * compiled callers off a second argument type.
   */
  private idOf(schemaTok: Tok, nameTok: Tok): string {
    const name = this.strings[this.vids[nameTok]];
    if (schemaTok === NO_TOK) return name;
    const schema = this.strings[this.vids[schemaTok]];
    // The length first: an engine that has compared only interned names
    // here leaves its compiled code at the first one that is not.
    return schema.length === 6 && schema === "public" ? name : schema + "." + name;
  }

  private peek(k: number): Tok {
    const i = this.pos + k;
    return i < this.last_ ? i : this.last_;
  }

  /**
   * Consumes a token that may be the end of the text. Where the token was
   * already told to be another, the readers step `pos` themselves: a call
   * per token costs a fresh engine's first tiers.
   */
  private advance(): Tok {
    const t = this.pos;
    if (this.kinds[t] !== K_EOF) this.pos++;
    return t;
  }

  atEof(): boolean {
    return this.kinds[this.pos] === K_EOF;
  }

  private fail(message: string, tok: Tok = this.pos): never {
    throw new DbmlSyntaxError(message, this.span(tok));
  }

  /** A word's or symbol's value in lower case; "" for other kinds. */
  private kw(t: Tok): string {
    const k = this.kinds[t];
    return k === K_WORD || k === K_SYMBOL ? this.lowered(t) : "";
  }

  private isKw(t: Tok, kw: string): boolean {
    return this.kw(t) === kw;
  }

  /** Consumes the symbol whose value id is `id`. */
  private expectSym(id: number): Tok {
    if (this.vids[this.pos] !== id) this.fail(`Expected '${FIXED_VALUES[id]}'`);
    return this.pos++;
  }

  private expectKw(kw: string): Tok {
    if (!this.isKw(this.pos, kw)) this.fail(`Expected '${kw}'`);
    return this.pos++;
  }

  private name(): Tok {
    const t = this.pos;
    const k = this.kinds[t];
    if (k !== K_WORD && k !== K_IDENTIFIER) this.fail("Expected a name");
    this.pos = t + 1;
    return t;
  }

  private value(): Tok {
    const t = this.pos;
    const k = this.kinds[t];
    if (k !== K_WORD && k !== K_IDENTIFIER && k !== K_STRING && k !== K_EXPRESSION) this.fail("Expected a value");
    this.pos = t + 1;
    return t;
  }

  private quoted(): string {
    const t = this.pos;
    const k = this.kinds[t];
    if (k !== K_STRING && k !== K_IDENTIFIER) this.fail("Expected a quoted string");
    this.pos = t + 1;
    return this.strings[this.vids[t]];
  }

  private backtick(): Tok {
    const t = this.pos;
    if (this.kinds[t] !== K_EXPRESSION) this.fail("Expected a backtick expression");
    this.pos = t + 1;
    return t;
  }

  private skipBlank(): void {
    while (this.kinds[this.pos] === K_NEWLINE) this.pos++;
  }

  private lineEnd(): void {
    const k = this.kinds[this.pos];
    if (k === K_NEWLINE) this.skipBlank();
    else if (k !== K_EOF && this.vids[this.pos] !== V_RBRACE) this.fail("Expected end of line");
  }

  /** Whether the token at `i` starts a top-level block. */
  private startsBlock(i: number): boolean {
    if (this.kinds[i] !== K_WORD) return false;
    const w = this.lowered(i);
    if (!BLOCK_WORDS.has(w)) return false;
    const { kinds, vids } = this;
    if (w === "ref") {
      if (i + 1 <= this.last_ && vids[i + 1] === V_COLON) return true;
      const a = kinds[i + 1];
      if (i + 2 <= this.last_ && a !== K_NEWLINE && a !== K_EOF && vids[i + 2] === V_COLON) return true;
    }
    let depth = 0;
    for (let j = i + 1; j <= this.last_; j++) {
      const k = kinds[j];
      if (k === K_NEWLINE || k === K_EOF) return false;
      const u = vids[j];
      if (u === V_LBRACKET) depth++;
      else if (u === V_RBRACKET) depth--;
      else if (u === V_LBRACE && depth <= 0) return true;
    }
    return false;
  }

  /** Reads body items until the closing brace, which is left for the caller. */
  private body(item: () => void): void {
    for (;;) {
      this.skipBlank();
      const t = this.pos;
      if (this.vids[t] === V_RBRACE) return;
      if (this.kinds[t] === K_EOF || this.startsBlock(this.pos)) this.fail("Expected '}' before next block");
      item();
      this.lineEnd();
    }
  }

  private declare(scope: number, kind: number, name: string, tok: Tok): void {
    this.decls.add(scope, kind, name, tok);
  }

  private site(span: SourceSpan, table: string, column?: string): void {
    this.sites.push(column === undefined ? { span, table } : { span, table, column });
  }

  // ---- top level ----

  private started = false;

  /**
   * Reads top-level blocks until the text ends (true), or until
   * `performance.now()` reaches `deadline` after a block (false).
   */
  readBlocks(deadline: number): boolean {
    if (!this.started) {
      this.started = true;
      this.skipBlank();
    }
    while (!this.atEof()) {
      const start = this.pos;
      const saved = {
        decls: this.decls.length,
        refs: this.refs.length,
        sites: this.sites.length,
        tables: this.tables.length,
        enums: this.enums.length,
        groups: this.groups.length,
        opaque: this.opaque.length,
        diags: this.diags.length,
        project: this.project,
      };
      try {
        this.block();
        this.lineEnd();
      } catch (e) {
        if (!(e instanceof DbmlSyntaxError)) throw e;
        this.decls.cut(saved.decls);
        this.refs.length = saved.refs;
        this.firstRefIds.length = saved.refs;
        this.sites.length = saved.sites;
        this.tables.length = saved.tables;
        this.enums.length = saved.enums;
        this.groups.length = saved.groups;
        this.opaque.length = saved.opaque;
        this.diags.length = saved.diags;
        this.project = saved.project;
        this.diags.push({ code: "DBML_SYNTAX", severity: "error", message: e.message, span: e.span });
        if (this.pos === start) this.advance();
        while (!this.atEof() && !(this.kinds[this.pos - 1] === K_NEWLINE && this.startsBlock(this.pos))) this.pos++;
        this.skipBlank();
      }
      // At least one block per call, so that every turn gets on.
      if (deadline !== Infinity && !this.atEof() && performance.now() >= deadline) return false;
    }
    return true;
  }

  private aliasesResolved = false;
  /**
   * Per reference so far, its id were no earlier one of its key, made with
   * the reference from its parts: the references come in several shapes,
   * and reading their keys back from them after the last block kept failing
   * a fresh engine's guesses (and ran in its first tiers, once per reference).
   */
  private readonly firstRefIds: string[] = [];

  /**
   * Duplicates, aliases and reference ids, once every block is read: the
   * schema, or null when `performance.now()` reached `deadline` first (the
   * next call goes on).
   */
  finish(deadline: number): Schema | null {
    if (!this.aliasesResolved) {
      const duplicates = this.decls.findDuplicates(this.text, this.toks, deadline);
      if (duplicates === null) return null;
      for (const d of duplicates) this.diags.push(d);
      this.resolveAliases();
      this.aliasesResolved = true;
    }
    numberAndSortRefs(this.refs, this.firstRefIds);
    const schema: Schema = {
      tables: this.tables,
      refs: this.refs,
      enums: this.enums,
      groups: this.groups,
      refSites: this.sites,
      opaque: this.opaque,
    };
    if (this.project) schema.project = this.project;
    return schema;
  }

  private block(): void {
    const t = this.pos;
    const kw = this.kw(t);
    if (kw === "table") this.table();
    else if (kw === "ref") this.refBlock();
    else if (kw === "enum") this.enumBlock();
    else if (kw === "tablegroup") this.group();
    else if (kw === "project") this.projectBlock();
    else this.opaqueBlock();
  }

  private note(): string {
    this.pos++;
    if (this.vids[this.pos] === V_COLON) {
      this.pos++;
      return this.quoted();
    }
    if (this.vids[this.pos] === V_LBRACE) {
      this.pos++;
      this.skipBlank();
      const v = this.quoted();
      this.skipBlank();
      this.expectSym(V_RBRACE);
      return v;
    }
    return this.fail("Expected ':'");
  }

  private isNoteLine(): boolean {
    if (!this.isKw(this.pos, "note")) return false;
    const n = this.peek(1);
    return this.vids[n] === V_COLON || this.vids[n] === V_LBRACE;
  }

  private projectBlock(): void {
    this.pos++;
    const info: ProjectInfo = {};
    if (this.vids[this.pos] !== V_LBRACE) info.name = this.strings[this.vids[this.name()]];
    this.expectSym(V_LBRACE);
    this.body(() => {
      if (this.isKw(this.pos, "note")) {
        info.note = this.note();
        return;
      }
      this.expectKw("database_type");
      this.expectSym(V_COLON);
      const v = this.value();
      const lower = this.strings[this.vids[v]].toLowerCase();
      const d = DIALECTS.get(lower);
      // "sql server" is two words, so it can only arrive as one quoted value.
      if (d === undefined) this.fail(`Unsupported database type '${lower}'`, v);
      info.dialect = d;
    });
    this.expectSym(V_RBRACE);
    this.project = info;
  }

  /**
   * Reads [schema.]name: answers the name's token and leaves the schema's
   * in `schemaTok` (NO_TOK: none). No array per name: a pair of a null or a
   * token made two kinds of arrays, and a fresh engine's compiled table
   * reader left its code for the second.
   */
  private qualifiedName(): Tok {
    const first = this.name();
    if (this.vids[this.pos] === V_DOT) {
      this.pos++;
      this.schemaTok = first;
      return this.name();
    }
    this.schemaTok = NO_TOK;
    return first;
  }

  /** The schema's token of the name `qualifiedName` read last (NO_TOK: none). */
  private schemaTok: Tok = NO_TOK;

  // ---- settings ----

  /**
   * Reads a settings list; `entry` gets the key and must consume the entry's
   * value (flags have none). Returns the closing bracket.
   */
  private settings(entry: (key: string, keyTok: Tok) => void): Tok {
    this.expectSym(V_LBRACKET);
    this.skipBlank();
    if (this.vids[this.pos] === V_RBRACKET) return this.pos++;
    for (;;) {
      this.skipBlank();
      const keyTok = this.name();
      let key = this.lowered(keyTok);
      while (this.kinds[this.pos] === K_WORD) key = this.joinedKey(key, this.lowered(this.pos++));
      entry(key, keyTok);
      this.skipBlank();
      if (this.vids[this.pos] === V_COMMA) {
        this.pos++;
        this.skipBlank();
        if (this.vids[this.pos] === V_RBRACKET) return this.pos++;
        continue;
      }
      if (this.vids[this.pos] === V_RBRACKET) return this.pos++;
      this.fail("Expected ']'");
    }
  }

  /** Words in lower case: `lowerAt[valueId]` is their place in `lowerCase` (0: not yet lowered). */
  private readonly lowerAt: Int32Array;
  private readonly lowerCase: string[] = [""];
  /** Keys of several words ("not null", "primary key"), each made once. */
  private readonly joinedKeys = new Map<string, Map<string, string>>();

  private lowered(t: Tok): string {
    const id = this.vids[t];
    const at = this.lowerAt[id];
    if (at !== 0) return this.lowerCase[at];
    const word = this.strings[id].toLowerCase();
    this.lowerAt[id] = this.lowerCase.length;
    this.lowerCase.push(word);
    return word;
  }

  private joinedKey(head: string, word: string): string {
    let next = this.joinedKeys.get(head);
    if (!next) this.joinedKeys.set(head, (next = new Map()));
    let key = next.get(word);
    if (key === undefined) next.set(word, (key = `${head} ${word}`));
    return key;
  }

  /** Checks a key against the context's keys and reads the colon of a valued one. */
  private settingKey(key: string, supported: ReadonlySet<string>): void {
    if (!supported.has(key)) this.unsupportedSetting(key);
    if (!FLAG_KEYS.has(key)) this.expectSym(V_COLON);
  }

  private unsupportedSetting(key: string): never {
    return this.fail(`Unsupported setting '${key}'`);
  }

  private action(): string {
    let v = this.strings[this.vids[this.value()]];
    while (this.kinds[this.pos] === K_WORD) v += " " + this.strings[this.vids[this.pos++]];
    return v;
  }

  /** Default values by kind and text, shared by the columns that repeat them as their types are. */
  private readonly defaults: Record<DefaultValue["kind"], Map<string, DefaultValue>> = {
    string: new Map(),
    expression: new Map(),
    number: new Map(),
    boolean: new Map(),
    null: new Map(),
  };

  private sharedDefault(kind: DefaultValue["kind"], value: string): DefaultValue {
    const byValue = this.defaults[kind];
    let d = byValue.get(value);
    if (d === undefined) byValue.set(value, (d = { kind, value }));
    return d;
  }

  private defaultValue(): DefaultValue {
    const t = this.pos;
    if (this.kinds[t] === K_STRING) return this.sharedDefault("string", this.strings[this.vids[this.pos++]]);
    if (this.kinds[t] === K_EXPRESSION) return this.sharedDefault("expression", this.strings[this.vids[this.pos++]]);
    if (this.kinds[t] === K_WORD || this.kinds[t] === K_IDENTIFIER) {
      const lower = this.strings[this.vids[t]].toLowerCase();
      if (lower === "true" || lower === "false") {
        this.pos++;
        return this.sharedDefault("boolean", lower);
      }
      if (lower === "null") {
        this.pos++;
        return this.sharedDefault("null", "null");
      }
    }
    const first = this.pos;
    let lastTok: Tok | null = null;
    for (;;) {
      const u = this.pos;
      if (this.kinds[u] === K_NEWLINE || this.kinds[u] === K_EOF) break;
      if (this.vids[u] === V_COMMA || this.vids[u] === V_RBRACKET) break;
      lastTok = this.pos++;
    }
    const src =
      lastTok !== null
        ? this.text.slice(this.froms[first], this.froms[lastTok] + this.lengths[this.vids[lastTok]])
        : "";
    if (!NUMBER_PATTERN.test(src)) this.fail("Invalid default value", first);
    return this.sharedDefault("number", src);
  }

  private relOp(): Cardinality {
    const t = this.pos;
    const c = this.kinds[t] === K_SYMBOL ? OPERATORS.get(this.strings[this.vids[t]]) : undefined;
    if (c === undefined) this.fail("Expected relationship operator (<, >, -, <>)");
    this.pos++;
    return c;
  }

  private endpoint(): Endpoint {
    // Names kept in three locals, not an array: one endpoint per reference.
    const first = this.name();
    let count = 1;
    let before = first; // the name before the last
    let lastTok = first;
    let composite: Tok[] | null = null;
    while (this.vids[this.pos] === V_DOT) {
      this.pos++;
      if (this.vids[this.pos] === V_LPAREN) {
        this.pos++;
        composite = [this.name()];
        while (this.vids[this.pos] === V_COMMA) {
          this.pos++;
          composite.push(this.name());
        }
        this.expectSym(V_RPAREN);
        break;
      }
      before = lastTok;
      lastTok = this.name();
      count++;
    }
    if (composite) {
      if (count > 2) this.fail("Expected [schema.]table.column");
      const id = this.idOf(count === 2 ? first : NO_TOK, lastTok);
      this.site(this.content(lastTok), id);
      const columns: string[] = [];
      for (const c of composite) {
        this.site(this.content(c), id, this.strings[this.vids[c]]);
        columns.push(this.strings[this.vids[c]]);
      }
      return { table: id, columns };
    }
    if (count === 1) this.fail("Expected table.column");
    if (count > 3) this.fail("Expected [schema.]table.column");
    const id = this.idOf(count === 3 ? first : NO_TOK, before);
    this.site(this.content(before), id);
    const column = this.strings[this.vids[lastTok]];
    this.site(this.content(lastTok), id, column);
    return { table: id, columns: [column] };
  }

  // ---- Table ----

  private table(): void {
    const word = this.pos++;
    const nameTok = this.qualifiedName();
    const schemaTok = this.schemaTok;
    const schema = schemaTok !== NO_TOK ? this.strings[this.vids[schemaTok]] : null;
    const name = this.strings[this.vids[nameTok]];
    const id = this.idOf(schemaTok, nameTok);
    let aliasTok: Tok | null = null;
    if (this.isKw(this.pos, "as")) {
      this.pos++;
      aliasTok = this.name();
    }
    // The header's settings land in fields, as a column's do: a closure
    // here kept this reader's locals in a scope made for every table.
    this.tableColor = undefined;
    this.tableNote = undefined;
    if (this.vids[this.pos] === V_LBRACKET) this.settings(this.tableSetting);
    const headerColor = this.tableColor;
    const open = this.expectSym(V_LBRACE);

    this.declare(TABLE_SCOPE, KIND_TABLE, id, nameTok);
    const nameSpan = this.content(nameTok);
    this.site(nameSpan, id);
    if (aliasTok !== null) {
      this.declare(TABLE_SCOPE, KIND_ALIAS, this.strings[this.vids[aliasTok]], aliasTok);
      this.site(this.content(aliasTok), id);
    }
    const colScope = this.decls.newScope();
    const idxScope = this.decls.newScope();
    const columns: Column[] = [];
    const indexes: Index[] = [];
    const checks: Check[] = [];
    const partials: TablePartialUse[] = [];
    this.indexesSpan = undefined;
    this.tableBody(id, colScope, idxScope, columns, indexes, checks, partials);
    const note = this.tableNote;
    const indexesBlock = this.indexesSpan;
    const close = this.expectSym(V_RBRACE);

    const table: Table = { id, schema, name, columns, indexes, checks };
    if (aliasTok !== null) table.alias = this.strings[this.vids[aliasTok]];
    if (headerColor !== undefined) table.headerColor = headerColor;
    if (note !== undefined) table.note = note;
    if (partials.length > 0) table.partials = partials;
    table.src = {
      block: { from: this.froms[word], to: this.froms[close] + this.lengths[this.vids[close]] },
      name: nameSpan,
      body: { from: this.froms[open] + this.lengths[this.vids[open]], to: this.froms[close] },
    };
    if (indexesBlock) table.src.indexesBlock = indexesBlock;
    this.tables.push(table);
  }

  // The blocks inside a table are read by methods of their own, not inline in
  // the per-line reader: that reader then stays small, and a fresh page's
  // engine compiles it sooner and more cheaply.

  /** The table's note and indexes block as its header and body set them, and the header's color. */
  private tableNote: string | undefined;
  private indexesSpan: SourceSpan | undefined;
  private tableColor: string | undefined;

  /** Reads one setting of a table's header. */
  private readonly tableSetting = (key: string): void => {
    this.settingKey(key, TABLE_HEADER_KEYS);
    if (key === "headercolor") this.tableColor = this.strings[this.vids[this.value()]];
    else this.tableNote = this.quoted();
  };

  /**
   * The lines of a table's body, as `body` reads them but with no closure:
   * most lines of a document are here, and a call through a closure shared
   * with every other block keeps a fresh page's engine guessing.
   */
  private tableBody(
    id: string,
    colScope: number,
    idxScope: number,
    columns: Column[],
    indexes: Index[],
    checks: Check[],
    partials: TablePartialUse[],
  ): void {
    for (;;) {
      this.skipBlank();
      const t = this.pos;
      if (this.vids[t] === V_RBRACE) return;
      // Most items are columns: one look at the first word tells the other
      // lines apart, and whether the line may start a block, as
      // `startsBlock` would begin by asking.
      const kw = this.kinds[t] === K_WORD ? this.lowered(t) : "";
      if (this.kinds[t] === K_EOF || (BLOCK_WORDS.has(kw) && this.startsBlock(t)))
        this.fail("Expected '}' before next block");
      if (kw === "note" && this.isNoteLine()) {
        this.tableNote = this.note();
      } else if (kw === "indexes" && this.vids[this.peek(1)] === V_LBRACE) {
        this.indexesSpan = this.indexesBlock(indexes, id, idxScope);
      } else if (kw === "checks" && this.vids[this.peek(1)] === V_LBRACE) {
        this.checksBlock(checks);
      } else if (this.kinds[t] === K_WORD && this.text.charCodeAt(this.froms[t]) === 126 /* ~ */) {
        partials.push(this.partialLine(columns.length));
      } else {
        columns.push(this.column(id, colScope));
      }
      this.lineEnd();
    }
  }

  /** Reads an `indexes { }` block into `indexes`; answers its span. */
  private indexesBlock(indexes: Index[], id: string, scope: number): SourceSpan {
    const t = this.pos;
    this.pos++;
    this.pos++;
    // The lines as `body` reads them, with no closure: one made per table
    // left a fresh engine's compiled `body` for each new one.
    for (;;) {
      this.skipBlank();
      const u = this.pos;
      if (this.vids[u] === V_RBRACE) break;
      if (this.kinds[u] === K_EOF || this.startsBlock(u)) this.fail("Expected '}' before next block");
      indexes.push(this.index(id, scope));
      this.lineEnd();
    }
    const close = this.expectSym(V_RBRACE);
    return { from: this.froms[t], to: this.froms[close] + this.lengths[this.vids[close]] };
  }

  /** Reads a `checks { }` block into `checks`. */
  private checksBlock(checks: Check[]): void {
    this.pos++;
    this.pos++;
    this.body(() => checks.push(this.check()));
    this.expectSym(V_RBRACE);
  }

  /**
   * A partial line, ~name or ~ followed by a name. Other DBML tools merge the
   * partial's columns in here; this reader keeps the line as written, so that
   * a table using partials is never lost.
   */
  private partialLine(position: number): TablePartialUse {
    const first = this.pos++;
    let name = this.strings[this.vids[first]].slice(1);
    if (name === "") name = this.strings[this.vids[this.name()]];
    this.diags.push({
      code: "DBML_OPAQUE",
      severity: "info",
      message: `Preserved table partial '${name}'`,
      span: { from: this.froms[first], to: this.froms[this.pos - 1] + this.lengths[this.vids[this.pos - 1]] },
    });
    return { name, position };
  }

  /** The span of the type `parseType` read last. */
  private typeSpan: SourceSpan = { from: 0, to: 0 };

  /**
   * Column types by their text: the columns of one type share its record, as
   * they share its words. The same text always reads as the same type, and
   * types are never changed in place.
   */
  private readonly typesByText = new Map<string, ColumnType>();
  /** Start and end offsets of the arguments `parseType` is reading; the room is kept between types. */
  private readonly argBounds: number[] = [];

  /** A column type; its span is left in `typeSpan`. */
  parseType(): ColumnType {
    const first = this.name();
    let lastTok = first;
    while (this.vids[this.pos] === V_DOT) {
      this.pos++;
      lastTok = this.name();
    }
    const lastName = lastTok;
    const bounds = this.argBounds;
    let argCount = 0;
    if (this.vids[this.pos] === V_LPAREN) {
      this.pos++;
      if (this.vids[this.pos] === V_RPAREN) {
        lastTok = this.pos++;
      } else {
        for (;;) {
          let argFirst: Tok | null = null;
          let argLast: Tok | null = null;
          let depth = 0;
          for (;;) {
            const u = this.pos;
            if (this.kinds[u] === K_NEWLINE || this.kinds[u] === K_EOF || this.vids[u] === V_RBRACE)
              this.fail("Unclosed type arguments");
            if (this.kinds[u] === K_INVALID) this.fail("Expected type argument");
            if (this.kinds[u] === K_SYMBOL) {
              const id = this.vids[u];
              if (depth === 0 && (id === V_COMMA || id === V_RPAREN)) break;
              if (id === V_LPAREN) depth++;
              else if (id === V_RPAREN) depth--;
            }
            argFirst ??= u;
            argLast = this.pos++;
          }
          if (argFirst === null || argLast === null) this.fail("Expected type argument");
          bounds[2 * argCount] = this.froms[argFirst];
          bounds[2 * argCount + 1] = this.froms[argLast] + this.lengths[this.vids[argLast]];
          argCount++;
          if (this.vids[this.pos] === V_COMMA) {
            this.pos++;
            if (this.vids[this.pos] === V_RPAREN) {
              lastTok = this.pos++;
              break;
            }
            continue;
          }
          lastTok = this.pos++; // the closing parenthesis
          break;
        }
      }
    }
    let array = false;
    while (this.vids[this.pos] === V_LBRACKET && this.vids[this.peek(1)] === V_RBRACKET) {
      this.pos++;
      lastTok = this.pos++;
      array = true;
    }
    const span = { from: this.froms[first], to: this.froms[lastTok] + this.lengths[this.vids[lastTok]] };
    this.typeSpan = span;
    // A one-word type's text is its token's shared value: no copy per column.
    const raw =
      lastTok === first && this.kinds[first] === K_WORD
        ? this.strings[this.vids[first]]
        : this.text.slice(span.from, span.to);
    const known = this.typesByText.get(raw);
    if (known !== undefined) return known;
    // The names alternate with the dots between them.
    let base = this.strings[this.vids[first]];
    for (let t = first + 2; t <= lastName; t += 2) base += "." + this.strings[this.vids[t]];
    const args: string[] = new Array(argCount);
    for (let i = 0; i < argCount; i++) args[i] = this.text.slice(bounds[2 * i], bounds[2 * i + 1]);
    const type: ColumnType = { raw, base, args, array };
    this.typesByText.set(raw, type);
    return type;
  }

  // The column being read: its settings land here first, so that the column
  // is made in one piece once they are read. Objects given keys after they
  // are made, and a closure per column, were most of a large document's
  // garbage.
  private colTable = "";
  private colName = "";
  private colPk = false;
  private colNotNull = false;
  private colUnique = false;
  private colIncrement = false;
  private colNote: string | undefined;
  private colCheck: string | undefined;
  private colDefault: DefaultValue | undefined;
  /** The valued keys in the order they first came; the array's room is kept between columns. */
  private readonly colOrder: ValuedKey[] = [VALUED_NOTE, VALUED_NOTE, VALUED_NOTE];
  private colValued = 0;

  /**
   * Reads one setting of the column being read. Its cases are the keys a
   * column takes, the flags first: most columns have settings, and a look-up
   * in a set of keys per setting is work a fresh page's engine does slowly.
   */
  private readonly columnSetting = (key: string, keyTok: Tok): void => {
    switch (key) {
      case "pk":
      case "primary key":
        this.colPk = true;
        return;
      case "not null":
        this.colNotNull = true;
        return;
      case "null":
        this.colNotNull = false;
        return;
      case "unique":
        this.colUnique = true;
        return;
      case "increment":
        this.colIncrement = true;
        return;
      case "note":
        this.expectSym(V_COLON);
        if (this.colNote === undefined) this.colOrder[this.colValued++] = VALUED_NOTE;
        this.colNote = this.quoted();
        return;
      case "check":
        this.expectSym(V_COLON);
        if (this.colCheck === undefined) this.colOrder[this.colValued++] = VALUED_CHECK;
        this.colCheck = this.strings[this.vids[this.backtick()]];
        return;
      case "default":
        this.expectSym(V_COLON);
        if (this.colDefault === undefined) this.colOrder[this.colValued++] = VALUED_DEFAULT;
        this.colDefault = this.defaultValue();
        return;
      case "ref":
        this.expectSym(V_COLON);
        this.inlineRef(keyTok);
        return;
      default:
        this.unsupportedSetting(key);
    }
  };

  /** The reference a column's `ref:` setting makes; out of the setting reader for the same reason as the table's blocks. */
  private inlineRef(keyTok: Tok): void {
    const cardinality = this.relOp();
    const to = this.endpoint();
    const from = { table: this.colTable, columns: [this.colName] };
    this.refs.push({
      id: "",
      from,
      to,
      cardinality,
      inline: true,
      src: { span: { from: this.froms[keyTok], to: this.froms[this.pos - 1] + this.lengths[this.vids[this.pos - 1]] } },
    });
    this.firstRefIds.push(unnamedRefKey(from, cardinality, to, true) + ":0");
  }

  private column(tableIdValue: string, scope: number): Column {
    const nameTok = this.name();
    const name = this.strings[this.vids[nameTok]];
    const type = this.parseType();
    const typeSpan = this.typeSpan;
    this.declare(scope, KIND_COLUMN, name, nameTok);
    // The site and the column's source share one span: spans are never changed in place.
    const nameSpan = this.content(nameTok);
    this.site(nameSpan, tableIdValue, name);
    this.colTable = tableIdValue;
    this.colName = name;
    this.colPk = this.colNotNull = this.colUnique = this.colIncrement = false;
    this.colNote = this.colCheck = this.colDefault = undefined;
    this.colValued = 0;
    let src: ColumnSrc;
    if (this.vids[this.pos] === V_LBRACKET) {
      const open = this.pos;
      // The settings loop as `settings` reads it, written out here: a
      // method of its own called for every column gets a top-tier compile
      // of its own in a fresh engine, which this larger reader never needs.
      this.pos++;
      this.skipBlank();
      let close: Tok;
      if (this.vids[this.pos] === V_RBRACKET) close = this.pos++;
      else {
        for (;;) {
          this.skipBlank();
          const keyTok = this.name();
          let key = this.lowered(keyTok);
          while (this.kinds[this.pos] === K_WORD) key = this.joinedKey(key, this.lowered(this.pos++));
          this.columnSetting(key, keyTok);
          this.skipBlank();
          if (this.vids[this.pos] === V_COMMA) {
            this.pos++;
            this.skipBlank();
            if (this.vids[this.pos] === V_RBRACKET) {
              close = this.pos++;
              break;
            }
            continue;
          }
          if (this.vids[this.pos] === V_RBRACKET) {
            close = this.pos++;
            break;
          }
          this.fail("Expected ']'");
        }
      }
      const line = { from: this.froms[nameTok], to: this.froms[this.pos - 1] + this.lengths[this.vids[this.pos - 1]] };
      src = {
        line,
        name: nameSpan,
        type: typeSpan,
        settings: { from: this.froms[open], to: this.froms[close] + this.lengths[this.vids[close]] },
      };
    } else {
      src = {
        line: { from: this.froms[nameTok], to: this.froms[this.pos - 1] + this.lengths[this.vids[this.pos - 1]] },
        name: nameSpan,
        type: typeSpan,
      };
    }
    const { colPk: pk, colNotNull: notNull, colUnique: unique, colIncrement: increment, colValued: valued } = this;
    // The keys keep the order they came in, src last.
    if (valued === 0) return { name, type, pk, notNull, unique, increment, src };
    const order = this.colOrder;
    if (valued === 1 && order[0] === VALUED_NOTE)
      return { name, type, pk, notNull, unique, increment, note: this.colNote, src };
    if (valued === 1 && order[0] === VALUED_DEFAULT)
      return { name, type, pk, notNull, unique, increment, default: this.colDefault, src };
    const col: Column = { name, type, pk, notNull, unique, increment };
    for (let i = 0; i < valued; i++) {
      if (order[i] === VALUED_NOTE) col.note = this.colNote;
      else if (order[i] === VALUED_CHECK) col.check = this.colCheck;
      else col.default = this.colDefault;
    }
    col.src = src;
    return col;
  }

  private index(tableIdValue: string, scope: number): Index {
    const first = this.pos;
    const parts: IndexPart[] = [];
    if (this.vids[first] === V_LPAREN) {
      this.pos++;
      this.indexPart(parts, tableIdValue);
      while (this.vids[this.pos] === V_COMMA) {
        this.pos++;
        this.indexPart(parts, tableIdValue);
      }
      this.expectSym(V_RPAREN);
    } else {
      this.indexPart(parts, tableIdValue);
    }
    const idx: Index = { parts, unique: false, pk: false };
    if (this.vids[this.pos] === V_LBRACKET) {
      this.idx = idx;
      this.idxScope = scope;
      this.settings(this.indexSetting);
    }
    idx.src = {
      line: { from: this.froms[first], to: this.froms[this.pos - 1] + this.lengths[this.vids[this.pos - 1]] },
    };
    return idx;
  }

  private indexPart(parts: IndexPart[], tableIdValue: string): void {
    const t = this.pos;
    if (this.kinds[t] === K_EXPRESSION) {
      parts.push({ expression: this.strings[this.vids[this.pos++]] });
      return;
    }
    const n = this.name();
    parts.push({ column: this.strings[this.vids[n]] });
    this.site(this.content(n), tableIdValue, this.strings[this.vids[n]]);
  }

  // The index whose settings are being read, as for columns: no closure per index.
  private idx: Index = { parts: [], unique: false, pk: false };
  private idxScope = 0;

  /** Reads one setting of the index being read; its cases are an index's keys, as for columns. */
  private readonly indexSetting = (key: string): void => {
    const idx = this.idx;
    switch (key) {
      case "unique":
        idx.unique = true;
        return;
      case "pk":
        idx.pk = true;
        return;
      case "name": {
        this.expectSym(V_COLON);
        const v = this.value();
        idx.name = this.strings[this.vids[v]];
        this.declare(this.idxScope, KIND_INDEX, this.strings[this.vids[v]], v);
        return;
      }
      case "type":
        this.expectSym(V_COLON);
        idx.type = this.strings[this.vids[this.value()]];
        return;
      case "note":
        this.expectSym(V_COLON);
        idx.note = this.quoted();
        return;
      default:
        this.unsupportedSetting(key);
    }
  };

  private check(): Check {
    const e = this.backtick();
    let name: string | undefined;
    if (this.vids[this.pos] === V_LBRACKET) {
      this.settings((key) => {
        this.settingKey(key, CHECK_KEYS);
        name = this.strings[this.vids[this.value()]];
      });
    }
    const c: Check =
      name === undefined
        ? { expression: this.strings[this.vids[e]] }
        : { name, expression: this.strings[this.vids[e]] };
    c.src = { line: { from: this.froms[e], to: this.froms[this.pos - 1] + this.lengths[this.vids[this.pos - 1]] } };
    return c;
  }

  // ---- Enum, TableGroup, Ref, opaque ----

  private enumBlock(): void {
    const word = this.pos++;
    const nameTok = this.qualifiedName();
    const schemaTok = this.schemaTok;
    const schema = schemaTok !== NO_TOK ? this.strings[this.vids[schemaTok]] : null;
    const id = this.idOf(schemaTok, nameTok);
    this.expectSym(V_LBRACE);
    this.declare(ENUM_SCOPE, KIND_ENUM, id, nameTok);
    const scope = this.decls.newScope();
    const values: EnumValue[] = [];
    this.body(() => {
      const n = this.name();
      const v: EnumValue = { name: this.strings[this.vids[n]] };
      this.declare(scope, KIND_ENUM_VALUE, this.strings[this.vids[n]], n);
      if (this.vids[this.pos] === V_LBRACKET) {
        this.settings((key) => {
          this.settingKey(key, NOTE_KEYS);
          v.note = this.quoted();
        });
      }
      values.push(v);
    });
    const close = this.expectSym(V_RBRACE);
    this.enums.push({
      id,
      schema,
      name: this.strings[this.vids[nameTok]],
      values,
      src: { block: { from: this.froms[word], to: this.froms[close] + this.lengths[this.vids[close]] } },
    });
  }

  private group(): void {
    const word = this.pos++;
    const nameTok = this.name();
    let color: string | undefined;
    let note: string | undefined;
    if (this.vids[this.pos] === V_LBRACKET) {
      this.settings((key) => {
        this.settingKey(key, GROUP_KEYS);
        if (key === "color") color = this.strings[this.vids[this.value()]];
        else note = this.quoted();
      });
    }
    this.expectSym(V_LBRACE);
    this.declare(GROUP_SCOPE, KIND_GROUP, this.strings[this.vids[nameTok]], nameTok);
    const tables: string[] = [];
    this.body(() => {
      if (this.isNoteLine()) {
        note = this.note();
        return;
      }
      const n = this.qualifiedName();
      const id = this.idOf(this.schemaTok, n);
      tables.push(id);
      this.site(this.content(n), id);
    });
    const close = this.expectSym(V_RBRACE);
    const g: TableGroup = { name: this.strings[this.vids[nameTok]], tables };
    if (color !== undefined) g.color = color;
    if (note !== undefined) g.note = note;
    g.src = { block: { from: this.froms[word], to: this.froms[close] + this.lengths[this.vids[close]] } };
    this.groups.push(g);
  }

  private refBlock(): void {
    const word = this.pos++;
    let name: string | undefined;
    if (this.vids[this.pos] !== V_COLON && this.vids[this.pos] !== V_LBRACE)
      name = this.strings[this.vids[this.name()]];
    let long = false;
    if (this.vids[this.pos] === V_LBRACE) {
      this.pos++;
      this.skipBlank();
      long = true;
    } else {
      this.expectSym(V_COLON);
    }
    const from = this.endpoint();
    const cardinality = this.relOp();
    const to = this.endpoint();
    this.refDelete = this.refUpdate = undefined;
    if (this.vids[this.pos] === V_LBRACKET) this.settings(this.refSetting);
    const { refDelete: onDelete, refUpdate: onUpdate } = this;
    if (long) {
      this.skipBlank();
      this.expectSym(V_RBRACE);
    }
    const ref: Ref = { id: "" } as Ref;
    if (name !== undefined) ref.name = name;
    ref.from = from;
    ref.to = to;
    ref.cardinality = cardinality;
    ref.inline = false;
    if (onDelete !== undefined) ref.onDelete = onDelete;
    if (onUpdate !== undefined) ref.onUpdate = onUpdate;
    ref.src = {
      span: { from: this.froms[word], to: this.froms[this.pos - 1] + this.lengths[this.vids[this.pos - 1]] },
    };
    this.refs.push(ref);
    this.firstRefIds.push((name !== undefined ? name : unnamedRefKey(from, cardinality, to, false)) + ":0");
  }

  /** The actions a reference's settings give, as for a table's header: no closure per reference. */
  private refDelete: string | undefined;
  private refUpdate: string | undefined;

  private readonly refSetting = (key: string): void => {
    this.settingKey(key, REF_KEYS);
    if (key === "delete") this.refDelete = this.action();
    else this.refUpdate = this.action();
  };

  private opaqueBlock(): void {
    const first = this.name();
    while (this.vids[this.pos] !== V_LBRACE) {
      const t = this.pos;
      if (this.kinds[t] === K_NEWLINE || this.kinds[t] === K_EOF) this.fail("Expected a top-level block");
      this.pos++;
    }
    let depth = 0;
    let close: Tok;
    for (;;) {
      const t = this.pos;
      if (this.kinds[t] === K_EOF) this.fail("Unclosed opaque block");
      this.pos++;
      if (this.kinds[t] !== K_SYMBOL) continue;
      if (this.vids[t] === V_LBRACE) depth++;
      else if (this.vids[t] === V_RBRACE && --depth === 0) {
        close = t;
        break;
      }
    }
    const span = { from: this.froms[first], to: this.froms[close] + this.lengths[this.vids[close]] };
    this.opaque.push(span);
    this.diags.push({
      code: "DBML_OPAQUE",
      severity: "info",
      message: `Preserved unsupported '${this.strings[this.vids[first]]}' block`,
      span,
    });
  }

  // ---- after the last block ----

  private resolveAliases(): void {
    const aliases = new Map<string, string>();
    for (const t of this.tables) if (t.alias !== undefined) aliases.set(t.alias, t.id);
    if (aliases.size === 0) return;
    for (const s of this.sites) {
      const id = aliases.get(s.table);
      if (id !== undefined) s.table = id;
    }
    for (const g of this.groups) {
      for (let i = 0; i < g.tables.length; i++) {
        const id = aliases.get(g.tables[i]);
        if (id !== undefined) g.tables[i] = id;
      }
    }
    const { refs } = this;
    for (let i = 0; i < refs.length; i++) {
      const r = refs[i];
      const a = aliases.get(r.from.table);
      if (a !== undefined) r.from.table = a;
      const b = aliases.get(r.to.table);
      if (b !== undefined) r.to.table = b;
      // A key made before the alias was known names the alias.
      if ((a !== undefined || b !== undefined) && r.name === undefined) this.firstRefIds[i] = refKey(r) + ":0";
    }
  }
}

const TABLE_HEADER_KEYS = new Set(["headercolor", "note"]);
const CHECK_KEYS = new Set(["name"]);
const NOTE_KEYS = new Set(["note"]);
const GROUP_KEYS = new Set(["color", "note"]);
const REF_KEYS = new Set(["delete", "update"]);

// ---- reference ids ----

const NEEDS_JSON_ESCAPE = /["\\\u0000-\u001f]/;

/** JSON string text where only the quote, the backslash and control characters are escaped. */
function jsonString(s: string): string {
  // Names seldom hold anything to escape; the test runs natively.
  if (!NEEDS_JSON_ESCAPE.test(s)) return '"' + s + '"';
  let out = '"';
  let chunk = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0x20 && c !== 0x22 && c !== 0x5c) continue;
    out += s.slice(chunk, i);
    chunk = i + 1;
    switch (c) {
      case 0x22:
        out += '\\"';
        break;
      case 0x5c:
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x0c:
        out += "\\f";
        break;
      case 0x0a:
        out += "\\n";
        break;
      case 0x0d:
        out += "\\r";
        break;
      case 0x09:
        out += "\\t";
        break;
      default:
        out += "\\u" + c.toString(16).padStart(4, "0");
    }
  }
  return out + s.slice(chunk) + '"';
}

function endpointJson(e: Endpoint): string {
  const { columns } = e;
  let out = `{"table":${jsonString(e.table)},"columns":[${columns.length > 0 ? jsonString(columns[0]) : ""}`;
  for (let i = 1; i < columns.length; i++) out += "," + jsonString(columns[i]);
  return out + "]}";
}

/** The key of a reference: its name, or the compact JSON of [from, cardinality, to, inline]. */
export function refKey(r: Pick<Ref, "name" | "from" | "to" | "cardinality" | "inline">): string {
  return r.name !== undefined ? r.name : unnamedRefKey(r.from, r.cardinality, r.to, r.inline);
}

/** The key of a reference with no name, from its parts. */
function unnamedRefKey(from: Endpoint, cardinality: Cardinality, to: Endpoint, inline: boolean): string {
  // Most references join one column to one by names with nothing to escape:
  // one test of all four names then spares a fresh page four calls and tests.
  if (from.columns.length === 1 && to.columns.length === 1) {
    const fromColumn = from.columns[0];
    const toColumn = to.columns[0];
    if (!NEEDS_JSON_ESCAPE.test(from.table + fromColumn + to.table + toColumn)) {
      return `[{"table":"${from.table}","columns":["${fromColumn}"]},"${cardinality}",{"table":"${to.table}","columns":["${toColumn}"]},${inline}]`;
    }
  }
  return `[${endpointJson(from)},${jsonString(cardinality)},${endpointJson(to)},${inline}]`;
}

/** Numbers references with the same key in text order and sorts them by id. */
export function assignRefIds(refs: Ref[]): void {
  numberAndSortRefs(
    refs,
    refs.map((r) => refKey(r) + ":0"),
  );
}

/**
 * Gives each reference its id, `key:n` with n counting the earlier ones of
 * its key in text order, and sorts them by id. The keys are told apart by
 * sorting rather than by counting them in a map: a fresh page's engine
 * inserts into a map slowly, and the ids are sorted anyway. References of one
 * key sort together in text order under their first ids; keys seldom repeat,
 * and only then are the ids made again and sorted once more.
 */
function numberAndSortRefs(refs: Ref[], firstIds: string[]): void {
  const n = refs.length;
  const order: number[] = new Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  let ids = firstIds;
  // The ids are compared from an array of their own: the references come in
  // several shapes, and a comparator reading them in place keeps failing the
  // engine's guesses.
  const byId = (a: number, b: number) => (ids[a] < ids[b] ? -1 : ids[a] === ids[b] ? a - b : 1);
  order.sort(byId);
  let repeated = false;
  for (let i = 1; i < n && !repeated; i++) repeated = firstIds[order[i]] === firstIds[order[i - 1]];
  if (repeated) {
    ids = firstIds.slice();
    let earlier = 0;
    for (let i = 1; i < n; i++) {
      const r = order[i];
      earlier = firstIds[r] === firstIds[order[i - 1]] ? earlier + 1 : 0;
      // The first id less its 0, and the count.
      if (earlier > 0) ids[r] = firstIds[r].slice(0, -1) + earlier;
    }
    // Ids are unique: this order is the only one.
    order.sort(byId);
  }
  const copy = refs.slice();
  for (let i = 0; i < n; i++) {
    const r = copy[order[i]];
    r.id = ids[order[i]];
    refs[i] = r;
  }
}
