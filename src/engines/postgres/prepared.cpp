#include "engines/postgres/prepared.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <optional>

#include "engines/postgres/connection.hpp"
#include "engines/postgres/io.hpp"
#include "posix/wait.hpp"

namespace quarvel::engines::postgres {

namespace {

// Deallocation is tidying up only; it gets a short limit of its own.
constexpr auto kDeallocateWaitLimit = std::chrono::seconds(5);

std::atomic<unsigned long> next_statement{0};

constexpr const char* kGenericPlans = "SET LOCAL plan_cache_mode = force_generic_plan";
constexpr const char* kNoJit = "SET LOCAL jit = off";

template <class Fn>
auto bounded(Fn fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const Interrupted&) {
    throw Error::timeout("Database query timed out");
  }
}

}  // namespace

PreparedQueries::PreparedQueries(PGconn* conn, std::chrono::steady_clock::duration wait_limit)
    : conn_(conn), wait_limit_(wait_limit) {}

PreparedQueries::~PreparedQueries() {
  if (names_.empty()) return;
  PGTransactionStatusType state = PQtransactionStatus(conn_);
  if (state != PQTRANS_IDLE && state != PQTRANS_INTRANS) return;  // failed or busy: the statements stay
  std::string sql;
  for (const auto& [text, name] : names_) sql += "DEALLOCATE " + name + ";";
  try {
    if (PQsendQuery(conn_, sql.c_str())) collect(conn_, Bound::within(kDeallocateWaitLimit));
  } catch (...) {
    // Left prepared on a session that is about to close.
  }
}

const std::string& PreparedQueries::prepared(std::string_view sql, std::size_t params) {
  auto it = names_.find(sql);
  if (it == names_.end()) {
    std::string name = "quarvel_introspect_" + std::to_string(next_statement++);
    std::string text(sql);
    bounded([&] {
      if (!PQsendPrepare(conn_, name.c_str(), text.c_str(), int(params), nullptr)) throw error(nullptr);
      return collect(conn_, Bound::within(wait_limit_));
    });
    it = names_.emplace(std::move(text), std::move(name)).first;
  }
  return it->second;
}

std::vector<Row> PreparedQueries::operator()(std::string_view sql, const std::vector<Cell>& params) {
  const std::string& name = prepared(sql, params.size());
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return bounded([&] {
    if (!PQsendQueryPrepared(conn_, name.c_str(), int(values.size()), values.data(), nullptr, nullptr, 0))
      throw error(nullptr);
    return collect(conn_, Bound::within(wait_limit_));
  });
}

namespace {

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

}  // namespace

std::vector<std::vector<Row>> PreparedQueries::batch(const std::vector<Request>& requests) {
  if (requests.empty()) return {};
  std::vector<const std::string*> names;
  names.reserve(requests.size());
  for (const auto& r : requests) names.push_back(&prepared(r.sql, r.params.size()));

  if (!PQenterPipelineMode(conn_)) throw error(nullptr);
  // A failure leaves the session in pipeline mode; callers drop a session
  // whose read failed.
  return bounded([&] {
    // Settings for the batch's own transaction (LOCAL: they end with it).
    // One generic plan per statement, where the server would go on planning
    // a statement that runs for many objects anew each time (from 12). No
    // JIT compiling (from 11): over a large catalog the plans' costs pass
    // its threshold, and compiling them takes longer than catalog
    // statements run.
    std::vector<const char*> settings;
    if (PQserverVersion(conn_) >= 110000) settings.push_back(kNoJit);
    if (PQserverVersion(conn_) >= 120000) settings.push_back(kGenericPlans);
    for (const char* sql : settings)
      if (!PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0)) throw error(nullptr);
    std::vector<const char*> values;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      values.clear();
      for (const auto& p : requests[i].params) values.push_back(p ? p->c_str() : nullptr);
      if (!PQsendQueryPrepared(conn_, names[i]->c_str(), int(values.size()), values.data(), nullptr, nullptr,
                               0))
        throw error(nullptr);
      pump(conn_, false, wait_limit_);
    }
    if (!PQpipelineSync(conn_)) throw error(nullptr);
    pump(conn_, true, wait_limit_);

    std::vector<std::vector<Row>> out;
    out.reserve(requests.size());
    std::optional<Error> failure;
    for (std::size_t i = 0; i < settings.size(); ++i) {
      while (PGresult* raw = next_within(conn_, wait_limit_)) {
        Result result{raw};
        if (PQresultStatus(raw) != PGRES_COMMAND_OK && !failure) failure = error(raw);
      }
    }
    // One answer per statement: its result, then a null that ends it.
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // An aborted statement after a failed one keeps the first cause.
      out.push_back(command_rows([&] { return next_within(conn_, wait_limit_); }, failure));
    }
    // Then the sync point; anything else means the session is broken.
    PGresult* raw = next_within(conn_, wait_limit_);
    Result sync{raw};
    if (!raw || PQresultStatus(raw) != PGRES_PIPELINE_SYNC) throw failure ? *failure : error(raw);
    if (!PQexitPipelineMode(conn_)) throw error(nullptr);
    if (failure) throw *failure;
    return out;
  });
}

}  // namespace quarvel::engines::postgres
