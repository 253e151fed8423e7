#include "sql/tokens.hpp"

#include <pg_query.h>
#include <pg_query/pg_query.pb-c.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace quarvel::sql {

namespace {

// A lexer's refusal; sql_tokens turns it into the one user-facing sentence.
struct LexFailure {};

[[noreturn]] void refuse(const char* message) { throw Error::db(message); }

bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool ascii_xdigit(unsigned char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned char at(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

struct Raw {
  TokenKind kind;
  std::size_t begin, end;
  bool quoted = false;
};

// ---- MySQL / MariaDB --------------------------------------------------------
// The server's lexer works on bytes of the connection character set (utf8mb4
// here): every byte from 0x80 up is an identifier character, so a non-ASCII
// "space" glues onto the word beside it exactly as the server glues it.

bool my_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool my_cntrl(unsigned char c) { return c < 32 || c == 127; }
// Past the closing quote of the text that `q` opens at s[i]; a doubled quote
// stands for one. With `backslash`, a backslash takes the next byte with it
// (MySQL's escapes).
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

// What the hand-written lexers share: the text, the position, the tokens so
// far; `Derived::next` reads one token from the position on.
template <class Derived>
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Raw> run() {
    while (i_ < s_.size()) static_cast<Derived*>(this)->next();
    return std::move(out_);
  }

 protected:
  void emit(TokenKind kind, std::size_t begin, bool quoted = false) {
    out_.push_back({kind, begin, i_, quoted});
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<Raw> out_;
};

bool my_ident(unsigned char c) {
  return ascii_alpha(c) || ascii_digit(c) || c == '_' || c == '$' || c >= 0x80;
}

class MysqlLexer : public Lexer<MysqlLexer> {
 public:
  MysqlLexer(std::string_view s, LexMode mode) : Lexer(s), mode_(mode) {}

 private:
  friend class Lexer<MysqlLexer>;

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
    if (q == '`') {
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
    if (c == '"') return quoted('"', mode_.mysql_backslash_escapes);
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

// ---- SQLite -------------------------------------------------------------------
// Mirrors the library's own tokenizer, byte class by byte class.

bool lite_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool lite_idchar(unsigned char c) {
  return ascii_alpha(c) || ascii_digit(c) || c == '_' || c == '$' || c >= 0x80;
}

class SqliteLexer : public Lexer<SqliteLexer> {
 public:
  explicit SqliteLexer(std::string_view s) : Lexer(s) {}

 private:
  friend class Lexer<SqliteLexer>;

  void ident(std::size_t b) {
    while (i_ < s_.size() && lite_idchar(at(s_, i_))) ++i_;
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

// ---- PostgreSQL ---------------------------------------------------------------
// The server's own scanner, from the parser library. It reports comments but
// not the blanks between tokens; those gaps become space tokens.

std::vector<Raw> postgres_tokens(const std::string& text) {
  PgQueryScanResult result = pg_query_scan(text.c_str());
  std::unique_ptr<PgQueryScanResult, void (*)(PgQueryScanResult*)> guard(
      &result, [](PgQueryScanResult* r) { pg_query_free_scan_result(*r); });
  if (result.error) throw LexFailure{};
  PgQuery__ScanResult* scan = pg_query__scan_result__unpack(
      nullptr, result.pbuf.len, reinterpret_cast<const uint8_t*>(result.pbuf.data));
  if (!scan) throw LexFailure{};
  std::unique_ptr<PgQuery__ScanResult, void (*)(PgQuery__ScanResult*)> scan_guard(
      scan, [](PgQuery__ScanResult* r) { pg_query__scan_result__free_unpacked(r, nullptr); });

  std::vector<Raw> out;
  out.reserve(scan->n_tokens * 2 + 1);
  std::size_t pos = 0;
  // Only blanks may lie between the scanner's tokens; anything else means a
  // span was misreported, and the text is refused rather than mislabelled.
  auto gap = [&](std::size_t upto) {
    if (upto <= pos) return;
    for (std::size_t i = pos; i < upto; ++i) {
      char c = text[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') throw LexFailure{};
    }
    out.push_back({TokenKind::Space, pos, upto});
  };
  // The scanner reports a unicode-escaped name or string (U&"..", U&'..')
  // with a short span; its real end is its closing quote.
  auto quoted_end = [&](std::size_t b) {
    char q = text[b + 2];
    for (std::size_t i = b + 3; i < text.size(); ++i) {
      if (text[i] != q) continue;
      if (i + 1 < text.size() && text[i + 1] == q) {
        ++i;
        continue;
      }
      return i + 1;
    }
    throw LexFailure{};
  };
  for (std::size_t k = 0; k < scan->n_tokens; ++k) {
    const PgQuery__ScanToken* t = scan->tokens[k];
    auto b = static_cast<std::size_t>(t->start);
    auto e = static_cast<std::size_t>(t->end);
    if (b < pos || e < b || e > text.size()) throw LexFailure{};
    if ((t->token == PG_QUERY__TOKEN__UIDENT || t->token == PG_QUERY__TOKEN__USCONST) &&
        b + 2 < text.size() && text[b + 1] == '&')
      e = quoted_end(b);
    gap(b);
    TokenKind kind = TokenKind::Operator;
    bool quoted = false;
    switch (t->token) {
      case PG_QUERY__TOKEN__IDENT:
      case PG_QUERY__TOKEN__UIDENT:
        kind = TokenKind::Word;
        quoted = text[b] == '"' || t->token == PG_QUERY__TOKEN__UIDENT;
        break;
      case PG_QUERY__TOKEN__SQL_COMMENT:
        kind = TokenKind::LineComment;
        break;
      case PG_QUERY__TOKEN__C_COMMENT:
        kind = TokenKind::BlockComment;
        break;
      case PG_QUERY__TOKEN__ASCII_59:
        kind = TokenKind::Semicolon;
        break;
      case PG_QUERY__TOKEN__ICONST:
      case PG_QUERY__TOKEN__FCONST:
        kind = TokenKind::Number;
        break;
      case PG_QUERY__TOKEN__SCONST:
      case PG_QUERY__TOKEN__USCONST:
      case PG_QUERY__TOKEN__BCONST:
      case PG_QUERY__TOKEN__XCONST:
        kind = TokenKind::String;
        break;
      case PG_QUERY__TOKEN__PARAM:
        kind = TokenKind::Parameter;
        break;
      default:
        if (t->keyword_kind != PG_QUERY__KEYWORD_KIND__NO_KEYWORD) kind = TokenKind::Word;
        break;
    }
    out.push_back({kind, b, e, quoted});
    pos = e;
  }
  gap(text.size());
  return out;
}

std::vector<Token> with_positions(std::string_view s, const std::vector<Raw>& raw) {
  std::vector<Token> out;
  out.reserve(raw.size());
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
  for (const Raw& r : raw) {
    advance_to(r.begin);
    Token t{r.kind, r.quoted, r.begin, r.end, p, p};
    advance_to(r.end);
    t.stop = p;
    out.push_back(t);
  }
  return out;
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

std::vector<Token> sql_tokens(std::string_view sql, Dialect dialect, LexMode mode) {
  // No server reads past a NUL the way the text says, and positions need
  // well-formed characters.
  if (sql.find('\0') != std::string_view::npos || !is_valid_utf8(sql)) refuse("Invalid SQL");
  std::vector<Raw> raw;
  try {
    switch (dialect) {
      case Dialect::Postgres:
        raw = postgres_tokens(std::string(sql));
        break;
      case Dialect::Mysql:
        raw = MysqlLexer(sql, mode).run();
        break;
      case Dialect::Sqlite:
        raw = SqliteLexer(sql).run();
        break;
    }
  } catch (const LexFailure&) {
    refuse("Invalid SQL");
  }
  if (dialect == Dialect::Mysql) {
    for (const Raw& r : raw) {
      if (r.kind != TokenKind::BlockComment) continue;
      std::string_view body = sql.substr(r.begin + 2, r.end - r.begin - 4);
      // /*! ... */ runs on every server and /*M! ... */ on MariaDB; the
      // lower-case m is refused too rather than trusted to stay a comment.
      if (body.starts_with("!") || (body.size() >= 2 && (body[0] == 'M' || body[0] == 'm') && body[1] == '!'))
        refuse("Executable SQL comments are not supported");
    }
  }
  return with_positions(sql, raw);
}

}  // namespace quarvel::sql
