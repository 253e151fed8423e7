// SQLite's SQL as the library reads it: the lexer and the query grammar the
// statement parser adds for it.
#include <array>

#include "sql/grammar.hpp"
#include "sql/lexer.hpp"

namespace quarvel::sql::sqlite {

namespace {

using detail::ascii_alpha;
using detail::ascii_digit;
using detail::ascii_xdigit;
using detail::at;
using detail::LexFailure;
using detail::past_quoted;

// Mirrors the library's own tokenizer, byte class by byte class.

bool lite_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
constexpr bool idchar_rule(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}
// By byte, as the library keeps it: words and runs of blanks make most of a
// CREATE text, and each of their bytes asked five comparisons.
constexpr auto kIdchar = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[std::size_t(c)] = idchar_rule(static_cast<unsigned char>(c));
  return table;
}();
bool lite_idchar(unsigned char c) { return kIdchar[c]; }

class SqliteLexer : public detail::Lexer<SqliteLexer> {
 public:
  SqliteLexer(std::string_view s, bool trivia) : Lexer(s, trivia) {}

 private:
  friend class detail::Lexer<SqliteLexer>;

  void ident(std::size_t b) {
    const std::size_t size = s_.size();
    const char* text = s_.data();
    while (i_ < size && kIdchar[static_cast<unsigned char>(text[i_])]) ++i_;
    emit(TokenKind::Word, b);
  }

  void digits(bool hex) {
    // Underscores separate digit groups.
    while (i_ < s_.size() &&
           ((hex ? ascii_xdigit(at(s_, i_)) : ascii_digit(at(s_, i_))) || at(s_, i_) == '_'))
      ++i_;
  }

  void number(std::size_t b) {
    if (at(s_, i_) == '0' && (at(s_, i_ + 1) == 'x' || at(s_, i_ + 1) == 'X') &&
        ascii_xdigit(at(s_, i_ + 2))) {
      i_ += 3;
      digits(true);
    } else {
      digits(false);
      if (at(s_, i_) == '.') {
        ++i_;
        digits(false);
      }
      unsigned char e = at(s_, i_);
      if ((e == 'e' || e == 'E') &&
          (ascii_digit(at(s_, i_ + 1)) ||
           ((at(s_, i_ + 1) == '+' || at(s_, i_ + 1) == '-') && ascii_digit(at(s_, i_ + 2))))) {
        i_ += 2;
        digits(false);
      }
    }
    // A number glued to identifier characters is one illegal token.
    if (lite_idchar(at(s_, i_))) throw LexFailure{};
    emit(TokenKind::Number, b);
  }

