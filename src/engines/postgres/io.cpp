#include "session_io.hpp"

#include <fcntl.h>

#include "connections.hpp"

namespace quarvel::session_io {

std::vector<std::vector<std::optional<std::string>>> pg_rows(const PGresult* raw) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  int n = PQntuples(raw), m = PQnfields(raw);
  rows.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i) {
    auto& row = rows.emplace_back();
    row.reserve(std::size_t(m));
    for (int j = 0; j < m; ++j) {
      if (PQgetisnull(raw, i, j))
        row.emplace_back();
      else
        row.emplace_back(std::string(PQgetvalue(raw, i, j), std::size_t(PQgetlength(raw, i, j))));
    }
  }
  return rows;
}

void pg_flush(PGconn* c, const Bound& bound) {
  for (;;) {
    int r = PQflush(c);
    if (r == 0) return;
    if (r < 0) throw connections::pg_error(nullptr);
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
