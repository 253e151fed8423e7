#include "sql/statements.hpp"

#include "base/error.hpp"
#include "sql/allowed.hpp"
#include "sql/parser.hpp"
#include "sql/postgres_reach.hpp"

namespace quarvel::sql {

namespace {

[[noreturn]] void refuse(const char* message) { throw Error::db(message); }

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

namespace {

// Where SQLite ends a statement (its shell's rule, sqlite3_complete): at a
// semicolon, but a CREATE [TEMP] TRIGGER only at the one after an END that
// follows a semicolon of its body. A CASE's END never follows one, nor does a
// column named end (new.end).
class SqliteEnd {
 public:
  // Takes the statement's next token, other than blanks and comments; whether
  // it is a semicolon that ends the statement.
  bool take(std::string_view sql, const Token& t) {
    // States: start, normal, explain, create, trigger, semicolon, end; by
    // piece: semicolon, other, EXPLAIN, CREATE, TEMP, TRIGGER, END.
    static constexpr unsigned char kNext[7][7] = {
        {0, 1, 2, 3, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1}, {0, 2, 1, 3, 1, 1, 1}, {0, 1, 1, 1, 3, 4, 1},
        {5, 4, 4, 4, 4, 4, 4}, {5, 4, 4, 4, 4, 4, 6}, {0, 4, 4, 4, 4, 4, 4},
    };
    int piece = 1;
    if (t.kind == TokenKind::Semicolon) {
      piece = 0;
    } else if (t.kind == TokenKind::Word && !t.quoted && t.end - t.begin <= 9) {
      std::string word = keyword(sql, t);
      if (word == "EXPLAIN") piece = 2;
      if (word == "CREATE") piece = 3;
      if (word == "TEMP" || word == "TEMPORARY") piece = 4;
      if (word == "TRIGGER") piece = 5;
      if (word == "END") piece = 6;
    }
    state_ = kNext[state_][piece];
    return piece == 0 && state_ == 0;
  }

 private:
  unsigned char state_ = 0;
};

}  // namespace

std::vector<std::string> split_statements(std::string_view sql, Dialect dialect, LexMode mode) {
  std::vector<Token> tokens = sql_tokens(sql, dialect, mode);
  std::vector<std::string> out;
  bool open = false;
  std::size_t start = 0, end = 0;
  SqliteEnd sqlite_end;
  auto close = [&] {
    if (open) out.emplace_back(sql.substr(start, end - start));
    open = false;
  };
  for (const Token& t : tokens) {
    bool ends = t.kind == TokenKind::Semicolon;
    if (dialect == Dialect::Sqlite && !is_trivia(t.kind)) ends = sqlite_end.take(sql, t);
    if (ends) {
      close();
      continue;
    }
    // Only the blanks the lexer skips come off a statement's ends: a
    // character that trims as Unicode white space belongs to a word on every
    // server, and cutting it would run a name the script does not say.
    if (t.kind == TokenKind::Space) continue;
    if (!open) {
      if (is_trivia(t.kind)) continue;
      open = true;
      start = t.begin;
    }
    end = t.end;
  }
  close();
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
