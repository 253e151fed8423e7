#pragma once
// Result cells as the data tab receives them: JSON null, booleans, numbers
// only where a double holds them exactly, binary values as a short hex text,
// everything else as the server's own text. The engine-neutral part; each
// engine's folder reads its own cells with these. Also the mapping of errors
// that arrive while rows stream, so that the servers' statement time-outs
// read like the data tab's own deadline.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace quarvel::engines {

using json = nlohmann::json;

inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1
inline constexpr std::size_t kHexBytes = 64;                       // a binary cell shows at most this much

// How text_value reads a type name; decided once per column.
enum class ValueRule { Integer, Boolean, Float, Text };
ValueRule value_rule(std::string_view type_name);

json text_value(std::string_view text, std::string_view type_name);
json text_value(std::string_view text, ValueRule rule);

// The first 64 bytes as lower-case hex digits.
json hex(std::string_view bytes);

// ---- cells ----

// The same conversions written straight into JSON text, as result rows are
// built: a large result never becomes a tree of JSON values.
void append_text_value(std::string& out, std::string_view text, ValueRule rule);
// The same for a cell's text, which must be UTF-8: a text is checked in the
// pass that writes it. False, with `out` as it was, when it is not UTF-8.
bool append_utf8_text_value(std::string& out, std::string_view text, ValueRule rule);
void append_hex(std::string& out, std::string_view bytes);
// The same writings into memory the caller has made room in, for a row
// written in one stretch: text_value_room(text) bytes for a cell's text,
// kHexRoom for a binary value. They answer the end of what was written; null
// where the text is not UTF-8.
// Room for any number or boolean: a double's shortest text takes at most 24
// bytes, an integer's 20.
inline constexpr std::size_t kNonTextRoom = 32;
inline std::size_t text_value_room(std::string_view text) {
  return std::max(json_string_room(text), kNonTextRoom);
}
char* write_utf8_text_value(char* to, std::string_view text, ValueRule rule);
inline constexpr std::size_t kHexRoom = 2 * kHexBytes + 2;
char* write_hex(char* to, std::string_view bytes);
void append_integer(std::string& out, std::int64_t value);
// Shortest text that reads back as the same double; finite values only.
void append_double(std::string& out, double value);

// A cell the client handed over in a form it should never have: Db
// "Database operation failed".
[[noreturn]] void driver_failure();

// ---- errors while rows stream ----

struct DriverError {
  bool server = false;   // reported by the database server (else the client)
  std::string sqlstate;  // empty when none
  std::string message;   // the server's text; never shown, only matched
  unsigned code = 0;     // MySQL's error number
};

inline constexpr std::string_view kQueryTimedOut = "Query timed out after 10 seconds";
// MariaDB's max_statement_time error.
inline constexpr unsigned kMariadbStatementTimeout = 1969;

Error query_error(const DriverError& error);

}  // namespace quarvel::engines
