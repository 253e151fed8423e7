#pragma once
// Bounded I/O on a MariaDB Connector/C connection in non-blocking mode:
// every wait ends at the caller's deadline or stop request. Only this folder
// includes Connector/C.
#include <mysql.h>
#include <poll.h>

#include <chrono>
#include <string_view>

#include "base/error.hpp"
#include "posix/wait.hpp"

namespace quarvel::engines::mysql {

// Sets close-on-exec on a descriptor a client library opened without it.
void set_cloexec(int fd);

// Drives one non-blocking Connector/C call: waits for what `status` asks
// and hands the readiness to `cont` (the call's _cont function) until it is
// done. A wait the client asked to time out on its own answers
// MYSQL_WAIT_TIMEOUT when its own limit ends first.
// When the bound ends the wait, `pending` (if given) gets the status the
// call still waits on, for resuming it later.
template <class Cont>
void drive(MYSQL* m, int status, Cont cont, const Bound& bound, int* pending = nullptr) {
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
      short r = posix::wait_fd(int(mysql_get_socket(m)), events, step);
      if (r & (POLLIN | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_READ;
      if (r & (POLLOUT | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_WRITE;
      if (r & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
    } catch (const Interrupted& e) {
      if (!own_timeout || e.reason() != Interrupted::Reason::Deadline || bound.expired()) {
        if (pending) *pending = status;
        throw;
      }
      ready = MYSQL_WAIT_TIMEOUT;
    }
    status = cont(ready);
  }
}

// The connection's SQLSTATE as an Error (Auth for 28000, Db otherwise).
Error client_error(MYSQL* conn);

// A prepared statement, closed when dropped.
class Statement {
 public:
  // Prepares `sql` within the bound; throws the client's or the statement's
  // error.
  Statement(MYSQL* m, std::string_view sql, const Bound& bound);
  // Closes within the same bound; past it, the statement goes with the
  // session, which is then dropped.
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  MYSQL_STMT* get() const { return s_; }

 private:
  void close();

  MYSQL* m_;
  MYSQL_STMT* s_;
  const Bound& bound_;
};

// The statement's SQLSTATE as an Error.
Error statement_error(MYSQL_STMT* s);

}  // namespace quarvel::engines::mysql
