#pragma once
// What the PostgreSQL and MySQL readers need of a session: one statement with
// text parameters, answered with every row as text cells. The live sessions
// provide it; tests can answer with recorded rows.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/rows.hpp"

namespace quarvel::introspect {

using engines::Cell;  // nullopt is SQL NULL
using engines::Row;
using Query = std::function<std::vector<Row>(std::string_view sql, const std::vector<Cell>& params)>;

// Several statements run in order, each answered in full; a session may send
// them without waiting for each answer. Any failure fails the whole batch.
using engines::Request;
using Batch = std::function<std::vector<std::vector<Row>>(const std::vector<Request>& requests)>;
// One statement after another through `query`.
Batch one_by_one(const Query& query);

// Typed reads of one cell; a NULL or a value of another form fails the read
// with Db "Database operation failed", as any unreadable column does.
const std::string& text(const Row& row, std::size_t column);
const Cell& optional_text(const Row& row, std::size_t column);
std::int64_t integer(const Row& row, std::size_t column);
// PostgreSQL's text form of a boolean: "t" or "f".
bool pg_boolean(const Row& row, std::size_t column);
std::optional<bool> pg_optional_boolean(const Row& row, std::size_t column);
// PostgreSQL's text form of a one-dimensional array: {a,"b c",NULL}.
std::vector<Cell> pg_array(std::string_view literal);
std::string pg_array_literal(const std::vector<std::string>& items);

}  // namespace quarvel::introspect
