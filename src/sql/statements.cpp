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

// SQLite's CREATE [TEMP] TRIGGER … BEGIN … END holds the semicolons of its
// body: the statement ends after the END that closes the BEGIN (a CASE in the
// body has an END of its own).
class TriggerBody {
 public:
  // Takes the statement's next word; whether a semicolon now ends it.
  void take(std::string_view sql, const Token& t) {
    std::string word = keyword(sql, t);
    ++words_;
    if (words_ == 1) {
      create_ = word == "CREATE";
      return;
    }
    if (!create_) return;
    if (!trigger_) {
      bool temp = words_ == 2 && (word == "TEMP" || word == "TEMPORARY");
      trigger_ = word == "TRIGGER" && (words_ == 2 || (words_ == 3 && temp_));
      temp_ = temp;
      if (!trigger_ && !temp) create_ = false;
      return;
    }
    if (word == "BEGIN" && depth_ == 0 && !begun_)
      begun_ = depth_ = 1;
    else if (word == "CASE" && begun_)
      ++depth_;
    else if (word == "END" && depth_ > 0)
      --depth_;
  }
  bool open() const { return trigger_ && (!begun_ || depth_ > 0); }
  void reset() { *this = TriggerBody{}; }

 private:
  std::size_t words_ = 0;
  bool create_ = false, temp_ = false, trigger_ = false;
  int begun_ = 0, depth_ = 0;
};

}  // namespace

std::vector<std::string> split_statements(std::string_view sql, Dialect dialect, LexMode mode) {
  std::vector<Token> tokens = sql_tokens(sql, dialect, mode);
  std::vector<std::string> out;
  bool open = false;
  std::size_t start = 0, end = 0;
  TriggerBody trigger;
  auto close = [&] {
    if (open) out.emplace_back(sql.substr(start, end - start));
    open = false;
    trigger.reset();
  };
  for (const Token& t : tokens) {
    if (t.kind == TokenKind::Semicolon) {
      if (dialect == Dialect::Sqlite && trigger.open()) {
        end = t.end;
        continue;
      }
      close();
      continue;
    }
    if (dialect == Dialect::Sqlite && t.kind == TokenKind::Word) trigger.take(sql, t);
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
