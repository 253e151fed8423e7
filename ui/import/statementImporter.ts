// The DDL importer's two stages apart, so that each statement is parsed once
// however often the kept statements are read: @dbml/core's own lexers,
// parsers and AST builders (from its published lib/, which its package does
// not export: see dbmlCoreLib.d.ts and the alias in vite.config.ts) parse a
// statement, and its model builds the DBML of the parsed statements in one
// pass, as its importer does for their script. Each statement is parsed with
// ANTLR's two-stage prediction: the fast SLL mode, which gives the same tree
// as full LL or fails; only a failing statement is parsed again in full LL,
// with the importer's own error reporting.
import { CompilerDiagnostics, ModelExporter, Parser } from "@dbml/core";
import antlrRuntime from "@dbml/core/lib/node_modules/antlr4/dist/antlr4.web.mjs";
import ParserErrorListener from "@dbml/core/lib/parse/ANTLR/ASTGeneration/ParserErrorListener.mjs";
import Endpoint from "@dbml/core/lib/model_structure/endpoint.mjs";
import Ref from "@dbml/core/lib/model_structure/ref.mjs";
import Schema from "@dbml/core/lib/model_structure/schema.mjs";
import MssqlASTGen from "@dbml/core/lib/parse/ANTLR/ASTGeneration/mssql/MssqlASTGen.mjs";
import MySQLASTGen from "@dbml/core/lib/parse/ANTLR/ASTGeneration/mysql/MySQLASTGen.mjs";
import PostgresASTGen from "@dbml/core/lib/parse/ANTLR/ASTGeneration/postgres/PostgresASTGen.mjs";
import TSqlLexer from "@dbml/core/lib/parse/ANTLR/parsers/mssql/TSqlLexer.mjs";
import TSqlParser from "@dbml/core/lib/parse/ANTLR/parsers/mssql/TSqlParser.mjs";
import MySqlLexer from "@dbml/core/lib/parse/ANTLR/parsers/mysql/MySqlLexer.mjs";
import MySqlParser from "@dbml/core/lib/parse/ANTLR/parsers/mysql/MySqlParser.mjs";
import PostgreSQLLexer from "@dbml/core/lib/parse/ANTLR/parsers/postgresql/PostgreSQLLexer.mjs";
import PostgreSQLParser from "@dbml/core/lib/parse/ANTLR/parsers/postgresql/PostgreSQLParser.mjs";
import type { StatementStages } from "./importTypes";
import type { ImportDialect } from "./statementScanner";

/** The parts of the ANTLR runtime that @dbml/core's parsers are built on. */
interface AntlrRuntime {
  InputStream: new (text: string) => object;
  CommonTokenStream: new (lexer: object) => { seek(index: number): void };
  atn: {
    PredictionMode: { SLL: number; LL: number };
    LexerATNSimulator: new (recog: object, atn: LexerAtn, decisionToDFA: object[], cache: object) => object;
    PredictionContextCache: new () => object;
  };
  dfa: { DFA: new (state: object, decision: number) => object };
  error: { BailErrorStrategy: new () => object };
}

interface LexerAtn {
  modeToStartState: object[];
  decisionToState: object[];
}

interface ConfigSet {
  hasSemanticContext: boolean;
}

/** The parts of ANTLR's lexer simulator the caching one below takes over. */
interface LexerSimulator {
  atn: LexerAtn;
  mode: number;
  decisionToDFA: { s0: object | null }[];
  computeStartState(input: object, start: object): ConfigSet;
  addDFAState(configs: ConfigSet): object;
  execATN(input: object, s0: object): number;
  addDFAEdge(from: object, symbol: number, to?: object | null, configs?: ConfigSet | null): object;
}

interface Tree {
  accept(visitor: object): unknown;
}

interface GeneratedParser {
  buildParseTrees: boolean;
  removeErrorListeners(): void;
  addErrorListener(listener: object): void;
  _interp: { predictionMode: number };
  _errHandler: object;
}

