/*
 * Reads PostgreSQL text with the server's own parser into a JSON parse tree and collects the names
 * it refers to (relations, functions, operators, types, array types, operator classes, collations)
 * into References. It refuses syntax outside an admitted set by throwing Unadmitted, or Error::db
 * for user queries. Walker gathers names during one pass of each_member and holds relations back
 * until finish, so that WITH names seen anywhere in the tree can drop the unqualified relations
 * they shadow. Function bodies go by language: SQL bodies are parsed as statements that must all
 * be SELECT. PL/pgSQL bodies go through the PL/pgSQL parser, and each embedded expression is
 * parsed again as a query.
 */
#include "sql/postgres_reach.hpp"

#include <pg_query.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "sql/tokens.hpp"

namespace quarvel::sql {

using json = nlohmann::json;

namespace {

// Only postgres_query uses this; its refusals reach the caller as database errors with fixed
// wording, while the other paths throw Unadmitted and leave the wording to refusal_text.
[[noreturn]] void refuse(const char* message) { throw Error::db(message); }

// The construct text matters only for Why::Construct, where refusal_text puts it into the message.
[[noreturn]] void unadmitted(Unadmitted::Why why, std::string construct = {}) {
  throw Unadmitted{why, std::move(construct)};
}

// The copy gives pg_query_parse a NUL-terminated string. The guard frees the result on every
// return. A parse error, a missing tree and JSON that is not an object all come back as nullopt,
// so callers handle a single failure case.
std::optional<json> parse_tree(std::string_view text) {
  std::string owned(text);
  PgQueryParseResult result = pg_query_parse(owned.c_str());
  std::unique_ptr<PgQueryParseResult, void (*)(PgQueryParseResult*)> guard(
      &result, [](PgQueryParseResult* r) { pg_query_free_parse_result(*r); });
  if (result.error || !result.parse_tree) return std::nullopt;
  auto tree = json::parse(result.parse_tree, nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) return std::nullopt;
  return tree;
}

// The statement nodes of a parse tree ({"SelectStmt": {...}} and the like);
// none when the tree is not one.
std::optional<std::vector<const json*>> statements_of(const json& tree) {
  std::vector<const json*> out;
  auto stmts = tree.find("stmts");
  // A tree without "stmts" counts as zero statements rather than as unreadable.
  if (stmts == tree.end()) return out;
  if (!stmts->is_array()) return std::nullopt;
  for (const auto& raw : *stmts) {
    auto stmt = raw.find("stmt");
    // Each statement must be an object with exactly one member, the node kind; later code relies
    // on this when it reads stmt->begin().key().
    if (stmt == raw.end() || !stmt->is_object() || stmt->size() != 1) return std::nullopt;
    out.push_back(&*stmt);
  }
  return out;
}

// The texts of a name list [{"String": {"sval": …}}, …].
std::vector<std::string> names_of(const json& list) {
  // Items that are not String nodes are skipped, so the ColumnRef fields of t.* give just ["t"]. A
  // String without sval still takes its place as an empty string.
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    auto s = item.find("String");
    if (s == item.end() || !s->is_object()) continue;
    auto v = s->find("sval");
    out.push_back(v != s->end() && v->is_string() ? v->get<std::string>() : std::string());
  }
  return out;
}

// Only the last two parts count: ["db","s","f"] gives schema "s" and name "f", ["f"] gives an
// empty schema, and an empty list gives a default Name.
Name name_from(const std::vector<std::string>& parts) {
  if (parts.empty()) return {};
  if (parts.size() == 1) return {"", parts[0]};
  return {parts[parts.size() - 2], parts.back()};
}

// The syntax a walk admits: the query language, and the statements the
// server writes its catalog's texts as. Any other node kind is refused.
const std::set<std::string, std::less<>>& known_nodes() {
  static const std::set<std::string, std::less<>> nodes = {
      // queries and expressions
      "SelectStmt", "ResTarget", "ColumnRef", "A_Const", "A_Expr", "A_Star", "A_Indices", "A_Indirection",
      "A_ArrayExpr", "FuncCall", "TypeCast", "TypeName", "RangeVar", "RangeSubselect", "RangeFunction",
      "RangeTableSample", "JoinExpr", "SubLink", "BoolExpr", "NullTest", "BooleanTest", "CaseExpr",
      "CaseWhen", "CoalesceExpr", "MinMaxExpr", "RowExpr", "SortBy", "WindowDef", "WithClause",
      "CommonTableExpr", "CTESearchClause", "CTECycleClause", "GroupingSet", "GroupingFunc", "ParamRef",
      "CollateClause", "SQLValueFunction", "Alias", "String", "Integer", "Float", "Boolean", "BitString",
      "List", "LockingClause", "XmlExpr", "XmlSerialize", "ColumnDef", "NamedArgExpr",
      // the catalog's texts
      "IndexStmt", "IndexElem", "CreateStatsStmt", "StatsElem", "CreateFunctionStmt", "FunctionParameter",
      "DefElem", "ReturnStmt", "CreateStmt", "PartitionSpec", "PartitionElem"};
  return nodes;
}

// What a refused node kind is called in the refusal.
std::string construct_name(const std::string& node) {
  // XMLTABLE's parse nodes carry internal names, so the refusal shows the SQL keyword instead.
  if (node == "RangeTableFunc" || node == "RangeTableFuncCol") return "XMLTABLE";
  return node;
}

// Every member of every object of a tree, without recursion (the tree of a
// deeply nested query is deep): `visit(key, value)` answers whether to go
// into the value.
template <class Visit>
void each_member(const json& root, Visit&& visit) {
  // An explicit stack stands in for recursion. Array items are always pushed but never passed to
  // visit. Order is last-in first-out, so callers must not depend on the order in which members
  // are visited.
  std::vector<const json*> todo{&root};
  while (!todo.empty()) {
    const json* node = todo.back();
    todo.pop_back();
    if (node->is_array()) {
      for (const auto& item : *node) todo.push_back(&item);
      continue;
    }
    if (!node->is_object()) continue;
    for (const auto& [key, value] : node->items())
      if ((value.is_object() || value.is_array()) && visit(key, value)) todo.push_back(&value);
  }
}

// Walks a parse tree, collecting names and refusing what is not known.
class Walker {
 public:
  // `strict`: refuse node kinds outside the known syntax.
  Walker(References& refs, bool strict) : refs_(refs), strict_(strict) {}

