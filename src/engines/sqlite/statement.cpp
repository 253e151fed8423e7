#include "engines/sqlite/statement.hpp"

#include <sqlite3.h>

namespace quarvel::engines::sqlite {

SqliteFailure::SqliteFailure(const std::string& message) : SqliteFailure(SQLITE_ERROR, message, false) {}

SqliteFailure SqliteFailure::from(sqlite3* db, int code) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return {db ? sqlite3_extended_errcode(db) : code, msg ? msg : sqlite3_errstr(code), true};
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) throw SqliteFailure::from(db, rc);
  if (!stmt_) throw SqliteFailure(SQLITE_MISUSE, "no statement in the SQL text", false);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  check(sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

void SqliteStatement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqliteFailure::from(db_, rc);
}

std::int64_t SqliteStatement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) throw mismatch(column, "an integer");
  return sqlite3_column_int64(stmt_, column);
}

std::string SqliteStatement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) throw mismatch(column, "text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(p, std::size_t(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> SqliteStatement::optional_text(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_TEXT) throw mismatch(column, "text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(p, std::size_t(sqlite3_column_bytes(stmt_, column)));
}

int SqliteStatement::column(std::string_view name) const {
  for (int i = 0, n = sqlite3_column_count(stmt_); i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c && name == c) return i;
  }
  throw SqliteFailure(SQLITE_RANGE, "no column named " + std::string(name), false);
}

SqliteFailure SqliteStatement::mismatch(int column, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return {SQLITE_MISMATCH,
          "column " + std::string(name ? name : "?") + " cannot be read as " + std::string(wanted), false};
}

void SqliteStatement::check(int rc) const {
  if (rc != SQLITE_OK) throw SqliteFailure::from(db_, rc);
}

bool autocommit(sqlite3* db) { return sqlite3_get_autocommit(db) != 0; }

void rollback_quietly(sqlite3* db) { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

}  // namespace quarvel::engines::sqlite
