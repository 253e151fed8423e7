#pragma once
// What the engines' hand-written lexers share (sql/mysql.cpp, sql/sqlite.cpp).
#include <cstddef>
#include <string_view>
#include <vector>

#include "sql/tokens.hpp"

namespace quarvel::sql::detail {

// A lexer's refusal; sql_tokens turns it into the one user-facing sentence.
struct LexFailure {};

inline bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool ascii_xdigit(unsigned char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline unsigned char at(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

// Past the closing quote of the text that `q` opens at s[i]; a doubled quote
// stands for one. With `backslash`, a backslash takes the next byte with it
// (MySQL's escapes).
std::size_t past_quoted(std::string_view s, std::size_t i, char q, bool backslash);

// The text, the position, the tokens so far; `Derived::next` reads one token
// from the position on. Tokens leave here without their line and column.
template <class Derived>
class Lexer {
 public:
  explicit Lexer(std::string_view s, bool trivia = true) : s_(s), trivia_(trivia) {
    // Without blanks and comments a stored CREATE text comes to about one
    // token in five bytes: room for all of them at once, where doubling from
    // nothing copied every token several times over.
    if (!trivia) out_.reserve(s.size() / 4 + 1);
  }

  std::vector<Token> run() {
    while (i_ < s_.size()) static_cast<Derived*>(this)->next();
    return std::move(out_);
  }

 protected:
  void emit(TokenKind kind, std::size_t begin, bool quoted = false) {
    if (!trivia_ &&
        (kind == TokenKind::Space || kind == TokenKind::LineComment || kind == TokenKind::BlockComment))
      return;
    out_.push_back(Token{kind, quoted, begin, i_, {}, {}});
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool trivia_;
  std::vector<Token> out_;
};

}  // namespace quarvel::sql::detail
