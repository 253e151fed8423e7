#pragma once
// Bounded I/O on a libpq connection in non-blocking mode: every wait ends at
// the caller's deadline or stop request. Only this folder includes libpq.
#include <libpq-fe.h>

#include "engines/rows.hpp"
#include "error.hpp"
#include "wait.hpp"

namespace quarvel::engines::postgres {

// Owns one libpq result.
struct Result {
  PGresult* raw = nullptr;
  Result() = default;
  explicit Result(PGresult* r) : raw(r) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() {
    if (raw) PQclear(raw);
  }
};

// Auth for SQLSTATE 28P01/28000, Db "Database operation failed" for
// everything else; null is a client-side failure.
Error error(const PGresult* result);

// Sends everything queued on a non-blocking connection.
void flush(PGconn* c, const Bound& bound);
// The next result of the command in flight, or null when there is none.
PGresult* next_result(PGconn* c, const Bound& bound);

// Every row of a result as text cells.
std::vector<Row> text_rows(const PGresult* raw);

}  // namespace quarvel::engines::postgres