interface ErrorCollector {
  errors: unknown[];
}

type Make<T> = new (input: object) => T;

const antlr = antlrRuntime as AntlrRuntime;

/**
 * MariaDB's lexer starts every token through predicates, so ANTLR keeps no
 * DFA of it and simulates the whole lexer ATN for each token: most of a
 * MariaDB dump's import. Its predicates are `true` or ask whether the text so
 * far is the delimiter; while that is ";" each answer follows from the
 * characters read, so the DFA may keep them. Its own DFA, apart from the
 * stock lexer's, which reads any statement that sets a delimiter.
 */
const Simulator = antlr.atn.LexerATNSimulator as unknown as new (...args: unknown[]) => LexerSimulator;
class CachingLexerSimulator extends Simulator {
  matchATN(input: object): number {
    const start = this.computeStartState(input, this.atn.modeToStartState[this.mode]);
    start.hasSemanticContext = false;
    const s0 = this.addDFAState(start);
    this.decisionToDFA[this.mode].s0 = s0;
    return this.execATN(input, s0);
  }

  override addDFAEdge(
    from: object,
    symbol: number,
    to: object | null = null,
    configs: ConfigSet | null = null,
  ): object {
    if (to === null && configs !== null) configs.hasSemanticContext = false;
    return super.addDFAEdge(from, symbol, to, configs);
  }
}

let mysqlDfa: object[] | null = null;
const MySqlLexerBase = MySqlLexer as unknown as new (input: object) => { _interp: LexerSimulator };
class CachingMySqlLexer extends MySqlLexerBase {
  constructor(input: object) {
    super(input);
    const { atn } = this._interp;
    mysqlDfa ??= atn.decisionToState.map((state, decision) => new antlr.dfa.DFA(state, decision));
    this._interp = new CachingLexerSimulator(this, atn, mysqlDfa, new antlr.atn.PredictionContextCache());
  }
}

interface Grammar {
  lexer: Make<object>;
  parser: Make<GeneratedParser>;
  /** The rule a script is read from. */
  entry: string;
  /** The visitor that turns parse trees into the importer's raw model. */
  builder: new () => object & { data: unknown };
}

const GRAMMARS: Record<ImportDialect, Grammar> = {
  postgres: {
    lexer: PostgreSQLLexer as Make<object>,
    parser: PostgreSQLParser as Make<GeneratedParser>,
    entry: "root",
    builder: PostgresASTGen as Grammar["builder"],
  },
  mysql: {
    lexer: MySqlLexer as Make<object>,
    parser: MySqlParser as Make<GeneratedParser>,
    entry: "root",
    builder: MySQLASTGen as Grammar["builder"],
  },
  mssql: {
    lexer: TSqlLexer as Make<object>,
    parser: TSqlParser as Make<GeneratedParser>,
    entry: "tsql_file",
    builder: MssqlASTGen as Grammar["builder"],
  },
};

/** The lexer of a statement: MariaDB's caching one unless the text may set a delimiter. */
export function lexerOf(dialect: ImportDialect, statement: string): object {
  const input = new antlr.InputStream(statement);
  return dialect === "mysql" && !/delimiter/i.test(statement)
    ? new CachingMySqlLexer(input)
    : new GRAMMARS[dialect].lexer(input);
}

const readRule = (parser: GeneratedParser, entry: string) => (parser as unknown as Record<string, () => Tree>)[entry]();

