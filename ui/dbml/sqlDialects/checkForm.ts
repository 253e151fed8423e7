// A check expression in the one form both its writer's text and the text its
// server shows of it reduce to. PostgreSQL keeps a check as its parse tree and
// shows it back rewritten: every operator in parentheses, an IN list as
// = ANY (ARRAY[…]), BETWEEN as two comparisons, LIKE as ~~, != as <>, and a
// cast on each literal and on each column of another type than the
// operator's. MariaDB shows it with each name in backquotes, keywords in
// lower case, != as <> and only the parentheses the grouping needs, a NOT
// carried inward (NOT (a = b OR c) as a <> b AND NOT c), TRUE as 1, % as MOD
// and some functions by other names (LOWER as LCASE). Both texts
// are read into a tree by the server's precedence and printed with those
// rewrites, the casts left out: two checks that differ only in casts are the
// same check in all but a contrived case, and a read shows casts the writer
// never wrote. Undefined for a text outside what is read here (a subquery, a
// special function form): the caller compares such a text as before.

type Node =
  | { k: "lit"; v: string }
  | { k: "name"; v: string }
  | { k: "op"; op: string; l: Node; r: Node }
  | { k: "bool"; op: "and" | "or"; args: Node[] }
  | { k: "not"; x: Node }
  | { k: "neg"; x: Node }
  | { k: "is"; x: Node; what: string; y?: Node }
  | { k: "call"; name: string; args: Node[] }
  | { k: "array"; items: Node[] }
  | { k: "row"; items: Node[] }
  | { k: "quant"; q: string; x: Node }
  | { k: "sub"; x: Node; i: Node[] }
  | { k: "collate"; x: Node; c: string }
  | { k: "case"; arg?: Node; whens: Array<[Node, Node]>; other?: Node };

interface Token {
  t: "str" | "num" | "word" | "qname" | "op" | "punct";
  v: string;
}

const OP_CHARS = "+-*/<>=~!@#%^&|`?";
const COMPARISONS = new Set(["<", ">", "=", "<=", ">=", "<>", "!="]);
/** Words that follow a type's first word in the standard's many-word type names. */
const TYPE_WORDS = new Set(["varying", "precision", "with", "without", "time", "zone", "character", "double"]);
/** Words that end an operand or stand for an operator: never a type name before a literal. */
const KEYWORDS = new Set([
  "and",
  "or",
  "not",
  "is",
  "in",
  "between",
  "like",
  "ilike",
  "similar",
  "null",
  "true",
  "false",
  "case",
  "when",
  "then",
  "else",
  "end",
  "as",
  "collate",
  "escape",
  "array",
  "any",
  "all",
  "some",
  "isnull",
  "notnull",
  "distinct",
  "from",
]);

class Unread extends Error {}

/** The place of the quote that closes the one at `open`, a doubled quote kept inside. */
function quoteEnd(text: string, open: number, backslashes: boolean): number {
  const q = text[open];
  for (let j = open + 1; j < text.length; j++) {
    if (backslashes && text[j] === "\\") j++;
    else if (text[j] === q) {
      if (text[j + 1] !== q) return j;
      j++;
    }
  }
  return fail();
}

function fail(): never {
  throw new Unread();
}