  void next() {
    std::size_t b = i_;
    unsigned char c = at(s_, i_);
    unsigned char n = at(s_, i_ + 1);
    // A vertical tab may continue a run of blanks but not start one.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      while (i_ < s_.size() && lite_space(at(s_, i_))) ++i_;
      emit(TokenKind::Space, b);
      return;
    }
    // A byte-order mark where a token would start is white space.
    if (c == 0xEF && n == 0xBB && at(s_, i_ + 2) == 0xBF) {
      i_ += 3;
      emit(TokenKind::Space, b);
      return;
    }
    switch (c) {
      case '-':
        if (n == '-') {
          while (i_ < s_.size() && s_[i_] != '\n') ++i_;
          emit(TokenKind::LineComment, b);
          return;
        }
        i_ += (n == '>') ? (at(s_, i_ + 2) == '>' ? 3 : 2) : 1;
        emit(TokenKind::Operator, b);
        return;
      case '/':
        if (n == '*') {
          // An unterminated comment runs to the end of the text.
          auto close = s_.find("*/", i_ + 2);
          i_ = close == std::string_view::npos ? s_.size() : close + 2;
          emit(TokenKind::BlockComment, b);
          return;
        }
        ++i_;
        emit(TokenKind::Operator, b);
        return;
      case ';':
        ++i_;
        emit(TokenKind::Semicolon, b);
        return;
      case '(':
      case ')':
      case '+':
      case '*':
      case '%':
      case ',':
      case '&':
      case '~':
        ++i_;
        emit(TokenKind::Operator, b);
        return;
      case '=':
        i_ += n == '=' ? 2 : 1;
        emit(TokenKind::Operator, b);
        return;
      case '<':
        i_ += (n == '=' || n == '>' || n == '<') ? 2 : 1;
        emit(TokenKind::Operator, b);
        return;
      case '>':
        i_ += (n == '=' || n == '>') ? 2 : 1;
        emit(TokenKind::Operator, b);
        return;
      case '!':
        if (n != '=') throw LexFailure{};
        i_ += 2;
        emit(TokenKind::Operator, b);
        return;
      case '|':
        i_ += n == '|' ? 2 : 1;
        emit(TokenKind::Operator, b);
        return;
      case '\'':
      case '"':
      case '`': {
        i_ = past_quoted(s_, i_, char(c), false);
        if (c == '\'') {
          emit(TokenKind::String, b);
        } else {
          emit(TokenKind::Word, b, true);
        }
        return;
      }
      case '[': {
        auto close = s_.find(']', i_ + 1);
        if (close == std::string_view::npos) throw LexFailure{};
        i_ = close + 1;
        emit(TokenKind::Word, b, true);
        return;
      }
      case '.':
        if (!ascii_digit(n)) {
          ++i_;
          emit(TokenKind::Operator, b);
          return;
        }
        return number(b);
      case '?':
        ++i_;
        while (ascii_digit(at(s_, i_))) ++i_;
        emit(TokenKind::Parameter, b);
        return;
      case '$':
      case '@':
      case ':':
      case '#': {
        // Named parameters, with the Tcl forms $a::b and $a(index): the
        // index runs to ")" and may hold any character but a blank.
        ++i_;
        int n_id = 0;
        while (i_ < s_.size()) {
          unsigned char d = at(s_, i_);
          if (lite_idchar(d)) {
            ++n_id;
            ++i_;
          } else if (d == '(' && n_id > 0) {
            ++i_;
            while (i_ < s_.size() && !lite_space(at(s_, i_)) && at(s_, i_) != ')') ++i_;
            if (at(s_, i_) != ')') throw LexFailure{};
            ++i_;
            break;
          } else if (d == ':' && at(s_, i_ + 1) == ':') {
            i_ += 2;
          } else {
            break;
          }
        }
        if (n_id == 0) throw LexFailure{};
        emit(TokenKind::Parameter, b);
        return;
      }
      default:
        break;
    }
    if (ascii_digit(c)) return number(b);
    if ((c == 'x' || c == 'X') && n == '\'') {
      i_ += 2;
      while (ascii_xdigit(at(s_, i_))) ++i_;
      if (at(s_, i_) != '\'' || (i_ - b) % 2 != 0) throw LexFailure{};
      ++i_;
      emit(TokenKind::String, b);
      return;
    }
    if (ascii_alpha(c) || c == '_' || c >= 0x80) {
      ++i_;
      return ident(b);
    }
    throw LexFailure{};
  }
};

std::vector<Token> tokens(std::string_view sql, LexMode mode) { return SqliteLexer(sql, mode.trivia).run(); }

const QueryGrammar kQueries = {
    .other_statements = {"ALTER",   "ANALYZE", "ATTACH",   "BEGIN",     "COMMIT", "CREATE", "DELETE",
                         "DETACH",  "DROP",    "END",      "EXPLAIN",   "INSERT", "PRAGMA", "REINDEX",
                         "RELEASE", "REPLACE", "ROLLBACK", "SAVEPOINT", "UPDATE", "VACUUM"},
    .set_operators = {"UNION", "EXCEPT", "INTERSECT"},
    .select_modifiers = {"DISTINCT", "ALL"},
    .most_select_modifiers = 1,
    .cte_materialized = true,
    .indexed_by = true,
    .in_table = true,
    .is_any_value = true,
    .postfix_null = true,
};

}  // namespace

const Grammar& grammar() {
  static const Grammar g{tokens, &kQueries};
  return g;
}

}  // namespace quarvel::sql::sqlite
