#pragma once
// Bounded I/O on a libpq connection in non-blocking mode: every wait ends at
// the caller's deadline or stop request. Only this folder includes libpq.
#include <libpq-fe.h>

#include <functional>
#include <optional>

#include "base/error.hpp"
#include "base/wait.hpp"
#include "engines/rows.hpp"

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

// Reads the results of one command from `next` until it answers null: the
// rows of the last result that has rows. The first failure goes into
// `failure` and reading goes on, so the connection ends idle. A COPY, which
// would need a data stream these helpers do not offer, throws at once: the
// connection is left mid-protocol and must be dropped.
std::vector<Row> command_rows(const std::function<PGresult*()>& next, std::optional<Error>& failure);

// Sends the command just queued and reads all its results; the first failure
// is thrown once the connection is idle again.
std::vector<Row> collect(PGconn* c, const Bound& bound);

}  // namespace quarvel::engines::postgres