  // Every subtree is entered. Only object values reach visit; arrays are only passed through.
  void walk(const json& root) {
    each_member(root, [this](const std::string& key, const json& value) {
      if (value.is_object()) visit(key, value);
      return true;
    });
  }

  // Relations not shadowed by a WITH query's name.
  void finish() {
    // A qualified name is always kept. An unqualified one is dropped when it matches any WITH name
    // collected during the walk. finish must run after walk, because a CTE can be visited after
    // the RangeVar that names it.
    for (auto& n : relations_)
      if (!n.schema.empty() || ctes_.count(n.name) == 0) refs_.relations.push_back(std::move(n));
    relations_.clear();
  }

 private:
  void visit(const std::string& key, const json& v) {
    // Node kinds start with an upper-case letter and fields with a lower-case one, so the strict
    // check never applies to field names. An unknown kind ending in "Stmt" is reported as not a
    // query; any other unknown kind is reported as a construct, under its node name.
    bool node = !key.empty() && key[0] >= 'A' && key[0] <= 'Z';
    if (strict_ && node && known_nodes().count(key) == 0) {
      if (key.ends_with("Stmt")) unadmitted(Unadmitted::Why::NotAQuery);
      unadmitted(Unadmitted::Why::Construct, construct_name(key));
    }
    // SELECT … INTO creates a table.
    if (strict_ && key == "intoClause") unadmitted(Unadmitted::Why::NotAQuery);
    if (key == "FuncCall") {
      if (auto names = v.find("funcname"); names != v.end())
        refs_.functions.push_back(name_from(names_of(*names)));
    } else if (key == "RangeVar" || key == "relation" || key == "pktable") {
      std::string schema = v.value("schemaname", ""), rel = v.value("relname", "");
      if (!rel.empty()) relations_.push_back({schema, rel});
    } else if (key == "CommonTableExpr") {
      ctes_.insert(v.value("ctename", ""));
    } else if (key == "A_Expr") {
      auto kind = v.value("kind", "");
      // The BETWEEN forms, the symmetric and negated ones included through the prefixes, are
      // recorded as the two comparisons they perform instead of under their own name.
      if (kind.starts_with("AEXPR_BETWEEN") || kind.starts_with("AEXPR_NOT_BETWEEN")) {
        refs_.operators.push_back({"", "<="});
        refs_.operators.push_back({"", ">="});
      } else if (auto names = v.find("name"); names != v.end()) {
        refs_.operators.push_back(name_from(names_of(*names)));
      }
    } else if (key == "SubLink") {
      // An explicit operator name (for x = ANY (…) and similar) wins. An ANY sublink without one
      // is IN, which compares with "=".
      auto names = v.find("operName");
      auto kind = v.value("subLinkType", "");
      if (names != v.end() && !names_of(*names).empty())
        refs_.operators.push_back(name_from(names_of(*names)));
      else if (kind == "ANY_SUBLINK")
        refs_.operators.push_back({"", "="});  // x IN (SELECT …)
    } else if (key == "CaseExpr") {
      if (v.contains("arg")) refs_.operators.push_back({"", "="});  // CASE x WHEN v compares with =
    } else if (key == "SortBy") {
      // ORDER BY … USING names its operator in useOp.
      if (auto names = v.find("useOp"); names != v.end())
        refs_.operators.push_back(name_from(names_of(*names)));
    } else if (key == "TypeName" || key == "typeName" || key == "argType" || key == "returnType") {
      // A type is a node of its own in lists, a field elsewhere (a cast's, a parameter's).
      if (auto names = v.find("names"); names != v.end()) {
        // A type with array bounds goes into both lists, so int[] records int as a type and as an
        // array type.
        Name type = name_from(names_of(*names));
        if (v.contains("arrayBounds")) refs_.array_types.push_back(type);
        refs_.types.push_back(std::move(type));
      }
    } else if (key == "ColumnRef") {
      // t.f reads column f, or calls f(t) when t has none.
      if (auto fields = v.find("fields"); fields != v.end()) {
        auto parts = names_of(*fields);
        // With a single part, such as "a" or the "t" left from t.*, nothing is recorded; with t.f,
        // f is recorded with an empty schema.
        if (parts.size() >= 2 && !parts.back().empty()) refs_.functions.push_back({"", parts.back()});
      }
    } else if (key == "A_Indirection") {
      // Covers (expr).f: each field name along the indirection is a possible function. Subscripts
      // are not String nodes, so names_of skips them.
      if (auto ind = v.find("indirection"); ind != v.end())
        for (const auto& part : names_of(*ind))
          if (!part.empty()) refs_.functions.push_back({"", part});
    } else if (key == "RangeTableSample") {
      // A TABLESAMPLE method is called like a function, so it is recorded as one.
      if (auto method = v.find("method"); method != v.end())
        refs_.functions.push_back(name_from(names_of(*method)));
    } else if (key == "IndexElem" || key == "PartitionElem") {
      // Index and partition elements can name an operator class and a collation. Each is recorded
      // as it appears.
      if (auto names = v.find("opclass"); names != v.end())
        refs_.opclasses.push_back(name_from(names_of(*names)));
      if (auto names = v.find("collation"); names != v.end())
        refs_.collations.push_back(name_from(names_of(*names)));
    } else if (key == "CollateClause" || key == "collClause") {
      if (auto names = v.find("collname"); names != v.end())
        refs_.collations.push_back(name_from(names_of(*names)));
    }
  }

