#pragma once
// Result cells as the data tab receives them: JSON null, booleans, numbers
// only where a double holds them exactly, binary values as a short hex text,
// everything else as the server's own text. Also the mapping of errors that
// arrive while rows stream, so that the servers' statement time-outs read
// like the data tab's own deadline.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "error.hpp"

typedef struct pg_result PGresult;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace quarvel::query {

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

// ---- type names ----

// The upper-case name of a built-in PostgreSQL type ("INT4", "TEXT[]"), or
// empty when the OID is not one of them.
std::string_view pg_builtin_type_name(unsigned oid);

// From a MySQL column definition. Binary types are those with the BINARY flag
// in the binary character set (63): MariaDB also flags text with a _bin
// collation and its JSON, which are text.
std::string mysql_type_name(unsigned type, unsigned long length, unsigned flags, unsigned charsetnr);
bool mysql_binary_type(std::string_view type_name);

// The class of a declared SQLite column type; "NULL" for an expression
// column without one.
std::string sqlite_declared_class(const char* declared);

// ---- cells ----

// One PostgreSQL cell in text form; `bytea` decodes the binary text form.
json pg_value(const PGresult* result, int row, int column, ValueRule rule, bool bytea);
// One MySQL text-protocol cell; nullptr is NULL.
json mysql_value(const char* data, unsigned long length, std::string_view type_name, ValueRule rule);
json sqlite_value(sqlite3_stmt* stmt, int column);

// The same conversions written straight into JSON text, as result rows are
// built: a large result never becomes a tree of JSON values.
void append_json_string(std::string& out, std::string_view utf8);
void append_text_value(std::string& out, std::string_view text, ValueRule rule);
void append_hex(std::string& out, std::string_view bytes);
void append_pg_value(std::string& out, const PGresult* result, int row, int column, ValueRule rule,
                     bool bytea);
void append_mysql_value(std::string& out, const char* data, unsigned long length, bool binary,
                        ValueRule rule);
void append_sqlite_value(std::string& out, sqlite3_stmt* stmt, int column);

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

}  // namespace quarvel::query
