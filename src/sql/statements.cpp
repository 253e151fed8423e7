#include "sql/statements.hpp"

#include "base/error.hpp"
#include "sql/allowed.hpp"
#include "sql/parser.hpp"
#include "sql/postgres_reach.hpp"

namespace quarvel::sql {

namespace {

[[noreturn]] void refuse(const char* message) { throw Error::db(message); }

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

}  // namespace

namespace {

// One query of MySQL or SQLite, parsed: the token rules and the statement's kind.
detail::Statement one_query(std::string_view sql, Dialect dialect, LexMode mode) {
  std::vector<Token> tokens = sql_tokens(sql, dialect, mode);
  for (const Token& t : tokens)
    if (t.kind == TokenKind::Word && !t.quoted && t.end - t.begin == 4 && keyword(sql, t) == "INTO")
      refuse("SELECT INTO is not read-only");
  std::vector<detail::Statement> parsed;
  try {
    parsed = detail::parse_statements(sql, tokens, dialect);
  } catch (const detail::ParseFailure&) {
    refuse("Invalid or unsupported SQL");
  }
  if (parsed.size() != 1) refuse("Exactly one SQL statement is required");
  if (!parsed.front().query) refuse("Only SELECT queries (including WITH) are supported");
  return std::move(parsed.front());
}

// A MySQL query calls built-in functions only: a stored routine is named by
// a quoted or qualified name, or by an unquoted one that is no built-in's.
MysqlReferences mysql_names(detail::Statement statement) {
  MysqlReferences out;
  for (const auto& name : statement.stored_calls) throw Error::db(function_refusal(name));
  for (const auto& name : statement.calls) {
    if (mysql_function_admitted(name)) continue;
    if (!mysql_type_word(name)) throw Error::db(function_refusal(name));
    out.type_words.push_back(name);
  }
  out.tables = std::move(statement.tables);
  return out;
}

}  // namespace

QueryNames validate(std::string_view sql, Dialect dialect, LexMode mode) {
  QueryNames out;
  if (dialect == Dialect::Postgres) {
    out.postgres = postgres_query(sql);
    return out;
  }
  detail::Statement statement = one_query(sql, dialect, mode);
  if (dialect == Dialect::Mysql) out.mysql = mysql_names(std::move(statement));
  return out;
}

MysqlReferences mysql_view_names(std::string_view definition, LexMode mode) {
  return mysql_names(one_query(definition, Dialect::Mysql, mode));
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

std::string_view sole_statement(std::string_view sql, Dialect dialect, LexMode mode) {
  std::size_t begin = 0, end = 0, statements = 0;
  bool open = false;
  for (const Token& t : sql_tokens(sql, dialect, mode)) {
    if (is_trivia(t.kind)) continue;
    if (t.kind == TokenKind::Semicolon) {
      open = false;
      continue;
    }
    if (!open) {
      open = true;
      if (++statements > 1) break;
      begin = t.begin;
    }
    end = t.end;
  }
  if (statements != 1) throw Error::db("Exactly one SQL statement is required");
  return sql.substr(begin, end - begin);
}

}  // namespace quarvel::sql