  // The caller's References receives every name directly, except relations, which wait in
  // relations_ until finish.
  References& refs_;
  bool strict_;
  std::vector<Name> relations_;
  // WITH query names from anywhere in the walked tree, used only by finish.
  std::set<std::string> ctes_;
};

// Each call uses its own Walker, so WITH names from one statement never shadow relations in
// another.
References walked(const json& node, bool strict = true) {
  References refs;
  Walker walker(refs, strict);
  walker.walk(node);
  walker.finish();
  return refs;
}

// A body's statements: each must be a query.
References query_statements(const json& tree) {
  auto stmts = statements_of(tree);
  if (!stmts) unadmitted(Unadmitted::Why::Unreadable);
  References refs;
  for (const json* stmt : *stmts) {
    // statements_of guarantees exactly one member, so begin() is the node kind. An empty statement
    // list yields empty References.
    const std::string& kind = stmt->begin().key();
    if (kind != "SelectStmt") unadmitted(Unadmitted::Why::NotAQuery);
    refs.merge(walked(*stmt));
  }
  return refs;
}

// ---- PL/pgSQL ----

// PL/pgSQL statements that only compute, read and return; dynamic SQL,
// transaction control and calls of procedures are not among them.
const std::set<std::string, std::less<>>& known_plpgsql() {
  static const std::set<std::string, std::less<>> kinds = {
      "PLpgSQL_function", "PLpgSQL_var", "PLpgSQL_row", "PLpgSQL_rec", "PLpgSQL_recfield", "PLpgSQL_type",
      "PLpgSQL_expr", "PLpgSQL_if_elsif", "PLpgSQL_case_when", "PLpgSQL_exception_block", "PLpgSQL_exception",
      "PLpgSQL_condition", "PLpgSQL_raise_option", "PLpgSQL_diag_item",
      // statements
      "PLpgSQL_stmt_block", "PLpgSQL_stmt_assign", "PLpgSQL_stmt_if", "PLpgSQL_stmt_case",
      "PLpgSQL_stmt_loop", "PLpgSQL_stmt_while", "PLpgSQL_stmt_fori", "PLpgSQL_stmt_fors",
      "PLpgSQL_stmt_forc", "PLpgSQL_stmt_foreach_a", "PLpgSQL_stmt_exit", "PLpgSQL_stmt_return",
      "PLpgSQL_stmt_return_next", "PLpgSQL_stmt_return_query", "PLpgSQL_stmt_raise", "PLpgSQL_stmt_assert",
      "PLpgSQL_stmt_perform", "PLpgSQL_stmt_execsql", "PLpgSQL_stmt_getdiag", "PLpgSQL_stmt_open",
      "PLpgSQL_stmt_fetch", "PLpgSQL_stmt_close"};
  return kinds;
}

// The expression or statement text of PL/pgSQL: a statement that parses
// must be one query; otherwise an expression (after the target of an
// assignment) read as "SELECT <expression>".
References plpgsql_expression(const std::string& text) {
  // If the text parses as statements, it is treated as SQL, and every statement must be a SELECT;
  // an INSERT in an execsql statement is refused here. Text that parses to zero statements falls
  // through to the expression path.
  if (auto tree = parse_tree(text)) {
    if (auto stmts = statements_of(*tree); stmts && !stmts->empty()) return query_statements(*tree);
  }
  std::string expression = text;
  std::vector<Token> tokens;
  try {
    tokens = sql_tokens(text, Dialect::Postgres);
  } catch (const Error&) {
    unadmitted(Unadmitted::Why::Unreadable);
  }
  // Looks for the first := or = outside brackets. For "x[1] := y + 1", the brackets lift depth to
  // 1 and back, the := is found at depth 0, and "SELECT  y + 1" is parsed. Without a match, the
  // whole text is used.
  int depth = 0;
  for (const Token& t : tokens) {
    if (t.kind != TokenKind::Operator) continue;
    std::string_view op = token_text(text, t);
    if (op == "(" || op == "[") ++depth;
    if (op == ")" || op == "]") --depth;
    if (depth == 0 && (op == ":=" || op == "=")) {
      expression = text.substr(t.end);
      break;
    }
  }
  auto tree = parse_tree("SELECT " + expression);
  if (!tree) unadmitted(Unadmitted::Why::Unreadable);
  return query_statements(*tree);
}

// A variable's type as PL/pgSQL wrote it: a type name, or a relation's
// (%ROWTYPE) or column's (%TYPE).
void plpgsql_type(const std::string& written, References& refs) {
  // For a %TYPE written with two or more parts, the column part is dropped: "public.t.c%TYPE"
  // gives [public,t,c], then [public,t], and the relation public.t. "t%ROWTYPE" keeps [t].
  std::string text(trim_ascii_space(written));
  if (text.empty() || text == "UNKNOWN") return;
  if (auto percent = text.find('%'); percent != std::string::npos) {
    auto parts = regclass_parts(text.substr(0, percent));
    if (!parts) unadmitted(Unadmitted::Why::Unreadable);
    if (ascii_lower(text.substr(percent)) == "%type" && parts->size() >= 2) parts->pop_back();
    refs.relations.push_back(name_from(*parts));
    return;
  }
  // The cast lets the ordinary walk read the type name, array bounds included.
  auto tree = parse_tree("SELECT NULL::" + text);
  if (!tree) unadmitted(Unadmitted::Why::Unreadable);
  refs.merge(query_statements(*tree));
}

References plpgsql_body(const std::string& definition) {
  // The whole CREATE FUNCTION text is given to the PL/pgSQL parser, which returns its functions as
  // JSON.
  PgQueryPlpgsqlParseResult result = pg_query_parse_plpgsql(definition.c_str());
  std::unique_ptr<PgQueryPlpgsqlParseResult, void (*)(PgQueryPlpgsqlParseResult*)> guard(
      &result, [](PgQueryPlpgsqlParseResult* r) { pg_query_free_plpgsql_parse_result(*r); });
  if (result.error || !result.plpgsql_funcs) unadmitted(Unadmitted::Why::Unreadable);
  auto tree = json::parse(result.plpgsql_funcs, nullptr, false);
  if (tree.is_discarded()) unadmitted(Unadmitted::Why::Unreadable);
  References refs;
  each_member(tree, [&](const std::string& key, const json& value) {
    // Members that are not PL/pgSQL node kinds are entered without any check of their own.
    if (!key.starts_with("PLpgSQL_")) return true;
    if (known_plpgsql().count(key) == 0) {
      if (key == "PLpgSQL_stmt_dynexecute" || key == "PLpgSQL_stmt_dynfors")
        unadmitted(Unadmitted::Why::DynamicSql);
      unadmitted(Unadmitted::Why::NotAQuery);
    }
    // An admitted kind is still refused as dynamic SQL when it has a dynquery member.
    if (value.contains("dynquery")) unadmitted(Unadmitted::Why::DynamicSql);
    // An expression's text is parsed again on its own. Returning false keeps the walk out of its
    // members, so no part of it is read twice.
    if (key == "PLpgSQL_expr") {
      refs.merge(plpgsql_expression(value.value("query", "")));
      return false;
    }
    if (key == "PLpgSQL_type") {
      plpgsql_type(value.value("typname", ""), refs);
      return false;
    }
    return true;
  });
  return refs;
}

}  // namespace

