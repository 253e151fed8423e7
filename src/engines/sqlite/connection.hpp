#pragma once
// An SQLite database file opened as a session: read-only or writable, plain
// statements, interruption, and the driver-error conversion.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "engines/rows.hpp"

// The library's handle type, so that callers needing raw access include
// SQLite themselves and nobody else has to.
typedef struct sqlite3 sqlite3;

namespace quarvel::engines::sqlite {

class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), interrupt_(std::move(other.interrupt_)) {}
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Opened with the full mutex (serialized threading mode) unless opened
  // for one thread.
  sqlite3* get() const { return db_; }
  void execute(std::string_view sql);
  // Every row of one statement, each value as its text (NULL as nullopt),
  // with text parameters bound to ?1, ?2, ….
  std::vector<Row> query(std::string_view sql, const std::vector<std::string>& params = {});
  // Exactly one statement with nothing after it but white space; otherwise
  // Db "SQLite requires one valid statement with no trailing SQL".
  void execute_single(const std::string& sql);
  // From SQLite's progress handler, every `steps` virtual-machine steps:
  // a running statement stops once `stop` answers true. Replaces the
  // previous check, whose state goes only now.
  void interrupt_when(std::function<bool()> stop, int steps);
  // From now on a double-quoted word in a statement is a name only: one
  // that names no column fails the statement instead of standing for its
  // own text. Stored table definitions are read as before.
  void quoted_words_are_names();
  // No text or blob longer than `bytes` is made or read on this connection
  // from now on.
  void limit_value_size(int bytes);
  // Stops the statement another thread runs at its next check between
  // steps; the connection must stay open meanwhile.
  void interrupt();
  void close_hard();

 private:
  sqlite3* db_;
  std::unique_ptr<std::function<bool()>> interrupt_;
};

// Opens a database file by its bare path ("file:" names would be URIs);
// read-only sessions also set query_only. A connection for `one_thread`
// must never be used by two threads at once, nor interrupted from another.
Connection open(const std::string& path, bool read_only, bool one_thread = false);

// Db "Database operation failed": SQLite's own text is never passed on.
Error error(sqlite3* db, int code);

}  // namespace quarvel::engines::sqlite
