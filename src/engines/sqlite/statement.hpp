#pragma once
// A prepared SQLite statement read row by row, its columns looked up by name,
// or by a position looked up once where many rows are read.
// Every failure throws SqliteFailure with SQLite's result code and message, so
// each caller can frame it the way its command reports database errors.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace quarvel::engines::sqlite {

class SqliteFailure : public std::runtime_error {
 public:
  // A failure of the reading itself (a missing row or column, a value of the
  // wrong type); its code is SQLite's generic error.
  explicit SqliteFailure(const std::string& message);
  SqliteFailure(int code, const std::string& message, bool from_engine)
      : std::runtime_error(message), code_(code), from_engine_(from_engine) {}
  // The connection's last error, with its extended result code.
  static SqliteFailure from(sqlite3* db, int code);
  int code() const { return code_; }
  // False for the failures raised here: a missing column, a value of the wrong type.
  bool from_engine() const { return from_engine_; }

 private:
  int code_;
  bool from_engine_;
};

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, std::int64_t value);

  // Ready to run again with new bindings.
  void reset();

  // True while a row is ready.
  bool step();

  // The position of the result column with this name; a failure when none has it.
  int column(std::string_view name) const;

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;

  std::int64_t integer(std::string_view name) const { return integer(column(name)); }
  std::string text(std::string_view name) const { return text(column(name)); }
  std::optional<std::string> optional_text(std::string_view name) const {
    return optional_text(column(name));
  }

 private:
  SqliteFailure mismatch(int column, std::string_view wanted) const;
  void check(int rc) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Whether no transaction is open on the connection.
bool autocommit(sqlite3* db);
// Ends an open transaction, ignoring any failure: the caller is already
// failing for another reason.
void rollback_quietly(sqlite3* db);

}  // namespace quarvel::engines::sqlite
