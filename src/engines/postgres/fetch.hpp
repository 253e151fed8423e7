#pragma once
// The data tab's read of one PostgreSQL query: straight into the answer's
// JSON text, stopping one row past the limit.
#include <atomic>
#include <cstdint>
#include <string>

#include "engines/postgres/connection.hpp"
#include "engines/result.hpp"

namespace quarvel::engines::postgres {

// Reads of more rows than this, in a transaction, go through a cursor a
// batch at a time: one result object per batch, not one per row. Smaller
// reads run the statement as it is, which the server may plan in parallel
// (a cursor's plan never is).
inline constexpr std::uint64_t kPlainRows = 10000;
inline constexpr std::uint64_t kBatchRows = 2000;

// Runs `sql`, one statement with no empty statements before it, as exactly
// one statement (extended protocol): in single-row mode, or behind a cursor
// declared for it as above. With `describe`, the columns' names and types
// are read first from a prepared, unexecuted statement. Past `limit` rows the
// answer is truncated, `early_stop` is set, and the rest is left for the
// caller to cancel.
QueryResult fetch(Connection& pg, const std::string& sql, std::uint64_t limit, bool describe,
                  std::atomic<bool>& early_stop, const Bound& bound);

}  // namespace quarvel::engines::postgres
