// MySQL's and MariaDB's SQL as their servers read it: the lexer and the
// query grammar the statement parser adds for them.
#include <array>
#include <limits>

#include "base/error.hpp"
#include "sql/grammar.hpp"
#include "sql/lexer.hpp"

namespace quarvel::sql::mysql {

namespace {

using detail::ascii_alpha;
using detail::ascii_digit;
using detail::ascii_xdigit;
using detail::at;
using detail::LexFailure;
using detail::past_quoted;

// The server's lexer works on bytes of the connection character set (utf8mb4
// here): every byte from 0x80 up is an identifier character, so a non-ASCII
// "space" glues onto the word beside it exactly as the server glues it.

bool my_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool my_cntrl(unsigned char c) { return c < 32 || c == 127; }

bool my_ident(unsigned char c) {
  return ascii_alpha(c) || ascii_digit(c) || c == '_' || c == '$' || c >= 0x80;
}

class MysqlLexer : public detail::Lexer<MysqlLexer> {
 public:
  MysqlLexer(std::string_view s, LexMode mode) : Lexer(s), mode_(mode) {}

 private:
  friend class detail::Lexer<MysqlLexer>;

  // After a bare identifier, "." followed by an identifier character makes
  // the server read what follows as an identifier, digits and all (t.1e5 is
  // a column, not a number).
  void after_word() {
    if (at(s_, i_) == '.' && my_ident(at(s_, i_ + 1))) {
      std::size_t b = i_++;
      emit(TokenKind::Operator, b);
      b = i_;
      while (i_ < s_.size() && my_ident(at(s_, i_))) ++i_;
      emit(TokenKind::Word, b);
      after_word();
    }
  }

  void ident_run(std::size_t b) {
    i_ = b;
    while (i_ < s_.size() && my_ident(at(s_, i_))) ++i_;
    emit(TokenKind::Word, b);
    after_word();
  }

  // A quoted literal or identifier from i_ (at the opening quote).
  void quoted(char q, bool escapes) {
    std::size_t b = i_;
    i_ = past_quoted(s_, i_, q, escapes);
    if (q == '`' || (q == '"' && mode_.mysql_ansi_quotes)) {
      // Unlike after a bare name, ".1e5" after a quoted one is a number.
      emit(TokenKind::Word, b, true);
    } else {
      emit(TokenKind::String, b);
    }
  }

  void number(std::size_t b) {
    // 0x.. and 0b.. are numbers only when no identifier character follows;
    // otherwise the whole run is an identifier (0x1g).
    if (at(s_, i_) == '0' && (at(s_, i_ + 1) == 'x' || at(s_, i_ + 1) == 'b')) {
      bool hex = at(s_, i_ + 1) == 'x';
      std::size_t j = i_ + 2;
      while (j < s_.size() && (hex ? ascii_xdigit(at(s_, j)) : (at(s_, j) == '0' || at(s_, j) == '1'))) ++j;
      if (j - b >= 3 && !my_ident(at(s_, j))) {
        i_ = j;
        emit(TokenKind::Number, b);
        return;
      }
      ident_run(b);
      return;
    }
    std::size_t j = i_;
    while (ascii_digit(at(s_, j))) ++j;
    unsigned char c = at(s_, j);
    if (!my_ident(c)) {
      i_ = j;
      real_tail(b);
      return;
    }
    if (c == 'e' || c == 'E') {
      std::size_t k = j + 1;
      if (at(s_, k) == '+' || at(s_, k) == '-') ++k;
      if (ascii_digit(at(s_, k))) {
        while (ascii_digit(at(s_, k))) ++k;
        // 1e5abc is the number 1e5 followed by the word abc.
        i_ = k;
        emit(TokenKind::Number, b);
        return;
      }
    }
    ident_run(b);
  }

  // Digits already read; an optional fraction and exponent follow.
  void real_tail(std::size_t b) {
    if (at(s_, i_) == '.') {
      ++i_;
      while (ascii_digit(at(s_, i_))) ++i_;
      exponent();
    }
    emit(TokenKind::Number, b);
  }

  void exponent() {
    if (at(s_, i_) != 'e' && at(s_, i_) != 'E') return;
    std::size_t k = i_ + 1;
    if (at(s_, k) == '+' || at(s_, k) == '-') ++k;
    if (!ascii_digit(at(s_, k))) throw LexFailure{};
    while (ascii_digit(at(s_, k))) ++k;
    i_ = k;
  }