/** Parses one statement (its text ending in ";"); throws as the importer does, lines counted within it. */
function parseStatement(statement: string, dialect: ImportDialect): Tree {
  const grammar = GRAMMARS[dialect];
  const tokens = new antlr.CommonTokenStream(lexerOf(dialect, statement));
  const fast = new grammar.parser(tokens);
  fast.buildParseTrees = true;
  fast.removeErrorListeners();
  fast._interp.predictionMode = antlr.atn.PredictionMode.SLL;
  fast._errHandler = new antlr.error.BailErrorStrategy();
  try {
    return readRule(fast, grammar.entry);
  } catch {
    // A syntax error, or a statement that needs full-context prediction: the importer's own read says which.
  }
  // A new parser on the same tokens, from the first: a parser given a stream reads on from where it stands.
  tokens.seek(0);
  const full = new grammar.parser(tokens);
  const listener = new (ParserErrorListener as new () => object & ErrorCollector)();
  full.buildParseTrees = true;
  full.removeErrorListeners();
  full.addErrorListener(listener);
  const tree = readRule(full, grammar.entry);
  if (listener.errors.length > 0) throw CompilerDiagnostics.create(listener.errors);
  return tree;
}

type Model = ReturnType<typeof Parser.parseJSONToDatabase>;
type NormalizedModel = ReturnType<Model["normalize"]>;

/**
 * The model without its index keys' sort orders: the DBML exporter writes
 * one as a key setting, "(created_at [desc])", which our DBML does not have.
 * The order is read from the statement itself where a read of the database
 * keeps it (fileFacts.ts).
 */
function withoutKeyOrders(model: NormalizedModel): NormalizedModel {
  for (const key of Object.values(model.indexColumns)) delete key.sortOrder;
  return model;
}

interface ModelRef {
  endpoints: { fields: unknown[] }[];
  error(message: string): never;
}

interface ModelSchema {
  checkRef(ref: ModelRef): void;
}

interface RefPrototype {
  processEndpoints(this: ModelRef, endpoints: object[]): void;
}

const ModelEndpoint = Endpoint as new (raw: object) => ModelRef["endpoints"][number];

/**
 * Runs `read` with the model taking every reference the server takes: a
 * foreign key declared twice under two names (dumps and ORM migrations hold
 * them), or one on the very columns it references. The model refuses both
 * and fails the whole script; the document holds them. Its check for a
 * repeat also compared each new reference with every one before it, which a
 * dump's thousands of references made quadratic.
 */
function withServerRefs<T>(read: () => T): T {
  const schema = (Schema as { prototype: ModelSchema }).prototype;
  const ref = (Ref as { prototype: RefPrototype }).prototype;
  const [checkRef, processEndpoints] = [schema.checkRef, ref.processEndpoints];
  schema.checkRef = function (this: ModelSchema, r: ModelRef) {
    // An odd reference is checked as the model checks it.
    if (r.endpoints.length !== 2) checkRef.call(this, r);
  };
  ref.processEndpoints = function (this: ModelRef, endpoints: object[]) {
    for (const e of endpoints) this.endpoints.push(new ModelEndpoint({ ...e, ref: this }));
    const [from, to] = this.endpoints;
    if (from.fields.length !== to.fields.length) this.error("Two endpoints have unequal number of fields");
  };
  try {
    return read();
  } finally {
    [schema.checkRef, ref.processEndpoints] = [checkRef, processEndpoints];
  }
}

/** The DBML of parsed statements, in their order: what the importer gives for their script. */
function build(trees: readonly unknown[], dialect: ImportDialect): string {
  let model: Model;
  try {
    const builder = new GRAMMARS[dialect].builder();
    for (const tree of trees) (tree as Tree).accept(builder);
    // The importer's own step from an SQL dialect's raw model (its types leave out the options).
    const fromRaw = Parser.parseJSONToDatabase as (raw: unknown, options: { overrideCardinality: boolean }) => Model;
    model = withServerRefs(() => fromRaw(builder.data, { overrideCardinality: true }));
  } catch (error) {
    throw CompilerDiagnostics.create(error);
  }
  return ModelExporter.export(withoutKeyOrders(model.normalize()), "dbml", { includeRecords: true });
}

export const statementStages: StatementStages = { parse: parseStatement, build };

/** A whole script read through the same stages: what the importer gives for it, by the same rules. */
export const importScript = (script: string, dialect: ImportDialect): string =>
  build([parseStatement(script, dialect)], dialect);
