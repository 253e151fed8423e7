#include "sql/statements.hpp"

#include <pg_query.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "error.hpp"
#include "sql/parser.hpp"

namespace quarvel::sql {

namespace {

[[noreturn]] void refuse(const char* message) { throw Error::db(message); }

constexpr const char* kOutsideCall = "Functions that act outside the read-only transaction are not supported";

// Unicode White_Space, as trimmed from statement texts.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 9 && c <= 13)) return 1;
  if (c < 0x80) return 0;
  char32_t cp = 0;
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (i + len > s.size()) return 0;
  cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  bool ws = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
            cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return ws ? len : 0;
}

std::size_t utf8_start_before(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string trimmed(std::string_view s, std::size_t b, std::size_t e) {
  while (b < e) {
    std::size_t n = white_space_at(s, b);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    std::size_t k = utf8_start_before(s, e);
    if (white_space_at(s, k) != e - k) break;
    e = k;
  }
  return std::string(s.substr(b, e - b));
}

void parse_postgres(const std::string& text, std::size_t& statements, bool& all_queries);

}  // namespace

void validate(std::string_view sql, Dialect dialect, LexMode mode) {
  std::vector<Token> tokens = sql_tokens(sql, dialect, mode);
  for (const Token& t : tokens)
    if (t.kind == TokenKind::Word && !t.quoted && t.end - t.begin == 4 && keyword(sql, t) == "INTO")
      refuse("SELECT INTO is not read-only");
  std::size_t statements = 0;
  bool all_queries = true;
  if (dialect == Dialect::Postgres) {
    parse_postgres(std::string(sql), statements, all_queries);
  } else {
    std::vector<detail::Statement> parsed;
    try {
      parsed = detail::parse_statements(sql, tokens, dialect);
    } catch (const detail::ParseFailure&) {
      refuse("Invalid or unsupported SQL");
    }
    statements = parsed.size();
    all_queries = std::all_of(parsed.begin(), parsed.end(), [](const auto& s) { return s.query; });
  }
  if (statements != 1) refuse("Exactly one SQL statement is required");
  if (!all_queries) refuse("Only SELECT queries (including WITH) are supported");
}

std::vector<std::string> split_statements(std::string_view sql, Dialect dialect, LexMode mode) {
  std::vector<Token> tokens = sql_tokens(sql, dialect, mode);
  std::vector<std::string> out;
  bool open = false;
  std::size_t start = 0;
  for (const Token& t : tokens) {
    if (is_trivia(t.kind)) continue;
    if (t.kind == TokenKind::Semicolon) {
      if (open) out.push_back(trimmed(sql, start, t.begin));
      open = false;
    } else if (!open) {
      open = true;
      start = t.begin;
    }
  }
  if (open) out.push_back(trimmed(sql, start, sql.size()));
  return out;
}

namespace {

// Functions whose effect escapes the read-only transaction: they reach
// another connection (dblink, foreign-data connections), reset statistics,
// signal other backends, reload the configuration or write server files.
bool acts_outside_transaction(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::string_view kPrefixes[] = {"dblink", "postgres_fdw_", "pg_stat_reset",
                                                   "pg_stat_statements_reset"};
  static constexpr std::string_view kNames[] = {
      "pg_cancel_backend", "pg_terminate_backend",    "pg_reload_conf", "pg_rotate_logfile",
      "lo_export",         "pg_file_write",           "pg_file_rename", "pg_file_unlink",
      "pg_switch_wal",     "pg_create_restore_point", "pg_promote",     "pg_log_backend_memory_contexts"};
  for (auto prefix : kPrefixes)
    if (name.starts_with(prefix)) return true;
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The called function's own name, its schema qualifier left off.
std::string called_name(const nlohmann::json& call) {
  auto names = call.find("funcname");
  if (names == call.end() || !names->is_array() || names->empty()) return {};
  const nlohmann::json& last = names->back();
  auto text = last.find("String");
  if (text == last.end() || !text->is_object()) return {};
  auto sval = text->find("sval");
  return sval != text->end() && sval->is_string() ? sval->get<std::string>() : std::string();
}

enum class Finding { None, Write, OutsideCall };

// A statement that changes data (PostgreSQL accepts INSERT, UPDATE, DELETE
// and MERGE inside WITH) or a call that acts outside the transaction,
// wherever it sits in the tree. Walked without recursion, since the tree of a
// deeply nested query is deep.
Finding find_effects(const nlohmann::json& root) {
  std::vector<const nlohmann::json*> todo{&root};
  while (!todo.empty()) {
    const nlohmann::json* node = todo.back();
    todo.pop_back();
    if (node->is_object()) {
      for (const auto& [key, value] : node->items()) {
        if (key == "InsertStmt" || key == "UpdateStmt" || key == "DeleteStmt" || key == "MergeStmt")
          return Finding::Write;
        if (key == "FuncCall" && value.is_object() && acts_outside_transaction(called_name(value)))
          return Finding::OutsideCall;
        todo.push_back(&value);
      }
    } else if (node->is_array()) {
      for (const auto& item : *node) todo.push_back(&item);
    }
  }
  return Finding::None;
}

void parse_postgres(const std::string& text, std::size_t& statements, bool& all_queries) {
  PgQueryParseResult result = pg_query_parse(text.c_str());
  std::unique_ptr<PgQueryParseResult, void (*)(PgQueryParseResult*)> guard(
      &result, [](PgQueryParseResult* r) { pg_query_free_parse_result(*r); });
  if (result.error || !result.parse_tree) refuse("Invalid or unsupported SQL");
  auto tree = nlohmann::json::parse(result.parse_tree, nullptr, false);
  if (tree.is_discarded()) refuse("Invalid or unsupported SQL");
  // Looked at in place: a deeply nested query's tree is too deep to copy
  // recursively.
  auto stmts = tree.find("stmts");
  if (stmts == tree.end()) return;  // no statement at all
  if (!stmts->is_array()) refuse("Invalid or unsupported SQL");
  statements = stmts->size();
  for (const auto& raw : *stmts) {
    auto stmt = raw.find("stmt");
    bool query = stmt != raw.end() && stmt->is_object() && stmt->size() == 1 && stmt->contains("SelectStmt");
    Finding finding = query ? find_effects(*stmt) : Finding::None;
    if (finding == Finding::OutsideCall && stmts->size() == 1) refuse(kOutsideCall);
    all_queries = all_queries && query && finding == Finding::None;
  }
}

}  // namespace

}  // namespace quarvel::sql
