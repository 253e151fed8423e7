#pragma once
// The data tab's read of one PostgreSQL query: row by row into the answer's
// JSON text, stopping one row past the limit.
#include <atomic>
#include <cstdint>
#include <string>

#include "engines/postgres/connection.hpp"
#include "engines/result.hpp"

namespace quarvel::engines::postgres {

// Runs `sql` as exactly one statement (extended protocol), its rows taken
// as they arrive. With `describe`, the columns' names and types are read
// first from a prepared, unexecuted statement, and the rows are read off a
// plain socket past libpq (Stream); otherwise, and under TLS or GSSAPI, in
// single-row mode. Past `limit` rows the answer is truncated,
// `early_stop` is set, and the rest is left for the caller to cancel.
// `before`, when given, is a command without results run first, in the same
// round trip as the statement's preparation, and so is the deallocation of
// the statements the session holds from Connection::run_named.
QueryResult fetch(Connection& pg, const std::string& sql, std::uint64_t limit, bool describe,
                  std::atomic<bool>& early_stop, const Bound& bound, const char* before = nullptr);

}  // namespace quarvel::engines::postgres
