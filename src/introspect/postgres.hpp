#pragma once
// Reads tables, columns, indexes, checks, foreign keys and enum types of the
// given PostgreSQL schemas into the schema model.
#include <string>
#include <vector>

#include "introspect/rows.hpp"
#include "introspect/schema.hpp"

namespace quarvel::introspect::postgres {

// Throws quarvel::Error; nothing is returned from a failed read. Its seven
// statements, each over all of `schemas`, go through `batch` at once;
// `server_version` is the server's as a number (150004 for 15.4).
Schema read(const Batch& batch, const std::vector<std::string>& schemas, int server_version);

// The action text of PostgreSQL's one-letter referential action code.
std::string referential_action(std::string_view code);

}  // namespace quarvel::introspect::postgres
