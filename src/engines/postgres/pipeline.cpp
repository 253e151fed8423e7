#include "engines/postgres/pipeline.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <optional>
#include <string>

#include "engines/postgres/connection.hpp"
#include "engines/postgres/io.hpp"
#include "posix/wait.hpp"

namespace quarvel::engines::postgres {

namespace {

// Marks where the batch began inside a caller's transaction; rolling back to
// it undoes the batch's settings and nothing else, as the batch only reads.
constexpr const char* kSavepoint = "SAVEPOINT quarvel_read";
constexpr const char* kUndo = "ROLLBACK TO SAVEPOINT quarvel_read";
constexpr const char* kRelease = "RELEASE SAVEPOINT quarvel_read";

// Settings for the batch alone (set_config's `true` is SET LOCAL, which as a
// command warns outside a transaction block: a pipeline's implicit
// transaction is not one). One generic plan per statement, where the server
// would go on planning a statement that runs for many objects anew each time
// (from 12). No JIT compiling (from 11): over a large catalog the plans'
// costs pass its threshold, and compiling them takes longer than catalog
// statements run.
std::string settings_sql(int server_version) {
  if (server_version < 110000) return {};
  std::string sql = "SELECT pg_catalog.set_config('jit','off',true)";
  if (server_version >= 120000) sql += ",pg_catalog.set_config('plan_cache_mode','force_generic_plan',true)";
  return sql;
}

template <class Fn>
auto bounded(Fn fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const Interrupted&) {
    throw Error::timeout("Database query timed out");
  }
}

// Pushes out what libpq has queued, taking in answers meanwhile so that the
// server never blocks on a full socket while we are still sending. With
// `all` it waits until everything is sent; otherwise it only writes what the
// socket takes now. Each wait is bounded on its own: the limit is on a stall.
void pump(PGconn* c, bool all, std::chrono::steady_clock::duration limit) {
  for (;;) {
    int r = PQflush(c);
    if (r < 0) throw error(nullptr);
    if (r == 0) return;
    short ready = posix::wait_fd(PQsocket(c), POLLIN | POLLOUT, Bound::within(limit));
    if ((ready & POLLIN) && !PQconsumeInput(c)) throw error(nullptr);
    if (!all && !(ready & POLLOUT)) return;
  }
}

PGresult* next_within(PGconn* c, std::chrono::steady_clock::duration limit) {
  while (PQisBusy(c)) {
    posix::wait_fd(PQsocket(c), POLLIN, Bound::within(limit));
    if (!PQconsumeInput(c)) break;
  }
  return PQgetResult(c);
}

void send(PGconn* c, const char* sql, const std::vector<const char*>& values) {
  if (!PQsendQueryParams(c, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
    throw error(nullptr);
}

}  // namespace

std::vector<std::vector<Row>> pipelined(PGconn* conn, const std::vector<Request>& requests,
                                        std::chrono::steady_clock::duration wait_limit) {
  if (requests.empty()) return {};
  const bool in_transaction = PQtransactionStatus(conn) == PQTRANS_INTRANS;
  const std::string settings = settings_sql(PQserverVersion(conn));

  if (!PQenterPipelineMode(conn)) throw error(nullptr);
  // A failure of the client or the network leaves the session in pipeline
  // mode; callers drop a session whose read failed.
  return bounded([&] {
    // Commands answered with nothing the caller wants, before the statements.
    std::vector<const char*> before;
    if (in_transaction) before.push_back(kSavepoint);
    if (!settings.empty()) before.push_back(settings.c_str());
    for (const char* sql : before) send(conn, sql, {});
    std::vector<const char*> values;
    std::string sql;
    for (const auto& request : requests) {
      values.clear();
      for (const auto& p : request.params) values.push_back(p ? p->c_str() : nullptr);
      sql.assign(request.sql);
      send(conn, sql.c_str(), values);
      pump(conn, false, wait_limit);
    }
    if (!PQpipelineSync(conn)) throw error(nullptr);
    // After its own sync, so that it runs whether or not the batch failed.
    if (in_transaction) {
      send(conn, kUndo, {});
      send(conn, kRelease, {});
      if (!PQpipelineSync(conn)) throw error(nullptr);
    }
    pump(conn, true, wait_limit);

    // One answer per command: its results, then a null that ends it. An
    // aborted command after a failed one keeps the first cause.
    auto next = [&] { return next_within(conn, wait_limit); };
    std::optional<Error> failure;
    for (std::size_t i = 0; i < before.size(); ++i) command_rows(next, failure);
    std::vector<std::vector<Row>> out;
    out.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) out.push_back(command_rows(next, failure));
    // Then each sync point; anything else means the session is broken.
    auto expect_sync = [&] {
      PGresult* raw = next();
      Result sync{raw};
      if (!raw || PQresultStatus(raw) != PGRES_PIPELINE_SYNC) throw failure ? *failure : error(raw);
    };
    expect_sync();
    if (in_transaction) {
      std::optional<Error> undo_failure;
      command_rows(next, undo_failure);
      command_rows(next, undo_failure);
      expect_sync();
      if (undo_failure && !failure) failure = undo_failure;
    }
    if (!PQexitPipelineMode(conn)) throw error(nullptr);
    if (failure) throw *failure;
    return out;
  });
}

}  // namespace quarvel::engines::postgres
