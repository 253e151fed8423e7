/*
 * Helpers for nonblocking libpq connections and for descriptors. pg_flush and pg_next wait on the
 * connection's socket through wait_fd, within the Bound, until output is sent or a result is
 * ready. set_cloexec marks a descriptor close-on-exec.
 */
#include "session_io.hpp"

#include <fcntl.h>

#include "connections.hpp"

namespace quarvel::session_io {

void pg_flush(PGconn* c, const Bound& bound) {
  for (;;) {
    int r = PQflush(c);
    if (r == 0) return;
    if (r < 0) throw connections::pg_error(nullptr);
    // While output is blocked, incoming data is also consumed so the server is never left stalled
    // on a full reply.
    short ready = wait_fd(PQsocket(c), POLLIN | POLLOUT, bound);
    if ((ready & POLLIN) && !PQconsumeInput(c)) throw connections::pg_error(nullptr);
  }
}

PGresult* pg_next(PGconn* c, const Bound& bound) {
  while (PQisBusy(c)) {
    wait_fd(PQsocket(c), POLLIN, bound);
    if (!PQconsumeInput(c)) break;  // the failure comes back as a result
  }
  return PQgetResult(c);
}

void set_cloexec(int fd) {
  if (fd < 0) return;
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace quarvel::session_io
