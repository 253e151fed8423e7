// PostgreSQL keeps an index key (and a default) as the tree it resolved, and
// prints it back from that tree: each operator in parentheses, != as <>, LIKE
// as ~~, and a cast wherever an operand's type is not the one the chosen
// operator or function takes. A CHAR or VARCHAR column handed to an operator
// or function of text is cast to text ((name)::text), a string literal is a
// constant of the type it resolved to ('x'::text, 'x'::bpchar), and the
// operands of COALESCE, GREATEST, LEAST and CASE take the type of the first
// one that has a type of its own. This file resolves the types of an
// expression of the string, integer, numeric and boolean types of built-in
// operators and functions as the server does and prints it as the server
// prints it. An expression with anything else in it (a user's function, an
// operator of another type, a subquery) cannot be resolved from the text
// alone and is left as written.
import { printedName } from "./postgresNames";
import { sqlTokens, type SqlToken } from "./sqlTokens";

/** The types resolved here; "unknown" is a string literal's before it is given one. */
export type PgType =
  "text" | "varchar" | "bpchar" | "unknown" | "int2" | "int4" | "int8" | "numeric" | "bool" | "json" | "jsonb";

const STRINGS: ReadonlySet<PgType> = new Set(["text", "varchar", "bpchar"]);
const NUMBERS: readonly PgType[] = ["int2", "int4", "int8", "numeric"];
/** How the server writes each type in a cast. */
const TYPE_NAMES: Record<Exclude<PgType, "unknown">, string> = {
  text: "text",
  varchar: "character varying",
  bpchar: "bpchar",
  int2: "smallint",
  int4: "integer",
  int8: "bigint",
  numeric: "numeric",
  bool: "boolean",
  json: "json",
  jsonb: "jsonb",
};

