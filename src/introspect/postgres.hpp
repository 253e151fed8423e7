#pragma once
// Reads tables, columns, indexes, checks, foreign keys and enum types of the
// given PostgreSQL schemas into the schema model.
#include <string>
#include <vector>

#include "introspect/rows.hpp"
#include "introspect/schema.hpp"

namespace quarvel::introspect::postgres {

// Throws quarvel::Error; nothing is returned from a failed read. The per-table
// and per-enum statements go through `batch`, in the order the catalog rows
// give: all of one table's before the next table's.
Schema read(const Query& query, const Batch& batch, const std::vector<std::string>& schemas);

// The action text of PostgreSQL's one-letter referential action code.
std::string referential_action(std::string_view code);

}  // namespace quarvel::introspect::postgres
