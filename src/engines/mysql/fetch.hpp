#pragma once
// The data tab's read of one MySQL query: row by row into the answer's JSON
// text, stopping one row past the limit.
#include <atomic>
#include <cstdint>
#include <string>

#include "engines/mysql/connection.hpp"
#include "engines/result.hpp"

namespace quarvel::engines::mysql {

// Runs `sql` and streams its rows (mysql_use_result). With `describe`, the
// columns' names and types are read first from a prepared statement. Past
// `limit` rows the answer is truncated, `early_stop` is set, and the unread
// result stays with the connection until it is closed hard.
QueryResult fetch(Connection& my, const std::string& sql, std::uint64_t limit, bool describe,
                  std::atomic<bool>& early_stop, const Bound& bound);

}  // namespace quarvel::engines::mysql