  void next() {
    std::size_t b = i_;
    unsigned char c = at(s_, i_);
    unsigned char n = at(s_, i_ + 1);
    if (my_space(c)) {
      while (i_ < s_.size() && my_space(at(s_, i_))) ++i_;
      emit(TokenKind::Space, b);
      return;
    }
    if (c == '#' || (c == '-' && n == '-' &&
                     (i_ + 2 >= s_.size() || my_space(at(s_, i_ + 2)) || my_cntrl(at(s_, i_ + 2))))) {
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      emit(TokenKind::LineComment, b);
      return;
    }
    if (c == '/' && n == '*') {
      auto close = s_.find("*/", i_ + 2);
      if (close == std::string_view::npos) throw LexFailure{};
      i_ = close + 2;
      emit(TokenKind::BlockComment, b);
      return;
    }
    if (c == '\'') return quoted('\'', mode_.mysql_backslash_escapes);
    // A name has no escapes.
    if (c == '"') return quoted('"', mode_.mysql_backslash_escapes && !mode_.mysql_ansi_quotes);
    if (c == '`') return quoted('`', false);
    if (ascii_digit(c)) return number(b);
    if (c == '.' && ascii_digit(n)) {
      ++i_;
      while (ascii_digit(at(s_, i_))) ++i_;
      exponent();
      emit(TokenKind::Number, b);
      return;
    }
    if ((c == 'N' || c == 'n') && n == '\'') {
      ++i_;
      quoted('\'', mode_.mysql_backslash_escapes);
      out_.back().begin = b;
      return;
    }
    if ((c == 'X' || c == 'x' || c == 'B' || c == 'b') && n == '\'') {
      bool hex = c == 'X' || c == 'x';
      i_ += 2;
      while (i_ < s_.size() && (hex ? ascii_xdigit(at(s_, i_)) : (at(s_, i_) == '0' || at(s_, i_) == '1')))
        ++i_;
      if (at(s_, i_) != '\'') throw LexFailure{};
      ++i_;
      emit(TokenKind::String, b);
      return;
    }
    if (my_ident(c)) return ident_run(b);
    if (c == ';') {
      ++i_;
      emit(TokenKind::Semicolon, b);
      return;
    }
    if (c == '?') {
      ++i_;
      emit(TokenKind::Parameter, b);
      return;
    }
    if (c == '\\') {
      // \N is the old spelling of NULL; a backslash is nothing else here.
      if (n != 'N') throw LexFailure{};
      i_ += 2;
      emit(TokenKind::Operator, b);
      return;
    }
    if (my_cntrl(c)) throw LexFailure{};
    static constexpr std::array<std::string_view, 13> ops = {"<=>", "->>", "<=", ">=", "<>", "!=", "<<",
                                                             ">>",  "&&",  "||", ":=", "->", "@@"};
    for (auto op : ops) {
      if (s_.substr(i_, op.size()) == op) {
        i_ += op.size();
        emit(TokenKind::Operator, b);
        return;
      }
    }
    ++i_;
    emit(TokenKind::Operator, b);
  }

  LexMode mode_;
};

std::vector<Token> tokens(std::string_view sql, LexMode mode) {
  std::vector<Token> out = MysqlLexer(sql, mode).run();
  for (const Token& t : out) {
    if (t.kind != TokenKind::BlockComment) continue;
    std::string_view body = sql.substr(t.begin + 2, t.end - t.begin - 4);
    // /*! ... */ runs on every server and /*M! ... */ on MariaDB; the
    // lower-case m is refused too rather than trusted to stay a comment.
    if (body.starts_with("!") || (body.size() >= 2 && (body[0] == 'M' || body[0] == 'm') && body[1] == '!'))
      throw Error::db("Executable SQL comments are not supported");
  }
  return out;
}

const QueryGrammar kQueries = {
    .other_statements = {"ALTER",   "ANALYZE", "BACKUP",   "BEGIN",     "BINLOG",    "CACHE",    "CALL",
                         "CHANGE",  "CHECK",   "CHECKSUM", "CLONE",     "COMMIT",    "CREATE",   "DEALLOCATE",
                         "DECLARE", "DELETE",  "DESC",     "DESCRIBE",  "DO",        "DROP",     "EXECUTE",
                         "EXPLAIN", "FLUSH",   "GET",      "GRANT",     "HANDLER",   "HELP",     "IMPORT",
                         "INSERT",  "INSTALL", "KILL",     "LOAD",      "LOCK",      "OPTIMIZE", "PREPARE",
                         "PURGE",   "RELEASE", "RENAME",   "REPAIR",    "REPLACE",   "RESET",    "RESIGNAL",
                         "RESTART", "REVOKE",  "ROLLBACK", "SAVEPOINT", "SET",       "SHOW",     "SHUTDOWN",
                         "SIGNAL",  "START",   "STOP",     "TRUNCATE",  "UNINSTALL", "UNLOCK",   "UPDATE",
                         "USE",     "XA"},
    .set_operators = {"UNION", "EXCEPT", "INTERSECT", "MINUS"},
    .select_modifiers = {"ALL", "DISTINCT", "DISTINCTROW", "HIGH_PRIORITY", "STRAIGHT_JOIN",
                         "SQL_SMALL_RESULT", "SQL_BIG_RESULT", "SQL_BUFFER_RESULT", "SQL_CACHE",
                         "SQL_NO_CACHE", "SQL_CALC_FOUND_ROWS"},
    .most_select_modifiers = std::numeric_limits<std::size_t>::max(),
    .binary_words = {"DIV", "MOD"},
    .binary_operators = {":="},
    .unary_words = {"BINARY"},
    .table_statement = true,
    .values_row = true,
    .group_rollup = true,
    .lateral = true,
    .partition_select = true,
    .system_time = true,
    .index_hints = true,
    .rows_examined = true,
    .offset_fetch = true,
    .locking = true,
    .pipes_or = true,
    .bang_not = true,
    .sounds_like = true,
    .member_of = true,
    .adjacent_strings = true,
    .variables = true,
    .interval = true,
    .match_against = true,
    .charset_introducers = true,
    .spaced_call_stored = true,
};

}  // namespace

const Grammar& grammar() {
  static const Grammar g{tokens, &kQueries};
  return g;
}

}  // namespace quarvel::sql::mysql
