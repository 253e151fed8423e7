#pragma once
// A prepared SQLite statement read row by row, its columns looked up by name.
// Every failure throws SqliteFailure with SQLite's result code and message, so
// each caller can frame it the way its command reports database errors.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

class SqliteFailure : public std::runtime_error {
 public:
  SqliteFailure(int code, const std::string& message, bool from_engine = false)
      : std::runtime_error(message), code_(code), from_engine_(from_engine) {}
  // The connection's last error, with its extended result code.
  static SqliteFailure from(sqlite3* db, int code) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return {db ? sqlite3_extended_errcode(db) : code, msg ? msg : sqlite3_errstr(code), true};
  }
  int code() const { return code_; }
  // False for the failures raised here: a missing column, a value of the wrong type.
  bool from_engine() const { return from_engine_; }

 private:
  int code_;
  bool from_engine_;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) throw SqliteFailure::from(db, rc);
    if (!stmt_) throw SqliteFailure(SQLITE_MISUSE, "no statement in the SQL text");
    for (int i = 0, n = sqlite3_column_count(stmt_); i < n; ++i)
      names_.emplace_back(sqlite3_column_name(stmt_, i));
  }
  ~SqliteStatement() { sqlite3_finalize(stmt_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& bind(int index, std::string_view text) {
    check(sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  SqliteStatement& bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }

  // Ready to run again with new bindings.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  // True while a row is ready.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw SqliteFailure::from(db_, rc);
  }

  std::int64_t integer(std::string_view name) const {
    int i = column(name);
    if (sqlite3_column_type(stmt_, i) != SQLITE_INTEGER) throw mismatch(name, "an integer");
    return sqlite3_column_int64(stmt_, i);
  }
  std::string text(std::string_view name) const {
    auto v = optional_text(name);
    if (!v) throw mismatch(name, "text");
    return *v;
  }
  std::optional<std::string> optional_text(std::string_view name) const {
    int i = column(name);
    int type = sqlite3_column_type(stmt_, i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) throw mismatch(name, "text");
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return std::string(p, std::size_t(sqlite3_column_bytes(stmt_, i)));
  }

 private:
  int column(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return int(i);
    throw SqliteFailure(SQLITE_RANGE, "no column named " + std::string(name));
  }
  SqliteFailure mismatch(std::string_view name, std::string_view wanted) const {
    return {SQLITE_MISMATCH, "column " + std::string(name) + " cannot be read as " + std::string(wanted)};
  }
  void check(int rc) const {
    if (rc != SQLITE_OK) throw SqliteFailure::from(db_, rc);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::vector<std::string> names_;
};

}  // namespace quarvel