/** The type a column's normalized type (normalizeType) has here, or undefined for another. */
export function pgTypeOf(normalized: string): PgType | undefined {
  if (/^varchar(?:\(\d+\))?$/.test(normalized)) return "varchar";
  if (/^char(?:\(\d+\))?$/.test(normalized) || normalized === "bpchar") return "bpchar";
  const plain: Record<string, PgType> = {
    text: "text",
    smallint: "int2",
    integer: "int4",
    bigint: "int8",
    numeric: "numeric",
    boolean: "bool",
    json: "json",
    jsonb: "jsonb",
  };
  return plain[normalized] ?? (/^numeric\(/.test(normalized) ? "numeric" : undefined);
}

// A string function's parameters: "t" text, "i" integer, and its result. A parameter list ending in "?"
// makes the rest optional. A function that has a form of its own for CHAR takes a CHAR as it stands.
interface Signature {
  params: string;
  result: PgType;
  ownChar?: true;
}
const FUNCTIONS: Record<string, Signature> = {
  lower: { params: "t", result: "text" },
  upper: { params: "t", result: "text" },
  initcap: { params: "t", result: "text" },
  md5: { params: "t", result: "text" },
  reverse: { params: "t", result: "text" },
  btrim: { params: "t?t", result: "text" },
  ltrim: { params: "t?t", result: "text" },
  rtrim: { params: "t?t", result: "text" },
  length: { params: "t", result: "int4", ownChar: true },
  char_length: { params: "t", result: "int4", ownChar: true },
  character_length: { params: "t", result: "int4", ownChar: true },
  octet_length: { params: "t", result: "int4", ownChar: true },
  ascii: { params: "t", result: "int4" },
  left: { params: "ti", result: "text" },
  right: { params: "ti", result: "text" },
  substr: { params: "ti?i", result: "text" },
  replace: { params: "ttt", result: "text" },
  translate: { params: "ttt", result: "text" },
  split_part: { params: "tti", result: "text" },
  repeat: { params: "ti", result: "text" },
  lpad: { params: "ti?t", result: "text" },
  rpad: { params: "ti?t", result: "text" },
  strpos: { params: "tt", result: "int4" },
  starts_with: { params: "tt", result: "bool" },
};

type Node =
  | { k: "col"; name: string; type: PgType }
  | { k: "const"; text: string; type: PgType; negative?: true }
  | { k: "op"; op: string; l: Node; r: Node; type: PgType }
  | { k: "neg"; x: Node; type: PgType }
  | { k: "bool"; op: "AND" | "OR"; args: Node[]; type: PgType }
  | { k: "not"; x: Node; type: PgType }
  | { k: "null"; x: Node; not: boolean; type: PgType }
  | { k: "cast"; x: Node; name: string; type: PgType }
  | { k: "call"; name: string; args: Node[]; type: PgType }
  | { k: "case"; whens: Array<[Node, Node]>; other: Node | undefined; type: PgType };

class Unresolved extends Error {}
const fail = (): never => {
  throw new Unresolved();
};

const OP_CHARS = "+-*/<>=~!@#%^&|`?";
/** The script's tokens with adjacent operator characters made one operator, as the server's lexer reads them. */
function tokens(text: string): SqlToken[] {
  const out: SqlToken[] = [];
  for (const t of sqlTokens(text)) {
    const last = out[out.length - 1];
    if (
      t.kind === "op" &&
      OP_CHARS.includes(t.value) &&
      last?.kind === "op" &&
      last.end === t.start &&
      [...last.value].every((c) => OP_CHARS.includes(c))
    )
      out[out.length - 1] = { ...last, value: last.value + t.value, end: t.end };
    else out.push(t);
  }
  // A run ending in + or - is cut before them unless it holds one of ~!@#%^&|`? (n*-1 is n * -1).
  return out.flatMap((t) => {
    if (t.kind !== "op" || t.value.length < 2 || !/[+-]$/.test(t.value) || /[~!@#%^&|`?]/.test(t.value)) return [t];
    const head = t.value.replace(/[+-]+$/, "");
    if (head === "") return fail();
    return [
      { ...t, value: head, end: t.start + head.length },
      ...[...t.value.slice(head.length)].map((c, k) => ({
        ...t,
        value: c,
        start: t.start + head.length + k,
        end: t.start + head.length + k + 1,
      })),
    ];
  });
}

const COMPARISONS = new Set(["=", "<>", "!=", "<", ">", "<=", ">="]);
/** A JSON value's field or element, by a text or an integer: -> gives JSON, ->> text. */
const FIELDS = new Set(["->", "->>"]);
/** Operators of text at the level of ||: the pattern matches. */
const MATCHES = new Set(["~", "~*", "!~", "!~*", "~~", "~~*", "!~~", "!~~*"]);

/** The common type of a CASE's, COALESCE's or GREATEST's values, as the server chooses it. */
function commonType(types: readonly PgType[]): PgType {
  const known = types.filter((t) => t !== "unknown");
  if (known.length === 0) return "text";
  if (known.every((t) => STRINGS.has(t))) return known[0];
  if (known.every((t) => NUMBERS.includes(t)))
    return known.reduce((a, b) => (NUMBERS.indexOf(b) > NUMBERS.indexOf(a) ? b : a));
  if (known.every((t) => t === "bool")) return "bool";
  return fail();
}

/** The node given the type `to`: a string literal becomes a constant of it, anything else is cast. */
function coerced(node: Node, to: PgType): Node {
  if (node.type === to) return node;
  if (node.k === "const" && node.type === "unknown") return { ...node, type: to };
  if (node.type === "unknown") return fail();
  // Within the numbers only upward; between the strings any way; nothing across.
  const ok =
    (STRINGS.has(node.type) && STRINGS.has(to)) ||
    (NUMBERS.includes(node.type) && NUMBERS.indexOf(to) > NUMBERS.indexOf(node.type));
  if (!ok) return fail();
  return { k: "cast", x: node, name: TYPE_NAMES[to as Exclude<PgType, "unknown">], type: to };
}

/** The operand types a comparison of two strings resolves to: the left's and the right's. */
function stringComparison(l: PgType, r: PgType): PgType {
  if (l === "unknown" && r === "unknown") return "text";
  const a = l === "unknown" ? r : l;
  const b = r === "unknown" ? l : r;
  // CHAR has operators of its own; VARCHAR uses text's; one CHAR with a VARCHAR makes both CHAR.
  if (a === b) return a === "bpchar" ? "bpchar" : "text";
  if ((a === "bpchar" && b === "varchar") || (a === "varchar" && b === "bpchar")) return "bpchar";
  return "text";
}

class Parser {
  i = 0;
  constructor(
    readonly toks: readonly SqlToken[],
    readonly columns: ReadonlyMap<string, PgType>,
  ) {}

  peek(k = 0): SqlToken | undefined {
    return this.toks[this.i + k];
  }
  word(k = 0): string | undefined {
    const t = this.peek(k);
    return t?.kind === "word" ? t.value.toUpperCase() : undefined;
  }
  isOp(value: string, k = 0): boolean {
    const t = this.peek(k);
    return t?.kind === "op" && t.value === value;
  }
  expectOp(value: string) {
    if (!this.isOp(value)) fail();
    this.i++;
  }
  expectWord(value: string) {
    if (this.word() !== value) fail();
    this.i++;
  }

  or(): Node {
    const args = [this.and()];
    while (this.word() === "OR") {
      this.i++;
      args.push(this.and());
    }
    return args.length === 1 ? args[0] : this.boolean("OR", args);
  }
  and(): Node {
    const args = [this.not()];
    while (this.word() === "AND") {
      this.i++;
      args.push(this.not());
    }
    return args.length === 1 ? args[0] : this.boolean("AND", args);
  }
  boolean(op: "AND" | "OR", args: Node[]): Node {
    // The server makes a AND b AND c one node of three, and (a AND b) AND c too.
    const flat = args[0].k === "bool" && args[0].op === op ? [...args[0].args, ...args.slice(1)] : args;
    return { k: "bool", op, args: flat.map((a) => coerced(a, "bool")), type: "bool" };
  }
  not(): Node {
    if (this.word() !== "NOT") return this.is();
    this.i++;
    return { k: "not", x: coerced(this.not(), "bool"), type: "bool" };
  }
  is(): Node {
    const x = this.comparison();
    if (this.word() !== "IS") return x;
    const not = this.word(1) === "NOT";
    if (this.word(not ? 2 : 1) !== "NULL") fail();
    this.i += not ? 3 : 2;
    return { k: "null", x, not, type: "bool" };
  }
  comparison(): Node {
    const l = this.like();
    const t = this.peek();
    if (t?.kind !== "op" || !COMPARISONS.has(t.value)) return l;
    this.i++;
    const r = this.like();
    return this.binary(t.value === "!=" ? "<>" : t.value, l, r);
  }
  like(): Node {
    const l = this.other();
    const not = this.word() === "NOT" && ["LIKE", "ILIKE"].includes(this.word(1) ?? "");
    const word = this.word(not ? 1 : 0);
    if (word !== "LIKE" && word !== "ILIKE") return l;
    this.i += not ? 2 : 1;
    const r = this.other();
    if (this.word() === "ESCAPE") fail();
    return this.binary(`${not ? "!" : ""}~~${word === "ILIKE" ? "*" : ""}`, l, r);
  }
  other(): Node {
    let l = this.sum();
    for (;;) {
      const t = this.peek();
      if (t?.kind !== "op" || (t.value !== "||" && !MATCHES.has(t.value) && !FIELDS.has(t.value))) return l;
      this.i++;
      l = this.binary(t.value, l, this.sum());
    }
  }
  sum(): Node {
    let l = this.product();
    while (this.isOp("+") || this.isOp("-")) {
      const op = this.peek()!.value;
      this.i++;
      l = this.binary(op, l, this.product());
    }
    return l;
  }
  product(): Node {
    let l = this.unary();
    while (this.isOp("*") || this.isOp("/") || this.isOp("%")) {
      const op = this.peek()!.value;
      this.i++;
      l = this.binary(op, l, this.unary());
    }
    return l;
  }
  unary(): Node {
    if (!this.isOp("-")) return this.cast();
    this.i++;
    const t = this.peek();
    if (t?.kind === "number" && !this.isOp("::", 1)) {
      // A negative number is one constant, which the server prints with its type.
      const x = this.cast();
      if (x.k !== "const" || !NUMBERS.includes(x.type)) return fail();
      return { k: "const", text: `'-${x.text}'::${TYPE_NAMES[x.type as "int4"]}`, type: x.type, negative: true };
    }
    const x = this.unary();
    if (!NUMBERS.includes(x.type)) fail();
    return { k: "neg", x, type: x.type };
  }
  cast(): Node {
    let x = this.primary();
    while (this.isOp("::")) {
      this.i++;
      x = this.castTo(x);
    }
    return x;
  }
  /** An explicit cast to the type that follows. */
  castTo(x: Node): Node {
    const words = [this.word()?.toLowerCase() ?? fail()];
    this.i++;
    if (this.word() === "VARYING") {
      words.push("varying");
      this.i++;
    }
    let length = "";
    if (this.isOp("(")) {
      const n = this.peek(1);
      if (n?.kind !== "number" || !/^\d+$/.test(n.value) || !this.isOp(")", 2)) fail();
      length = `(${n!.value})`;
      this.i += 3;
    }
    const spelt = words.join(" ");
    const targets: Record<string, [PgType, string]> = {
      text: ["text", "text"],
      varchar: ["varchar", "character varying"],
      "character varying": ["varchar", "character varying"],
      int: ["int4", "integer"],
      integer: ["int4", "integer"],
      int4: ["int4", "integer"],
      bigint: ["int8", "bigint"],
      int8: ["int8", "bigint"],
      smallint: ["int2", "smallint"],
      int2: ["int2", "smallint"],
    };
    const target = targets[spelt];
    if (!target || (length !== "" && target[0] !== "varchar")) return fail();
    // A literal cast to its type is a constant of it; one to another type than a string is not resolved here.
    if (x.k === "const" && x.type === "unknown") {
      if (target[0] !== "text" || length !== "") return fail();
      return { ...x, type: "text" };
    }
    if (x.type === "unknown") fail();
    return { k: "cast", x, name: target[1] + length, type: target[0] };
  }
  primary(): Node {
    const t = this.peek() ?? fail();
    if (t.kind === "op" && t.value === "(") {
      this.i++;
      const x = this.or();
      this.expectOp(")");
      return x;
    }
    if (t.kind === "string") {
      // E'…', U&'…' and a typed literal (DATE '…') are not read here.
      const before = this.toks[this.i - 1];
      if (before && before.end === t.start && before.kind === "word") fail();
      this.i++;
      return { k: "const", text: t.value, type: "unknown" };
    }
    if (t.kind === "number") {
      this.i++;
      if (/^\d+$/.test(t.value)) {
        const n = Number(t.value);
        if (n > 2147483647) fail();
        return { k: "const", text: String(n), type: "int4" };
      }
      if (/^\d+\.\d*$/.test(t.value)) return { k: "const", text: t.value, type: "numeric" };
      return fail();
    }
    if (t.kind === "quoted") {
      this.i++;
      if (this.isOp("(") || this.isOp(".")) fail();
      return this.column(t.value);
    }
    if (t.kind !== "word") return fail();
    const word = t.value.toUpperCase();
    if (word === "TRUE" || word === "FALSE") {
      this.i++;
      return { k: "const", text: word.toLowerCase(), type: "bool" };
    }
    if (word === "CASE") return this.caseExpr();
    if (word === "CAST" && this.isOp("(", 1)) {
      this.i += 2;
      const x = this.or();
      this.expectWord("AS");
      const cast = this.castTo(x);
      this.expectOp(")");
      return cast;
    }
    if (this.isOp("(", 1)) return this.call(t.value.toLowerCase());
    if (this.isOp(".", 1)) fail();
    this.i++;
    return this.column(t.value.toLowerCase());
  }
  column(name: string): Node {
    return { k: "col", name, type: this.columns.get(name) ?? fail() };
  }
  args(): Node[] {
    this.expectOp("(");
    const args: Node[] = [];
    if (!this.isOp(")"))
      for (;;) {
        args.push(this.or());
        if (!this.isOp(",")) break;
        this.i++;
      }
    this.expectOp(")");
    return args;
  }
  call(name: string): Node {
    this.i++;
    const args = this.args();
    if (name === "coalesce" || name === "greatest" || name === "least") {
      if (args.length === 0) fail();
      const type = commonType(args.map((a) => a.type));
      return { k: "call", name: name.toUpperCase(), args: args.map((a) => coerced(a, type)), type };
    }
    if (name === "nullif") {
      if (args.length !== 2) fail();
      const eq = this.binary("=", args[0], args[1]) as Extract<Node, { k: "op" }>;
      return { k: "call", name: "NULLIF", args: [eq.l, eq.r], type: eq.l.type };
    }
    const signature = Object.hasOwn(FUNCTIONS, name) ? FUNCTIONS[name] : fail();
    const [required, optional = ""] = signature.params.split("?");
    if (args.length < required.length || args.length > required.length + optional.length) fail();
    const params = required + optional;
    const own = signature.ownChar && args[0].type === "bpchar";
    const typed = args.map((a, k) =>
      own ? a : params[k] === "t" ? coerced(a, "text") : a.type === "int4" ? a : coerced(a, "int4"),
    );
    return { k: "call", name: printedName(name), args: typed, type: signature.result };
  }
  caseExpr(): Node {
    this.i++;
    if (this.word() !== "WHEN") fail();
    const whens: Array<[Node, Node]> = [];
    while (this.word() === "WHEN") {
      this.i++;
      const when = coerced(this.or(), "bool");
      this.expectWord("THEN");
      whens.push([when, this.or()]);
    }
    let other: Node | undefined;
    if (this.word() === "ELSE") {
      this.i++;
      other = this.or();
    }
    this.expectWord("END");
    // The server weighs ELSE's type first.
    const results = [...(other ? [other] : []), ...whens.map((w) => w[1])];
    const type = commonType(results.map((r) => r.type));
    return {
      k: "case",
      whens: whens.map(([w, r]) => [w, coerced(r, type)]),
      other: other && coerced(other, type),
      type,
    };
  }

  /** A binary operator with its operands given the types of the operator it resolves to. */
  binary(op: string, l: Node, r: Node): Node {
    const lt = l.type;
    const rt = r.type;
    const stringy = (t: PgType) => STRINGS.has(t) || t === "unknown";
    if (op === "||") {
      // jsonb has a || of its own, which a literal may be taken for.
      if ([lt, rt].some((t) => t === "json" || t === "jsonb")) fail();
      // text || text, or text || anything else that is not a string (the other side as it is).
      if (stringy(lt) && stringy(rt))
        return { k: "op", op, l: coerced(l, "text"), r: coerced(r, "text"), type: "text" };
      if (stringy(lt) && rt !== "bool") return { k: "op", op, l: coerced(l, "text"), r, type: "text" };
      if (stringy(rt) && lt !== "bool") return { k: "op", op, l, r: coerced(r, "text"), type: "text" };
      return fail();
    }
    if (FIELDS.has(op)) {
      if (lt !== "json" && lt !== "jsonb") fail();
      const key = rt === "int4" ? r : coerced(r, "text");
      return { k: "op", op, l, r: key, type: op === "->" ? lt : "text" };
    }
    if (MATCHES.has(op)) {
      if (!stringy(lt) || !stringy(rt)) fail();
      // CHAR has its own matches of a text pattern.
      const left = lt === "bpchar" ? l : coerced(l, "text");
      return { k: "op", op, l: left, r: coerced(r, "text"), type: "bool" };
    }
    if (COMPARISONS.has(op)) {
      if (stringy(lt) && stringy(rt)) {
        const type = stringComparison(lt, rt);
        return { k: "op", op, l: coerced(l, type), r: coerced(r, type), type: "bool" };
      }
      if (lt === "bool" && rt === "bool") return { k: "op", op, l, r, type: "bool" };
      return { ...this.arithmetic(op, l, r), type: "bool" };
    }
    return this.arithmetic(op, l, r);
  }
  /** Integers of any width meet without casts; an integer meets a numeric as a numeric. */
  arithmetic(op: string, l: Node, r: Node): Node & { k: "op" } {
    if (!NUMBERS.includes(l.type) || !NUMBERS.includes(r.type)) fail();
    if (l.type === "numeric" || r.type === "numeric")
      return { k: "op", op, l: coerced(l, "numeric"), r: coerced(r, "numeric"), type: "numeric" };
    const type = NUMBERS.indexOf(l.type) > NUMBERS.indexOf(r.type) ? l.type : r.type;
    return { k: "op", op, l, r, type };
  }
}

/** Words that go on with an expression, which a key's options after it never are. */
const OPERATOR_WORDS = new Set(
  "AND OR NOT IS ISNULL NOTNULL IN BETWEEN LIKE ILIKE SIMILAR ESCAPE COLLATE AT OVERLAPS".split(" "),
);

/**
 * Whether the node prints without parentheses of its own under `parent`, as
 * the server's pretty form has it: a name, a constant, a call and a CASE
 * always; + and - under * or / never, and under + or - only on the left; an
 * operator, IS NULL or AND under AND or OR, OR under OR; nothing else.
 */
function bare(node: Node, parent: Node): boolean {
  switch (node.k) {
    case "col":
    case "const":
    case "call":
    case "case":
      return true;
    case "cast":
      return bare(node.x, node);
    case "op":
    case "neg":
      if (parent.k === "op" || parent.k === "neg") {
        if (node.k === "neg" || parent.k === "neg") return false;
        // Only an operator of one character has a place here (-> and ->> have none).
        const low = (op: string) => op.length === 1 && "+-".includes(op);
        const high = (op: string) => op.length === 1 && "*/%".includes(op);
        if (!(low(node.op) || high(node.op)) || !(low(parent.op) || high(parent.op))) return false;
        if (high(node.op) && low(parent.op)) return true;
        if (low(node.op) && high(parent.op)) return false;
        return node === parent.l;
      }
      return parent.k === "bool" || parent.k === "not";
    case "null":
      return parent.k === "bool" || parent.k === "not";
    case "bool":
    case "not":
      if (parent.k === "bool") return node.k === "not" || node.op === "AND" || parent.op === "OR";
      return false;
  }
}

/** The node as the server prints it back (pg_get_indexdef's pretty form, which a read takes). */
function printed(node: Node): string {
  const under = (x: Node) => (bare(x, node) ? printed(x) : `(${printed(x)})`);
  switch (node.k) {
    case "col":
      return printedName(node.name);
    case "const":
      return node.type === "unknown" || node.negative || !STRINGS.has(node.type)
        ? node.text
        : `${node.text}::${TYPE_NAMES[node.type as "text"]}`;
    case "op":
      return `${under(node.l)} ${node.op} ${under(node.r)}`;
    case "neg":
      return `- ${under(node.x)}`;
    case "bool":
      return node.args.map(under).join(` ${node.op} `);
    case "not":
      return `NOT ${under(node.x)}`;
    case "null":
      return `${under(node.x)} IS ${node.not ? "NOT " : ""}NULL`;
    case "cast":
      return `${under(node.x)}::${node.name}`;
    case "call":
      return `${node.name}(${node.args.map(printed).join(", ")})`;
    case "case": {
      const whens = node.whens.map(([w, r]) => ` WHEN ${printed(w)} THEN ${printed(r)}`).join("");
      const other = node.other ? printed(node.other) : `NULL::${TYPE_NAMES[node.type as "text"]}`;
      return `CASE${whens} ELSE ${other} END`;
    }
  }
}

/**
 * The expression as the server prints it back, or undefined where its types
 * cannot be resolved here. As an index `key`, with the rest of the text after
 * it (its DESC or operator class) and in parentheses as pg_get_indexdef
 * prints any key but a call.
 */
export function serverExpression(
  text: string,
  columns: ReadonlyMap<string, PgType>,
  { key = false } = {},
): string | undefined {
  const toks = tokens(text);
  if (toks.length === 0) return undefined;
  const parser = new Parser(toks, columns);
  try {
    const node = parser.or();
    // What may follow a key: its operator class, ASC or DESC, NULLS FIRST or LAST; never more of the expression.
    const after = toks.slice(parser.i);
    if (after.some((t) => t.kind !== "word" || OPERATOR_WORDS.has(t.value.toUpperCase()))) return undefined;
    // A column is a key of its own, kept as written; any other key but a call is in parentheses, as the server
    // prints it.
    if (node.k === "col") return text;
    if (!key) return after.length === 0 ? printed(node) : undefined;
    const rest = after.length === 0 ? "" : text.slice(toks[parser.i - 1].end);
    return `${node.k === "call" ? printed(node) : `(${printed(node)})`}${rest}`;
  } catch (e) {
    if (e instanceof Unresolved) return undefined;
    throw e;
  }
}