std::string refusal_text(const Unadmitted& u, std::string_view object) {
  std::string what(object);
  // Only the first byte is upper-cased: "function f" becomes "Function f runs SQL built at run
  // time". The final return covers values outside the listed cases.
  if (!what.empty()) what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
  switch (u.why) {
    case Unadmitted::Why::NotAQuery:
      return what + " runs statements other than queries";
    case Unadmitted::Why::DynamicSql:
      return what + " runs SQL built at run time";
    case Unadmitted::Why::Unreadable:
      return what + " cannot be read to check what it runs";
    case Unadmitted::Why::Construct:
      return what + " uses " + u.construct + ", which is not admitted";
  }
  return what;
}

// Takes its argument by value and moves the names out. Entries keep their order, with this
// object's first.
void References::merge(References other) {
  auto append = [](std::vector<Name>& to, std::vector<Name>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  append(relations, other.relations);
  append(functions, other.functions);
  append(operators, other.operators);
  append(types, other.types);
  append(array_types, other.array_types);
  append(opclasses, other.opclasses);
  append(collations, other.collations);
}

bool References::empty() const {
  return relations.empty() && functions.empty() && operators.empty() && types.empty() &&
         array_types.empty() && opclasses.empty() && collations.empty();
}

References postgres_query(std::string_view sql) {
  std::vector<Token> tokens = sql_tokens(sql, Dialect::Postgres);
  // Scans tokens before parsing: an unquoted four-letter word that keyword() reads as INTO is
  // refused anywhere in the text.
  for (const Token& t : tokens)
    if (t.kind == TokenKind::Word && !t.quoted && t.end - t.begin == 4 && keyword(sql, t) == "INTO")
      refuse("SELECT INTO is not read-only");
  auto tree = parse_tree(sql);
  auto stmts = tree ? statements_of(*tree) : std::nullopt;
  if (!stmts) refuse("Invalid or unsupported SQL");
  if (stmts->size() != 1) refuse("Exactly one SQL statement is required");
  const json& stmt = *stmts->front();
  if (!stmt.contains("SelectStmt")) refuse("Only SELECT queries (including WITH) are supported");
  try {
    // The walk is strict. A refused construct is reported by name; every other Unadmitted reason
    // becomes the generic SELECT-only refusal.
    return walked(stmt);
  } catch (const Unadmitted& u) {
    if (u.why == Unadmitted::Why::Construct)
      throw Error::db("Not admitted in a read-only query: " + u.construct);
    refuse("Only SELECT queries (including WITH) are supported");
  }
}

// Accepts any number of statements, zero included, and walks each one strictly against the
// admitted node kinds, the catalog statements among them.
References postgres_catalog_text(std::string_view text) {
  auto tree = parse_tree(text);
  auto stmts = tree ? statements_of(*tree) : std::nullopt;
  if (!stmts) unadmitted(Unadmitted::Why::Unreadable);
  References refs;
  for (const json* stmt : *stmts) refs.merge(walked(*stmt));
  return refs;
}

References postgres_function(std::string_view definition) {
  auto tree = parse_tree(definition);
  auto stmts = tree ? statements_of(*tree) : std::nullopt;
  if (!stmts || stmts->size() != 1) unadmitted(Unadmitted::Why::Unreadable);
  auto create = stmts->front()->find("CreateFunctionStmt");
  if (create == stmts->front()->end()) unadmitted(Unadmitted::Why::Unreadable);
  std::string language;
  std::string body;
  json rest = json::object();
  // Everything except options is copied into rest and walked. From options, only the language and
  // the "as" body are read.
  for (const auto& [key, value] : create->items()) {
    if (key != "options") {
      rest[key] = value;
      continue;
    }
    for (const auto& option : value) {
      auto def = option.find("DefElem");
      if (def == option.end()) continue;
      std::string name = def->value("defname", "");
      if (name == "language") {
        language = def->value("/arg/String/sval"_json_pointer, "");
      } else if (name == "as") {
        // The first item of the "as" list is taken as the body text, which is parsed separately.
        auto parts = names_of(def->value("/arg/List/items"_json_pointer, json::array()));
        if (!parts.empty()) body = parts.front();
      }
    }
  }
  // Parameters, their defaults, the result type and a BEGIN ATOMIC body.
  References refs = walked(rest);
  // The language must be exactly "sql". A body can be an "as" string or a BEGIN ATOMIC sql_body;
  // the sql_body was already walked with rest.
  if (language == "sql") {
    if (body.empty() && !create->contains("sql_body")) unadmitted(Unadmitted::Why::Unreadable);
    if (!body.empty()) {
      auto body_tree = parse_tree(body);
      if (!body_tree) unadmitted(Unadmitted::Why::Unreadable);
      refs.merge(query_statements(*body_tree));
    }
    return refs;
  }
  if (language == "plpgsql") {
    refs.merge(plpgsql_body(std::string(definition)));
    return refs;
  }
  // Any language other than sql and plpgsql is refused as unreadable.
  unadmitted(Unadmitted::Why::Unreadable);
}

std::optional<References> postgres_statement_names(std::string_view text) {
  auto tree = parse_tree(text);
  auto stmts = tree ? statements_of(*tree) : std::nullopt;
  if (!stmts) return std::nullopt;
  // Names only: the statement's shape is judged elsewhere, so every node kind is walked.
  References refs;
  // Unparseable text returns nullopt instead of throwing, and the walk is not strict, so no node
  // kind is refused.
  for (const json* stmt : *stmts) refs.merge(walked(*stmt, false));
  return refs;
}

// Splits a dotted name. Quoted parts keep their case, with a doubled quote read as one quote.
// Unquoted parts are lower-cased, ASCII letters only. ` Public."My""T" ` gives ["public",
// "My\"T"]. An empty part, a trailing dot, or text such as "a b" returns nullopt.
std::optional<std::vector<std::string>> regclass_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  for (;;) {
    while (i < text.size() && blank(text[i])) ++i;
    std::string part;
    if (i < text.size() && text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            part += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        part += text[i++];
      }
      if (part.empty()) return std::nullopt;
    } else {
      while (i < text.size() && text[i] != '.' && !blank(text[i]) && text[i] != '"') {
        char c = text[i++];
        part += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
      }
      if (part.empty()) return std::nullopt;
    }
    parts.push_back(std::move(part));
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size()) return parts;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
}

}  // namespace quarvel::sql
