#pragma once
// The data tab's read of one SQLite query: row by row into the answer's JSON
// text, stopping one row past the limit.
#include <atomic>
#include <cstdint>
#include <string>

#include "base/wait.hpp"
#include "engines/result.hpp"
#include "engines/sqlite/connection.hpp"

namespace quarvel::engines::sqlite {

// Runs `sql` when it is exactly one read-only statement (Db "Exactly one SQL
// statement is required", "Only SELECT queries (including WITH) are
// supported"). Past `limit` rows the answer is truncated and `early_stop` set.
QueryResult fetch(Connection& lite, const std::string& sql, std::uint64_t limit, bool describe,
                  std::atomic<bool>& early_stop, const Bound& bound);

}  // namespace quarvel::engines::sqlite
