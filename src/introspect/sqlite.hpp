#pragma once
// Reads the main database of an SQLite session into the schema model.
#include <string>
#include <string_view>
#include <vector>

#include "introspect/schema.hpp"

typedef struct sqlite3 sqlite3;

namespace quarvel::introspect::sqlite {

// Reads only when `schemas` names "main"; anything else gives an empty schema.
// Throws quarvel::Error.
Schema read(sqlite3* db, const std::vector<std::string>& schemas);

// The key items of a CREATE INDEX text, each trimmed, in order.
// Throws Error (Db) "Cannot parse SQLite index definition".
std::vector<std::string> index_expressions(std::string_view create_index);

}  // namespace quarvel::introspect::sqlite
