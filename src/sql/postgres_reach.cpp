#include "sql/postgres_reach.hpp"

#include <pg_query.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "sql/functions.hpp"
#include "sql/tokens.hpp"

namespace quarvel::sql {

using json = nlohmann::json;

namespace {

// SQL text inside SQL text inside SQL text: deeper than any real query nests.
constexpr int kMaxTextDepth = 8;

[[noreturn]] void refuse(const char* message) { throw Error::db(message); }

json parse_tree(std::string_view text, const char* refusal) {
  std::string owned(text);
  PgQueryParseResult result = pg_query_parse(owned.c_str());
  std::unique_ptr<PgQueryParseResult, void (*)(PgQueryParseResult*)> guard(
      &result, [](PgQueryParseResult* r) { pg_query_free_parse_result(*r); });
  if (result.error || !result.parse_tree) refuse(refusal);
  auto tree = json::parse(result.parse_tree, nullptr, false);
  if (tree.is_discarded() || !tree.is_object()) refuse(refusal);
  return tree;
}

// The statement nodes of a parse tree ({"SelectStmt": {...}} and the like).
std::vector<const json*> statements_of(const json& tree, const char* refusal) {
  std::vector<const json*> out;
  auto stmts = tree.find("stmts");
  if (stmts == tree.end()) return out;
  if (!stmts->is_array()) refuse(refusal);
  for (const auto& raw : *stmts) {
    auto stmt = raw.find("stmt");
    if (stmt == raw.end() || !stmt->is_object() || stmt->size() != 1) refuse(refusal);
    out.push_back(&*stmt);
  }
  return out;
}

// The texts of a name list [{"String": {"sval": …}}, …].
std::vector<std::string> names_of(const json& list) {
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

Name name_from(const std::vector<std::string>& parts) {
  if (parts.empty()) return {};
  if (parts.size() == 1) return {"", parts[0]};
  return {parts[parts.size() - 2], parts.back()};
}

// A string literal, bare or cast ('…'::text, '…'::regclass).
const std::string* literal_text(const json& node) {
  if (!node.is_object() || node.size() != 1) return nullptr;
  if (auto cast = node.find("TypeCast"); cast != node.end()) {
    auto arg = cast->find("arg");
    return arg == cast->end() ? nullptr : literal_text(*arg);
  }
  auto constant = node.find("A_Const");
  if (constant == node.end()) return nullptr;
  auto sval = constant->find("sval");
  if (sval == constant->end() || !sval->is_object()) return nullptr;
  auto text = sval->find("sval");
  if (text == sval->end()) {
    static const std::string empty;
    return &empty;  // '' is written without its value
  }
  return text->is_string() ? &text->get_ref<const std::string&>() : nullptr;
}

References query_at(std::string_view sql, int depth);

// Walks a parse tree without recursion (the tree of a deeply nested query is
// deep), collecting names and refusing calls as it meets them.
class Walker {
 public:
  Walker(References& refs, int depth) : refs_(refs), depth_(depth) {}

  void walk(const json& root) {
    std::vector<const json*> todo{&root};
    while (!todo.empty()) {
      const json* node = todo.back();
      todo.pop_back();
      if (node->is_array()) {
        for (const auto& item : *node) todo.push_back(&item);
        continue;
      }
      if (!node->is_object()) continue;
      for (const auto& [key, value] : node->items()) {
        if (value.is_object()) visit(key, value);
        todo.push_back(&value);
      }
    }
  }

  // Relations not shadowed by a WITH query's name.
  void finish() {
    for (auto& n : relations_)
      if (!n.schema.empty() || ctes_.count(n.name) == 0) refs_.relations.push_back(std::move(n));
  }

  bool wrote = false;

 private:
  void visit(const std::string& key, const json& v) {
    if (key == "InsertStmt" || key == "UpdateStmt" || key == "DeleteStmt" || key == "MergeStmt") {
      wrote = true;
    } else if (key == "FuncCall") {
      call(v);
    } else if (key == "RangeVar") {
      std::string schema = v.value("schemaname", ""), rel = v.value("relname", "");
      relations_.push_back({schema, rel});
    } else if (key == "CommonTableExpr") {
      ctes_.insert(v.value("ctename", ""));
    } else if (key == "A_Expr") {
      auto kind = v.value("kind", "");
      if (kind.starts_with("AEXPR_BETWEEN") || kind.starts_with("AEXPR_NOT_BETWEEN")) {
        refs_.operators.push_back({"", "<="});
        refs_.operators.push_back({"", ">="});
      } else if (auto names = v.find("name"); names != v.end()) {
        refs_.operators.push_back(name_from(names_of(*names)));
      }
    } else if (key == "TypeName" || key == "typeName" || key == "argType" || key == "returnType") {
      // A type is a node of its own in lists, a field elsewhere (a cast's, a parameter's).
      if (auto names = v.find("names"); names != v.end()) refs_.types.push_back(name_from(names_of(*names)));
    } else if (key == "ColumnRef") {
      // t.f reads column f, or calls f(t) when t has none.
      auto fields = v.find("fields");
      if (fields != v.end()) {
        auto parts = names_of(*fields);
        if (parts.size() >= 2 && !parts.back().empty()) refs_.functions.push_back({"", parts.back()});
      }
    } else if (key == "A_Indirection") {
      if (auto ind = v.find("indirection"); ind != v.end())
        for (const auto& part : names_of(*ind))
          if (!part.empty()) refs_.functions.push_back({"", part});
    } else if (key == "RangeTableSample") {
      if (auto method = v.find("method"); method != v.end())
        refs_.functions.push_back(name_from(names_of(*method)));
    }
  }

  void call(const json& v) {
    auto names = v.find("funcname");
    if (names == v.end()) return;
    Name called = name_from(names_of(*names));
    std::string own = ascii_lower(called.name);
    if (acts_outside_transaction(own)) refuse(kOutsideCall);
    refs_.functions.push_back(called);
    const json empty = json::array();
    auto args_it = v.find("args");
    const json& args = args_it != v.end() && args_it->is_array() ? *args_it : empty;
    SqlTextUse use = sql_text_use(own, args.size());
    if (use.kind == SqlText::None) return;
    if (use.kind == SqlText::Unknown || use.index >= args.size()) refuse(kRunTimeSql);
    for (const auto& a : args)
      if (a.contains("NamedArgExpr")) refuse(kRunTimeSql);
    const std::string* text = literal_text(args[use.index]);
    if (!text) refuse(kRunTimeSql);
    if (use.kind == SqlText::Relation) {
      auto parts = regclass_parts(*text);
      if (!parts || parts->size() > 3) refuse(kRunTimeSql);
      refs_.relations.push_back(name_from(*parts));
      return;
    }
    if (depth_ >= kMaxTextDepth) refuse(kRunTimeSql);
    refs_.merge(query_at(*text, depth_ + 1));
  }

  References& refs_;
  int depth_;
  std::vector<Name> relations_;
  std::set<std::string> ctes_;
};

References query_at(std::string_view sql, int depth) {
  std::vector<Token> tokens = sql_tokens(sql, Dialect::Postgres);
  for (const Token& t : tokens)
    if (t.kind == TokenKind::Word && !t.quoted && t.end - t.begin == 4 && keyword(sql, t) == "INTO")
      refuse("SELECT INTO is not read-only");
  json tree = parse_tree(sql, "Invalid or unsupported SQL");
  auto stmts = statements_of(tree, "Invalid or unsupported SQL");
  if (stmts.size() != 1) refuse("Exactly one SQL statement is required");
  const json& stmt = *stmts.front();
  if (!stmt.contains("SelectStmt")) refuse("Only SELECT queries (including WITH) are supported");
  References refs;
  Walker walker(refs, depth);
  walker.walk(stmt);
  if (walker.wrote) refuse("Only SELECT queries (including WITH) are supported");
  walker.finish();
  return refs;
}

bool operator_punctuation(std::string_view op) {
  static constexpr std::string_view kPunctuation[] = {
      "(", ")", ",", ".", ";", "::", ":=", "[", "]", ":", "=>"};
  return std::find(std::begin(kPunctuation), std::end(kPunctuation), op) != std::end(kPunctuation);
}

// A word as the server names it: unquoted folded, quoted taken inside.
std::string word_name(std::string_view text, const Token& t) {
  std::string_view raw = token_text(text, t);
  if (!t.quoted) return ascii_lower(raw);
  if (raw.size() < 2) return std::string(raw);
  std::string out;
  std::string_view inner = raw.substr(1, raw.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return out;
}

}  // namespace

void References::merge(References other) {
  auto append = [](std::vector<Name>& to, std::vector<Name>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  append(relations, other.relations);
  append(functions, other.functions);
  append(operators, other.operators);
  append(types, other.types);
}

bool References::empty() const {
  return relations.empty() && functions.empty() && operators.empty() && types.empty();
}

References postgres_query(std::string_view sql) { return query_at(sql, 0); }

References postgres_sql_body(std::string_view body) {
  json tree = parse_tree(body, kOutsideCall);
  References refs;
  for (const json* stmt : statements_of(tree, kOutsideCall)) {
    const std::string& kind = stmt->begin().key();
    if (kind != "SelectStmt" && kind != "InsertStmt" && kind != "UpdateStmt" && kind != "DeleteStmt" &&
        kind != "MergeStmt")
      refuse(kOutsideCall);
    Walker walker(refs, 0);
    walker.walk(*stmt);
    walker.finish();
  }
  return refs;
}

References postgres_catalog_text(std::string_view text) {
  json tree = parse_tree(text, kOutsideCall);
  References refs;
  for (const json* stmt : statements_of(tree, kOutsideCall)) {
    Walker walker(refs, 0);
    walker.walk(*stmt);
    walker.finish();
  }
  return refs;
}

References plpgsql_body(std::string_view body) {
  std::vector<Token> all;
  try {
    all = sql_tokens(body, Dialect::Postgres);
  } catch (const Error&) {
    refuse(kOutsideCall);
  }
  std::vector<Token> toks;
  for (const Token& t : all)
    if (!is_trivia(t.kind)) toks.push_back(t);
  auto is_op = [&](std::size_t i, std::string_view op) {
    return i < toks.size() && toks[i].kind == TokenKind::Operator && token_text(body, toks[i]) == op;
  };
  auto is_word = [&](std::size_t i) { return i < toks.size() && toks[i].kind == TokenKind::Word; };
  References refs;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.kind == TokenKind::Operator) {
      std::string_view op = token_text(body, t);
      if (!operator_punctuation(op)) refs.operators.push_back({"", std::string(op)});
      continue;
    }
    if (t.kind != TokenKind::Word) continue;
    if (!t.quoted && keyword(body, t) == "EXECUTE") refuse(kOutsideCall);
    // A dotted name starting here.
    std::vector<std::string> parts{word_name(body, t)};
    std::size_t j = i;
    while (is_op(j + 1, ".") && is_word(j + 2)) {
      parts.push_back(word_name(body, toks[j + 2]));
      j += 2;
    }
    Name name = name_from(parts);
    refs.types.push_back(name);
    if (is_op(j + 1, "(")) {
      if (acts_outside_transaction(name.name)) refuse(kOutsideCall);
      if (sql_text_use(name.name, 0).kind != SqlText::None || name.name == "ts_rewrite") refuse(kRunTimeSql);
      refs.functions.push_back(name);
    } else if (i > 0 && toks[i - 1].kind == TokenKind::Word && !toks[i - 1].quoted) {
      std::string before = keyword(body, toks[i - 1]);
      if (before == "FROM" || before == "JOIN" || before == "TABLE" || before == "UPDATE" || before == "INTO")
        refs.relations.push_back(name);
    }
    if (parts.size() >= 2) refs.functions.push_back({"", parts.back()});  // attribute notation
    i = j;
  }
  return refs;
}

}  // namespace quarvel::sql
