#pragma once
// Bounded I/O on an open database session: the loops that drive libpq and
// MariaDB Connector/C without blocking, so every wait ends at the caller's
// deadline or stop request. Shared by the session layer, the queries, the
// schema readers and the migrations.
#include <libpq-fe.h>
#include <mysql.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "wait.hpp"

namespace quarvel::session_io {

// Owns one libpq result.
struct PgResult {
  PGresult* raw = nullptr;
  PgResult() = default;
  explicit PgResult(PGresult* r) : raw(r) {}
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult() {
    if (raw) PQclear(raw);
  }
};

// Sends everything queued on a non-blocking connection.
void pg_flush(PGconn* c, const Bound& bound);
// The next result of the command in flight, or null when there is none.
PGresult* pg_next(PGconn* c, const Bound& bound);

// Every row of a result as text cells; nullopt is SQL NULL.
std::vector<std::vector<std::optional<std::string>>> pg_rows(const PGresult* raw);

// Sets close-on-exec on a descriptor a client library opened without it.
void set_cloexec(int fd);

// Drives one non-blocking Connector/C call: waits for what `status` asks
// and hands the readiness to `cont` (the call's _cont function) until it is
// done. A wait the client asked to time out on its own answers
// MYSQL_WAIT_TIMEOUT when its own limit ends first.
template <class Cont>
void my_drive(MYSQL* m, int status, Cont cont, const Bound& bound) {
  while (status) {
    set_cloexec(int(mysql_get_socket(m)));
    short events = 0;
    if (status & MYSQL_WAIT_READ) events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
    Bound step = bound;
    bool own_timeout = false;
    if (status & MYSQL_WAIT_TIMEOUT) {
      auto until = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
      if (until < step.deadline) step.deadline = until, own_timeout = true;
    }
    int ready = 0;
    try {
      short r = wait_fd(int(mysql_get_socket(m)), events, step);
      if (r & (POLLIN | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_READ;
      if (r & (POLLOUT | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_WRITE;
      if (r & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
    } catch (const Interrupted& e) {
      if (!own_timeout || e.reason() != Interrupted::Reason::Deadline || bound.expired()) throw;
      ready = MYSQL_WAIT_TIMEOUT;
    }
    status = cont(ready);
  }
}

}  // namespace quarvel::session_io
