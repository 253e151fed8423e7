#pragma once
// Leaving out the system's own objects by name prefix. In a LIKE pattern the
// underscore stands for any one character, so 'pg_%' would also hide a user's
// schema "pgx" and 'sqlite_%' a table "sqlitex": every catalog filter by
// prefix is written here, with the prefix matched literally.
#include <string>
#include <string_view>

namespace quarvel::sql {

// `<column> NOT LIKE '<prefix>%' ESCAPE '!'` for PostgreSQL and SQLite. The
// escape is '!' rather than a backslash, which a PostgreSQL session with
// standard_conforming_strings off would read as a string escape.
inline std::string not_like_prefix(std::string_view column, std::string_view prefix) {
  std::string pattern;
  for (char c : prefix) {
    if (c == '_' || c == '%' || c == '!') pattern += '!';
    pattern += c;
    if (c == '\'') pattern += '\'';
  }
  return std::string(column) + " NOT LIKE '" + pattern + "%' ESCAPE '!'";
}

}  // namespace quarvel::sql
