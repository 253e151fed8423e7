#include "engines/sqlite/fetch.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "engines/sqlite/values.hpp"
#include "sql/tokens.hpp"

namespace quarvel::engines::sqlite {

namespace {

struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

}  // namespace

QueryResult fetch(Connection& lite, const std::string& sql, std::uint64_t limit, bool describe,
                  std::atomic<bool>& early_stop, const Bound& bound) {
  sqlite3* db = lite.get();
  Statement st;
  const char* tail = nullptr;
  const char* end = sql.data() + sql.size();
  int rc = SQLITE_OK;
  // Empty statements before the statement prepare to nothing; the next one is read.
  for (const char* at = sql.data(); !st.s && at < end; at = tail) {
    rc = sqlite3_prepare_v2(db, at, int(end - at), &st.s, &tail);
    if (rc != SQLITE_OK) throw error(db, rc);
    if (!tail || tail <= at) break;
  }
  // SQLite runs only the first statement it reads; anything after it but
  // blanks, comments and empty statements (as the validation counts them on
  // every engine) means it read the text otherwise than the validation.
  std::string_view rest(tail ? tail : "", tail ? std::size_t(end - tail) : 0);
  auto tokens = sql::sql_tokens(rest, sql::Dialect::Sqlite);
  if (!st.s || std::any_of(tokens.begin(), tokens.end(), [](const sql::Token& t) {
        return !sql::is_trivia(t.kind) && t.kind != sql::TokenKind::Semicolon;
      }))
    throw Error::db("Exactly one SQL statement is required");
  if (!sqlite3_stmt_readonly(st.s)) throw Error::db("Only SELECT queries (including WITH) are supported");

  QueryResult result;
  int n = sqlite3_column_count(st.s);
  if (describe)
    for (int i = 0; i < n; ++i)
      result.columns.push_back(
          {sqlite3_column_name(st.s, i), declared_class(sqlite3_column_decltype(st.s, i))});
  result.start_rows();
  std::uint64_t kept = 0;
  for (;;) {
    rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) return result;
    if (rc != SQLITE_ROW) throw query_error(DriverError{});
    bound.check();
    if (kept == limit) {
      result.truncated = true;
      early_stop.store(true);
      return result;
    }
    result.begin_row();
    for (int i = 0; i < n; ++i) {
      if (i) result.text += ',';
      append_value(result.text, st.s, i);
    }
    result.end_row(limit);
    ++kept;
  }
}

}  // namespace quarvel::engines::sqlite