function tokens(text: string, mysql: boolean): Token[] {
  const out: Token[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/\s/.test(c)) {
      i++;
      continue;
    }
    if (c === "-" && text[i + 1] === "-") fail();
    if (c === "/" && text[i + 1] === "*") fail();
    // An escape string's backslashes would need reading; the plain form is what both sides write.
    if ((c === "E" || c === "e") && text[i + 1] === "'" && !mysql) fail();
    // On MySQL a double-quoted run is a string, and a backslash escapes in either.
    if (c === "'" || (c === '"' && mysql)) {
      const j = quoteEnd(text, i, mysql);
      const body = text.slice(i + 1, j);
      out.push({ t: "str", v: mysql ? mysqlString(body, c) : `'${c === '"' ? body.replace(/""/g, '"') : body}'` });
      i = j + 1;
      continue;
    }
    if (c === '"' || (c === "`" && mysql)) {
      const j = quoteEnd(text, i, false);
      const name = text
        .slice(i + 1, j)
        .split(c + c)
        .join(c);
      // A name that needs no quotes reads the same without them, as the server prints it; MySQL's
      // names of columns are one in any case.
      const folded = mysql ? name.toLowerCase() : name;
      out.push(/^[a-z_][a-z0-9_$]*$/.test(folded) ? { t: "word", v: folded } : { t: "qname", v: folded });
      i = j + 1;
      continue;
    }
    const num = /^(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/.exec(text.slice(i, i + 64));
    if (num) {
      out.push({ t: "num", v: num[0] });
      i += num[0].length;
      continue;
    }
    const word = /^[A-Za-z_\u0080-\uffff][A-Za-z0-9_$\u0080-\uffff]*/.exec(text.slice(i, i + 256));
    if (word) {
      out.push({ t: "word", v: word[0].toLowerCase() });
      i += word[0].length;
      continue;
    }
    if (c === ":" && text[i + 1] === ":") {
      out.push({ t: "op", v: "::" });
      i += 2;
      continue;
    }
    if (OP_CHARS.includes(c) && !(mysql && c === "`")) {
      let j = i;
      while (j < text.length && OP_CHARS.includes(text[j]) && !(mysql && text[j] === "`")) j++;
      let op = text.slice(i, j);
      // As the server's lexer: a long operator ends in + or - only when it holds one of these.
      if (op.length > 1 && !/[~!@#%^&|`?]/.test(op)) op = op.replace(/[+-]+$/, "") || op[0];
      out.push({ t: "op", v: op });
      i += op.length;
      continue;
    }
    if ("()[],.".includes(c)) {
      out.push({ t: "punct", v: c });
      i++;
      continue;
    }
    fail();
  }
  return out;
}

/**
 * A MySQL string's value as one text, however it was quoted and escaped: a
 * backslash escapes a quote or itself, and stays before % and _ (for LIKE).
 */
function mysqlString(body: string, quote: string): string {
  let value = "";
  for (let j = 0; j < body.length; j++) {
    const ch = body[j];
    if (ch === quote)
      j++; // a doubled quote
    else if (ch === "\\") {
      const e = body[++j];
      if (e === "%" || e === "_") value += "\\";
      else if (e !== "'" && e !== '"' && e !== "\\") fail();
      value += e;
      continue;
    }
    value += ch;
  }
  return `'${value.replace(/\\/g, "\\\\").replace(/'/g, "''")}'`;
}

/** MySQL's names for functions MariaDB shows under another. */
const MYSQL_FUNCTION_NAMES: ReadonlyMap<string, string> = new Map([
  ["lower", "lcase"],
  ["upper", "ucase"],
  ["length", "octet_length"],
  ["character_length", "char_length"],
  ["mid", "substr"],
  ["ceil", "ceiling"],
]);

const NEGATED_COMPARISONS: Record<string, string> = {
  "=": "<>",
  "<>": "=",
  "<": ">=",
  ">=": "<",
  ">": "<=",
  "<=": ">",
};

/**
 * NOT of `x` as MariaDB keeps it: carried through AND and OR, a comparison,
 * LIKE, IS NULL, IN or BETWEEN turned into its opposite, a column as = 0;
 * anything else stays a NOT.
 */
function mysqlNot(x: Node): Node {
  switch (x.k) {
    case "not":
      return x.x;
    case "bool": {
      const op = x.op === "and" ? "or" : "and";
      return {
        k: "bool",
        op,
        args: x.args.map(mysqlNot).flatMap((a) => (a.k === "bool" && a.op === op ? a.args : [a])),
      };
    }
    case "op": {
      if (x.op === "~~" || x.op === "!~~") return { ...x, op: x.op === "~~" ? "!~~" : "~~" };
      const op = NEGATED_COMPARISONS[x.op];
      if (op === undefined) break;
      const r: Node = x.r.k === "quant" ? { ...x.r, q: x.r.q === "any" ? "all" : "any" } : x.r;
      return { k: "op", op, l: x.l, r };
    }
    case "is":
      if (x.what === "null" || x.what === "not null") return { ...x, what: x.what === "null" ? "not null" : "null" };
      break;
    case "name":
      return { k: "op", op: "=", l: x, r: { k: "lit", v: "0" } };
  }
  return { k: "not", x };
}

/** Whether `n` names no column: PostgreSQL gathers such items of an IN list into one array. */
function columnFree(n: Node): boolean {
  switch (n.k) {
    case "name":
      return false;
    case "lit":
      return true;
    case "op":
      return columnFree(n.l) && columnFree(n.r);
    case "neg":
    case "not":
    case "quant":
    case "collate":
      return columnFree(n.x);
    case "call":
      return n.args.every(columnFree);
    case "array":
    case "row":
      return n.items.every(columnFree);
    default:
      return false;
  }
}

/** Binding strength of an operator after an operand, by the server's precedence; 0 when none follows. */
function infixPower(tok: Token | undefined, next: Token | undefined, mysql: boolean): number {
  if (tok === undefined) return 0;
  if (tok.t === "op") {
    const v = tok.v;
    if (v === "::") return 14;
    if (COMPARISONS.has(v)) return 5;
    if (v === "+" || v === "-") return 8;
    if (v === "*" || v === "/" || v === "%") return 9;
    if (v === "^") return 10;
    return 7;
  }
  if (tok.t === "punct") return tok.v === "[" ? 13 : 0;
  if (tok.t !== "word") return 0;
  switch (tok.v) {
    case "or":
      return 1;
    case "and":
      return 2;
    case "is":
    case "isnull":
    case "notnull":
      return 4;
    case "in":
    case "between":
    case "like":
    case "ilike":
      return 6;
    case "regexp":
    case "rlike":
      return mysql ? 6 : 0;
    case "similar":
      return mysql ? 0 : 6;
    case "mod":
    case "div":
      return mysql ? 9 : 0;
    case "not":
      return next?.t === "word" &&
        (["in", "between", "like", "ilike"].includes(next.v) ||
          (mysql ? next.v === "regexp" || next.v === "rlike" : next.v === "similar"))
        ? 6
        : 0;
    case "collate":
      return 12;
    default:
      return 0;
  }
}

class Reader {
  private at = 0;
  constructor(
    private readonly toks: Token[],
    private readonly mysql: boolean,
  ) {}

  done(): boolean {
    return this.at === this.toks.length;
  }

  private peek(n = 0): Token | undefined {
    return this.toks[this.at + n];
  }

  private next(): Token {
    const tok = this.toks[this.at++];
    if (tok === undefined) fail();
    return tok;
  }

  private isWord(v: string, n = 0): boolean {
    const tok = this.peek(n);
    return tok?.t === "word" && tok.v === v;
  }

  private isPunct(v: string, n = 0): boolean {
    const tok = this.peek(n);
    return tok?.t === "punct" && tok.v === v;
  }

  private expectWord(v: string): void {
    if (!this.isWord(v)) fail();
    this.at++;
  }

  private expectPunct(v: string): void {
    if (!this.isPunct(v)) fail();
    this.at++;
  }

  /** A comma list up to the closing `close`, which is taken. */
  private list(close: string): Node[] {
    const items: Node[] = [];
    if (this.isPunct(close)) {
      this.at++;
      return items;
    }
    for (;;) {
      items.push(this.expr(0));
      if (this.isPunct(",")) this.at++;
      else break;
    }
    this.expectPunct(close);
    return items;
  }

  /** A type name after :: or AS, taken and left out. */
  private typeName(): void {
    const first = this.next();
    if (first.t !== "word" && first.t !== "qname") fail();
    while (this.isPunct(".") && (this.peek(1)?.t === "word" || this.peek(1)?.t === "qname")) this.at += 2;
    while (this.peek()?.t === "word" && TYPE_WORDS.has(this.peek()!.v)) this.at++;
    if (this.isPunct("(")) {
      this.at++;
      for (let tok = this.next(); !(tok.t === "punct" && tok.v === ")"); tok = this.next())
        if (tok.t !== "num" && !(tok.t === "punct" && tok.v === ",")) fail();
    }
    while (this.isPunct("[") && this.isPunct("]", 1)) this.at += 2;
  }

  expr(min: number): Node {
    let left = this.prefix();
    for (;;) {
      const tok = this.peek();
      const power = infixPower(tok, this.peek(1), this.mysql);
      if (power <= min) return left;
      left = this.infix(left, power);
    }
  }

  private prefix(): Node {
    const tok = this.next();
    if (tok.t === "str") return literal(tok.v);
    if (tok.t === "num") return { k: "lit", v: tok.v };
    if (tok.t === "qname") return this.nameFrom(JSON.stringify(tok.v));
    if (tok.t === "op") {
      if (tok.v === "-") {
        const x = this.expr(11);
        return x.k === "lit" && /^\d|^\./.test(x.v) ? { k: "lit", v: `-${x.v}` } : { k: "neg", x };
      }
      if (tok.v === "+") return this.expr(11);
      if (tok.v === "!" && this.mysql) return mysqlNot(this.expr(11));
      fail();
    }
    if (tok.t === "punct") {
      if (tok.v !== "(") fail();
      const items = this.list(")");
      if (items.length === 0) fail();
      return items.length === 1 ? items[0] : { k: "row", items };
    }
    const w = tok.v;
    if (w === "not") {
      const x = this.expr(3);
      return this.mysql ? mysqlNot(x) : { k: "not", x };
    }
    if (this.mysql && (w === "true" || w === "false")) return { k: "lit", v: w === "true" ? "1" : "0" };
    if (w === "null" || w === "true" || w === "false") return { k: "lit", v: w };
    if (w === "case") return this.caseExpr();
    if (w === "array" && this.isPunct("[")) {
      this.at++;
      return { k: "array", items: this.list("]") };
    }
    if ((w === "any" || w === "all" || w === "some") && this.isPunct("(")) {
      this.at++;
      const [x, ...rest] = this.list(")");
      if (x === undefined || rest.length > 0) fail();
      return { k: "quant", q: w === "some" ? "any" : w, x };
    }
    if (w === "cast" && this.isPunct("(")) {
      this.at++;
      const x = this.expr(0);
      this.expectWord("as");
      this.typeName();
      this.expectPunct(")");
      return x;
    }
    if (KEYWORDS.has(w) || w === "select" || w === "exists" || w === "row") fail();
    // A type's name before a literal casts it: DATE '2020-01-01' is '2020-01-01'::date.
    if (this.peek()?.t === "str") return literal(this.next().v);
    if (TYPE_WORDS.has(w) && this.peek()?.t === "word") {
      const at = this.at;
      while (this.peek()?.t === "word" && TYPE_WORDS.has(this.peek()!.v)) this.at++;
      if (this.peek()?.t === "str") return literal(this.next().v);
      this.at = at;
    }
    return this.nameFrom(w);
  }

  /** A name, dotted, or a function's call by it. */
  private nameFrom(first: string): Node {
    let name = first;
    while (this.isPunct(".")) {
      this.at++;
      const part = this.next();
      if (part.t === "word") name += `.${part.v}`;
      else if (part.t === "qname") name += `.${JSON.stringify(part.v)}`;
      else fail();
    }
    if (!this.isPunct("(")) return { k: "name", v: name };
    this.at++;
    if (this.peek()?.t === "op" && this.peek()!.v === "*" && this.isPunct(")", 1)) {
      this.at += 2;
      return { k: "call", name, args: [{ k: "name", v: "*" }] };
    }
    if (this.isWord("distinct") || this.isWord("all")) fail();
    const args = this.list(")");
    // The server's own forms of these calls are read back in other words.
    if (["extract", "position", "substring", "trim", "overlay", "nullif"].includes(name)) fail();
    if (this.mysql) {
      if (name === "mod" && args.length === 2) return { k: "op", op: "mod", l: args[0], r: args[1] };
      return { k: "call", name: MYSQL_FUNCTION_NAMES.get(name) ?? name, args };
    }
    return { k: "call", name, args };
  }

  private caseExpr(): Node {
    const arg = this.isWord("when") ? undefined : this.expr(0);
    const whens: Array<[Node, Node]> = [];
    while (this.isWord("when")) {
      this.at++;
      const when = this.expr(0);
      this.expectWord("then");
      whens.push([when, this.expr(0)]);
    }
    if (whens.length === 0) fail();
    let other: Node | undefined;
    if (this.isWord("else")) {
      this.at++;
      other = this.expr(0);
    }
    this.expectWord("end");
    return { k: "case", arg, whens, other };
  }

  private infix(left: Node, power: number): Node {
    const tok = this.next();
    if (tok.t === "op") {
      if (tok.v === "::") {
        this.typeName();
        return left;
      }
      const op = tok.v === "!=" ? "<>" : tok.v === "%" && this.mysql ? "mod" : tok.v;
      return { k: "op", op, l: left, r: this.expr(power) };
    }
    if (tok.t === "punct") {
      // tok is "[": a subscript or a slice.
      const i: Node[] = [this.expr(0)];
      if (this.peek()?.t === "op" && this.peek()!.v === ":") fail();
      this.expectPunct("]");
      return { k: "sub", x: left, i };
    }
    let w = tok.v;
    let negated = false;
    if (w === "not") {
      negated = true;
      w = this.next().v;
    }
    switch (w) {
      case "or":
      case "and": {
        const right = this.expr(power);
        const args = [left, right].flatMap((x) => (x.k === "bool" && x.op === w ? x.args : [x]));
        return { k: "bool", op: w, args };
      }
      case "isnull":
      case "notnull":
        return { k: "is", x: left, what: w === "isnull" ? "null" : "not null" };
      case "is": {
        const not = this.isWord("not");
        if (not) this.at++;
        const what = this.next();
        if (what.t !== "word") fail();
        if (what.v === "distinct") {
          this.expectWord("from");
          const y = this.expr(4);
          const node: Node = { k: "is", x: left, what: "distinct from", y };
          // The server keeps IS NOT DISTINCT FROM as NOT of IS DISTINCT FROM.
          return not ? { k: "not", x: node } : node;
        }
        if (!["null", "true", "false", "unknown"].includes(what.v)) fail();
        return { k: "is", x: left, what: `${not ? "not " : ""}${what.v}` };
      }
      case "in": {
        this.expectPunct("(");
        if (this.isWord("select")) fail();
        const items = this.list(")");
        if (items.length === 0) fail();
        const op = negated ? "<>" : "=";
        // As the server: the items that name no column go in one array, the
        // rest are compared one by one after it (all of them, if fewer than
        // two make the array).
        const gathered = items.filter(columnFree);
        const apart = gathered.length > 1 ? items.filter((i) => !columnFree(i)) : items;
        const terms: Node[] = apart.map((r) => ({ k: "op", op, l: left, r }));
        if (gathered.length > 1)
          terms.unshift({
            k: "op",
            op,
            l: left,
            r: { k: "quant", q: negated ? "all" : "any", x: { k: "array", items: gathered } },
          });
        return terms.length === 1 ? terms[0] : { k: "bool", op: negated ? "and" : "or", args: terms };
      }
      case "mod":
      case "div":
        return { k: "op", op: w, l: left, r: this.expr(power) };
      case "similar": {
        // PostgreSQL keeps SIMILAR TO as a regular expression match on the pattern turned into one.
        this.expectWord("to");
        const args = [this.expr(power)];
        if (this.isWord("escape")) {
          this.at++;
          args.push(this.expr(power));
        }
        return { k: "op", op: negated ? "!~" : "~", l: left, r: { k: "call", name: "similar_to_escape", args } };
      }
      case "regexp":
      case "rlike": {
        const node: Node = { k: "op", op: "regexp", l: left, r: this.expr(power) };
        return negated ? mysqlNot(node) : node;
      }
      case "between": {
        if (this.isWord("symmetric") || this.isWord("asymmetric")) fail();
        const low = this.expr(power);
        this.expectWord("and");
        const high = this.expr(power);
        return negated
          ? {
              k: "bool",
              op: "or",
              args: [
                { k: "op", op: "<", l: left, r: low },
                { k: "op", op: ">", l: left, r: high },
              ],
            }
          : {
              k: "bool",
              op: "and",
              args: [
                { k: "op", op: ">=", l: left, r: low },
                { k: "op", op: "<=", l: left, r: high },
              ],
            };
      }
      case "like":
      case "ilike": {
        const right = this.expr(power);
        if (this.isWord("escape")) fail();
        const op = `${negated ? "!" : ""}~~${w === "ilike" ? "*" : ""}`;
        return { k: "op", op, l: left, r: right };
      }
      case "collate": {
        const c = this.next();
        if (c.t !== "word" && c.t !== "qname") fail();
        return { k: "collate", x: left, c: JSON.stringify(c.v) };
      }
      default:
        return fail();
    }
  }
}

/** A string literal; one that spells a number is that number, as the server prints a numeric constant. */
function literal(quoted: string): Node {
  const body = quoted.slice(1, -1);
  return /^-?(?:\d+\.?\d*|\.\d+)$/.test(body) ? { k: "lit", v: body } : { k: "lit", v: quoted };
}

function print(n: Node): string {
  switch (n.k) {
    case "lit":
    case "name":
      return n.v;
    case "op":
      return `(${print(n.l)} ${n.op} ${print(n.r)})`;
    case "bool":
      return `(${n.args.map(print).join(` ${n.op} `)})`;
    case "not":
      return `(not ${print(n.x)})`;
    case "neg":
      return `(- ${print(n.x)})`;
    case "is":
      return `(${print(n.x)} is ${n.what}${n.y ? ` ${print(n.y)}` : ""})`;
    case "call":
      return `${n.name}(${n.args.map(print).join(", ")})`;
    case "array":
      return `array[${n.items.map(print).join(", ")}]`;
    case "row":
      return `row(${n.items.map(print).join(", ")})`;
    case "quant":
      return `${n.q} (${print(n.x)})`;
    case "sub":
      return `${print(n.x)}[${n.i.map(print).join(":")}]`;
    case "collate":
      return `(${print(n.x)} collate ${n.c})`;
    case "case":
      return `(case${n.arg ? ` ${print(n.arg)}` : ""}${n.whens
        .map(([w, t]) => ` when ${print(w)} then ${print(t)}`)
        .join("")}${n.other && !(n.other.k === "lit" && n.other.v === "null") ? ` else ${print(n.other)}` : ""} end)`;
  }
}

const settled = { postgres: new Map<string, string | null>(), mysql: new Map<string, string | null>() };

/** The check's settled form on PostgreSQL or MySQL (see above), or undefined when the text is not read here. */
export function checkForm(expression: string, dialect: "postgres" | "mysql"): string | undefined {
  const forms = settled[dialect];
  let form = forms.get(expression);
  if (form === undefined) {
    try {
      const mysql = dialect === "mysql";
      const reader = new Reader(tokens(expression, mysql), mysql);
      const tree = reader.expr(0);
      form = reader.done() ? print(tree) : null;
    } catch (e) {
      if (!(e instanceof Unread)) throw e;
      form = null;
    }
    // A document's checks are few; the bound keeps a long session's edits from piling up.
    if (forms.size >= 4096) forms.clear();
    forms.set(expression, form);
  }
  return form ?? undefined;
}
