#pragma once
// MySQL's and MariaDB's rules: names of at most 64 characters (the server
// refuses longer ones), backslash escapes in string literals (which no scan
// of ours follows, so a migration writes a value with a backslash or a
// control character as a hexadecimal literal X'…'), # comments, and the key
// texts and defaults of the reader.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "dialects/dialect.hpp"

namespace quarvel::dialects::mysql {

inline constexpr std::size_t kNameCharacters = 64;

const Rules& rules();

// A name in backquotes, backquotes inside it doubled.
std::string quoted(std::string_view name);

// An index key that is more than its column, as the scripts write it: the
// column in backquotes, "(N)" for a prefix of N, " DESC" when descending.
std::string key_text(std::string_view column, std::string_view prefix, bool descending);

// Bytes as the hexadecimal literal a script writes: X'ff00fe', lower case.
std::string hex_literal(std::string_view bytes);
// The bytes of HEX()'s answer; digits of either case, an odd or foreign digit
// fails the read.
std::string unhex(std::string_view digits);

// The character set a collation belongs to: its name up to the first "_"
// (latin1_swedish_ci, utf8mb4_bin), or the whole name (binary).
std::string_view charset_of(std::string_view collation);

// The clause that gives a table or a column its collation where it differs
// from what holds it (the schema's, the table's): "COLLATE x", with
// "CHARACTER SET cs " before it when the character set differs too.
std::string collation_clause(std::string_view collation, std::string_view container);

// A MariaDB COLUMN_DEFAULT as MySQL 8 would report it: nullopt for SQL NULL
// and for the text NULL, a string literal unquoted with its escapes undone,
// and whether it is an expression rather than a literal.
struct MariadbDefault {
  std::optional<std::string> value;
  bool expression = false;
};
MariadbDefault mariadb_default(const std::optional<std::string>& reported);

// The check clauses and generation expressions of a SHOW CREATE TABLE text,
// under the names information_schema gives them: a table's check by its
// constraint's name, a column's own check and its generation by the column's;
// and its PARTITION BY to the end, each line break with the blanks around it
// one space (as the SQL-file import writes it from a dump). A text the lexer
// would not take yields nothing.
struct CreateTableText {
  std::map<std::string, std::string> checks, generated;
  std::string partitions;
  // Each application-time PERIOD FOR, by its name, as the server writes it.
  std::map<std::string, std::string> periods;
};
CreateTableText create_table_text(std::string_view text);

}  // namespace quarvel::dialects::mysql
