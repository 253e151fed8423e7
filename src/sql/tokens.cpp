#include "sql/tokens.hpp"

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "sql/grammar.hpp"
#include "sql/lexer.hpp"

namespace quarvel::sql {

namespace detail {

std::size_t past_quoted(std::string_view s, std::size_t i, char q, bool backslash) {
  const auto quote = static_cast<unsigned char>(q);
  ++i;
  for (;;) {
    if (i >= s.size()) throw LexFailure{};
    unsigned char c = at(s, i);
    if (backslash && c == '\\') {
      if (i + 1 >= s.size()) throw LexFailure{};
      // Under the sql_mode ANSI_QUOTES a double-quoted text is an
      // identifier without escapes: \" would end it there. A text that
      // reads differently in the two modes is refused.
      if (q == '"' && at(s, i + 1) == '"') throw LexFailure{};
      i += 2;
      continue;
    }
    if (c == quote) {
      if (at(s, i + 1) != quote) return i + 1;
      i += 2;
      continue;
    }
    ++i;
  }
}

}  // namespace detail

namespace {

[[noreturn]] void refuse(const char* message) { throw Error::db(message); }

// Each token's line and column, in one pass over the text.
void add_positions(std::string_view s, std::vector<Token>& tokens) {
  Position p;
  std::size_t i = 0;
  auto advance_to = [&](std::size_t target) {
    for (; i < target; ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '\n') {
        ++p.line;
        p.column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++p.column;
      }
    }
  };
  for (Token& t : tokens) {
    advance_to(t.begin);
    t.start = p;
    advance_to(t.end);
    t.stop = p;
  }
}

}  // namespace

bool is_trivia(TokenKind kind) {
  return kind == TokenKind::Space || kind == TokenKind::LineComment || kind == TokenKind::BlockComment;
}

std::string_view token_text(std::string_view sql, const Token& token) {
  return sql.substr(token.begin, token.end - token.begin);
}

std::string keyword(std::string_view sql, const Token& token) {
  if (token.kind != TokenKind::Word || token.quoted) return {};
  std::string out(token_text(sql, token));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view comment_body(std::string_view sql, const Token& token) {
  if (token.kind != TokenKind::BlockComment) return {};
  std::string_view t = token_text(sql, token);
  t.remove_prefix(2);
  if (t.size() >= 2 && t.substr(t.size() - 2) == "*/") t.remove_suffix(2);
  return t;
}

std::vector<Token> sql_token_offsets(std::string_view sql, Dialect dialect, LexMode mode) {
  // No server reads past a NUL the way the text says, and positions need
  // well-formed characters.
  if (sql.find('\0') != std::string_view::npos || !is_valid_utf8(sql)) refuse("Invalid SQL");
  try {
    return grammar(dialect).tokens(sql, mode);
  } catch (const detail::LexFailure&) {
    refuse("Invalid SQL");
  }
}

std::vector<Token> sql_tokens(std::string_view sql, Dialect dialect, LexMode mode) {
  std::vector<Token> tokens = sql_token_offsets(sql, dialect, mode);
  add_positions(sql, tokens);
  return tokens;
}

}  // namespace quarvel::sql
