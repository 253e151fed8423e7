#pragma once
// SQL text as each server's own lexer sees it. The data tab's read-only check
// and the migration checker both stand on these tokens, so a word the server
// would read must never hide inside a token of another kind here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sql/dialect.hpp"

namespace quarvel::sql {

enum class TokenKind {
  Word,          // keyword or identifier; `quoted` when written in quotes
  Space,         // blanks and line breaks
  LineComment,   // -- to the end of the line (and # in MySQL)
  BlockComment,  // /* ... */
  Semicolon,
  Number,
  String,     // every quote style, dollar-quoted bodies, hex and bit literals
  Parameter,  // $1, ?, ?1, :name, @name, $name
  Operator,   // operators and punctuation
};

// 1-based line and column; columns count characters (Unicode scalar values)
// and only a line feed starts a new line.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  bool operator==(const Position&) const = default;
};

struct Token {
  TokenKind kind;
  bool quoted = false;    // a quoted identifier: never a keyword
  std::size_t begin = 0;  // byte offsets into the text, end exclusive
  std::size_t end = 0;
  Position start;  // the token's first character
  Position stop;   // just after its last character
};

// Blanks and comments: tokens that never start or end a statement.
bool is_trivia(TokenKind kind);

std::string_view token_text(std::string_view sql, const Token& token);

// The upper-cased (ASCII only) text of an unquoted word; empty for anything
// else. Keyword checks compare against this.
std::string keyword(std::string_view sql, const Token& token);

// The characters between "/*" and "*/" of a block comment (to the end of the
// text for SQLite's unterminated comment); empty for other tokens.
std::string_view comment_body(std::string_view sql, const Token& token);

// How the session on the other end reads the text, where that is a server
// setting rather than a fixed rule. The defaults are the servers' defaults.
struct LexMode {
  // MySQL: backslash escapes in string literals (off under the sql_mode
  // NO_BACKSLASH_ESCAPES).
  bool mysql_backslash_escapes = true;
  // MySQL: a double-quoted text is a name, as a backquoted one (the sql_mode
  // ANSI_QUOTES, which ANSI and ORACLE hold too).
  bool mysql_ansi_quotes = false;
  // Blanks and comments as tokens of their own. A walk over a catalog's
  // stored text skips them: without, SQLite's lexer leaves them out rather
  // than making tokens of half the text that are then thrown away (the other
  // lexers keep them, and the walk drops them itself).
  bool trivia = true;
};

// The text's tokens in order; Error kind Db "Invalid SQL" when the dialect's
// lexer rejects it, and for MySQL "Executable SQL comments are not supported"
// for a /*! ... */ or /*M! ... */ comment.
std::vector<Token> sql_tokens(std::string_view sql, Dialect dialect, LexMode mode = {});
// The same tokens with their byte offsets only, `start` and `stop` left at
// their defaults: for walks over a catalog's stored texts, which never point
// at a line and column, and for which placing every token was a pass over
// every CREATE TABLE text of a schema.
std::vector<Token> sql_token_offsets(std::string_view sql, Dialect dialect, LexMode mode = {});

}  // namespace quarvel::sql
