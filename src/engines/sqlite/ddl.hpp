#pragma once
// SQLite DDL import: a DDL text is vetted, run in a private in-memory database
// and read back from its catalog as a schema object for the page's printer.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {
class CommandTable;
}

namespace quarvel::engines::sqlite::ddl {

// The module's one failure; the command rejects with {"kind":"Db","message"}.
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

// Vets, evaluates and reads back. The result's keys are sorted at every level.
nlohmann::json sqlite_ddl_to_schema(std::string_view sql);

// The evaluation's fallbacks, exposed for their tables of cases.
nlohmann::json column_type(std::string_view declared);
nlohmann::json default_value(std::string_view dflt);

// sqlite_ddl_to_schema
void register_commands(CommandTable& table);

}  // namespace quarvel::engines::sqlite::ddl
