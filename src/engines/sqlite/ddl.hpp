#pragma once
// The sandbox of the SQLite DDL import: a DDL text is vetted and run in a
// private in-memory database, locked down and under one deadline, which then
// admits only the catalog's read-only pragmas for reading it back
// (introspect/sqlite_ddl).
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct sqlite3 sqlite3;

namespace quarvel::engines::sqlite {
class SqliteFailure;
}

namespace quarvel::engines::sqlite::ddl {

// The import's one failure; the command rejects with {"kind":"Db","message"}.
class DdlError : public std::runtime_error {
 public:
  explicit DdlError(const std::string& message) : std::runtime_error(message) {}
  nlohmann::json to_json() const;
};

// Slices of the input; whitespace and comments make none. Throws DdlError
// ("Unterminated comment", "Unterminated quote").
std::vector<std::string_view> tokens(std::string_view text);

// Size, statement-count, keyword and statement-kind checks; throws DdlError.
void vet(std::string_view sql);

class Sandbox {
 public:
  // Vets the text and runs it; throws DdlError. The deadline keeps running
  // through the read-back.
  explicit Sandbox(std::string_view sql);
  Sandbox(Sandbox&&) noexcept;
  ~Sandbox();

  sqlite3* db() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A failure of the read-back in the import's words.
DdlError read_back_failure(const SqliteFailure& failure);

}  // namespace quarvel::engines::sqlite::ddl
