#pragma once
// A catalog's stored SQL text (SQLite's CREATE TABLE, MariaDB's SHOW CREATE
// TABLE) as its engine's tokens, blanks and comments left out, with what the
// readers' walks ask of them.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/dialect.hpp"
#include "sql/tokens.hpp"

namespace quarvel::dialects {

struct TextTokens {
  std::string_view text;
  std::vector<sql::Token> list;
  // For each token that opens a parenthesis, the one that closes it (size()
  // when none does), matched once: the walks ask for a group's end at every
  // group of every CREATE TABLE text of a schema.
  std::vector<std::size_t> closes;

  // Error kind Db when the engine's lexer would not take the text.
  TextTokens(std::string_view t, sql::Dialect dialect);
  std::size_t size() const { return list.size(); }
  // Whether token i is this keyword (upper case), as sql::keyword reads it.
  // These two are asked of every token many times over, so they are inline
  // and make no copy.
  bool is(std::size_t i, std::string_view keyword) const {
    if (i >= list.size()) return false;
    const sql::Token& token = list[i];
    if (token.kind != sql::TokenKind::Word || token.quoted || token.end - token.begin != keyword.size())
      return false;
    for (std::size_t k = 0; k < keyword.size(); ++k) {
      char c = text[token.begin + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != keyword[k]) return false;
    }
    return true;
  }
  bool is_op(std::size_t i, std::string_view op) const {
    if (i >= list.size()) return false;
    const sql::Token& token = list[i];
    return token.kind == sql::TokenKind::Operator && token.end - token.begin == op.size() &&
           text.compare(token.begin, op.size(), op) == 0;
  }
  // The index of the parenthesis that closes the one at `open`; size() when none does.
  std::size_t closing(std::size_t open) const;
  // The text from the start of token `first` to the end of token `last`.
  std::string_view span(std::size_t first, std::size_t last) const;
  // Between two tokens, trimmed: the inside of a group.
  std::string_view between(std::size_t open, std::size_t close) const;
  // A name as the catalog stores it: quotes taken off, doubled ones undone.
  std::string name(std::size_t i) const;
  // The comma-separated parts of the group that opens at `open`, each as
  // tokens [begin, end); none when the group does not close.
  std::vector<std::pair<std::size_t, std::size_t>> parts(std::size_t open) const;
};

}  // namespace quarvel::dialects
